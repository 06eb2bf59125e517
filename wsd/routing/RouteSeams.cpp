#include "RouteSeams.hpp"



#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include "FileServer.hpp"
#include "StreamSocket.hpp"

namespace RouteSeams
{
bool isAdminLoggedIn(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response)
{
    return FileServerRequestHandler::isAdminLoggedIn(request, response);
}

} // namespace RouteSeams
