#include "ClientRequestDispatcher.hpp"

#include <fstream>
#include <iterator>
#include <unordered_set>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Util/Application.h>

#include "BuildStamp.hpp"
#include "ConfigLayers.hpp"
#include "Discovery.hpp"
#include "ZORVWSD.hpp"

std::map<std::string, std::string> ClientRequestDispatcher::StaticFileContentCache;

namespace
{
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Poco::OpenFileException("Cannot read the discovery file", path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

std::string ClientRequestDispatcher::getDiscoveryXML()
{
    const Poco::Util::Application& app = Poco::Util::Application::instance();
    std::string path
        = Poco::Path(Poco::Path(app.commandPath()).parent(), "discovery.xml").toString();
    if (!Poco::File(path).exists())
        path = ZORVWSD::FileServerRoot + "/discovery.xml";

    const std::string pageName
        = ConfigLayers::getValue(app.config(), "vistrel_html", "vistrel.html");
    return Discovery::rewrite(readFile(path), SORVANE_VERSION_HASH, pageName,
                              ZORVWSD::EditFileExtensions, ZORVWSD::ViewWithCommentsFileExtensions);
}
