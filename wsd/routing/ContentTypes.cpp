#include "ClientRequestDispatcher.hpp"

#include <Poco/Path.h>

#include "DocumentMediaTypes.hpp"

std::string ClientRequestDispatcher::getContentType(const std::string& fileName)
{
    // Only the last component counts, and its extension is matched as written.
    const std::string extension = Poco::Path(fileName, Poco::Path::PATH_UNIX).getExtension();
    const auto& table = Util::documentMediaTypes();
    const auto it = table.find(extension);
    return it == table.end() ? "application/octet-stream" : it->second;
}
