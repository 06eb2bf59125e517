#include "RouteSeams.hpp"

#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include "HttpReplies.hpp"
#include "Log.hpp"
#include "Storage.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"

namespace
{
void turnAway(const std::shared_ptr<StreamSocket>& socket)
{
    socket->send(HttpReplies::badRequest(true, Util::getHttpTimeNow()));
    socket->shutdown();
}
} // namespace

namespace RouteSeams
{
bool offerToModules(const Poco::Net::HTTPRequest&, const RequestDetails&, SocketDisposition&)
{
    return false;
}

void serveWebClientFile(const Poco::Net::HTTPRequest&, const RequestDetails&,
                        Poco::MemoryInputStream&, const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("No web-client files are served yet.");
    turnAway(socket);
}

bool acceptAdminWebSocket(const std::weak_ptr<StreamSocket>& socket,
                          const Poco::Net::HTTPRequest&)
{
    if (const std::shared_ptr<StreamSocket> locked = socket.lock())
        turnAway(locked);
    return false;
}

bool isAdminLoggedIn(const Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&) { return false; }

void sendMetrics(const std::shared_ptr<StreamSocket>& socket,
                 const std::shared_ptr<Poco::Net::HTTPResponse>&)
{
    socket->shutdown();
}

void sendFileAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                         const std::string& mediaType)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        LOG_WRN('#' << socket->getFD() << ": Failed to stat [" << path
                    << "]. File will not be sent.");
        throw Poco::FileNotFoundException("Failed to stat [" + path + "]. File will not be sent.");
    }
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());

    std::string version, hash;
    Util::getVersionInfo(version, hash);
    Poco::Net::HTTPResponse response;
    response.set("Cache-Control", "max-age=11059200");
    response.set("ETag", '"' + hash + '"');
    response.setContentType(mediaType);
    response.add("X-Content-Type-Options", "nosniff");
    response.setContentLength(static_cast<std::streamsize>(content.size()));
    socket->send(response);
    socket->send(content);
    socket->shutdown();
}

Discovery::Attributes proofKeyAttributes() { return Discovery::Attributes(); }

bool allowedWopiHost(const std::string& host)
{
    return StorageBase::WopiEnabled && StorageBase::WopiHosts.match(host);
}

} // namespace RouteSeams
