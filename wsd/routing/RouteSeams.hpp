// What the request dispatcher needs of the admin console, the admin login, storage and
// the kit registry, until those land. Each stand-in behaves as the route's later owner does
// when it has nothing to offer: the request is turned away.
#pragma once

#include <memory>
#include <string>

class RequestDetails;
class SocketDisposition;
class StreamSocket;

namespace Poco
{
class MemoryInputStream;
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace RouteSeams
{
/// The file server's admin login (a seam there too).
// TODO(merge): use FileServerRequestHandler::isAdminLoggedIn
bool isAdminLoggedIn(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response);

} // namespace RouteSeams
