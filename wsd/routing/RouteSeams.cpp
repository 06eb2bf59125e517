#include "RouteSeams.hpp"



#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include "FileServer.hpp"
#include "HttpReplies.hpp"
#include "Log.hpp"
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
bool acceptAdminWebSocket(const std::weak_ptr<StreamSocket>& socket,
                          const Poco::Net::HTTPRequest&)
{
    if (const std::shared_ptr<StreamSocket> locked = socket.lock())
        turnAway(locked);
    return false;
}

bool isAdminLoggedIn(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response)
{
    return FileServerRequestHandler::isAdminLoggedIn(request, response);
}

} // namespace RouteSeams
