// What the request dispatcher needs of the static file server, the admin console, storage and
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
// TODO(merge): use FileServerRequestHandler::handleRequest
void serveWebClientFile(const Poco::Net::HTTPRequest& request, const RequestDetails& details,
                        Poco::MemoryInputStream& message,
                        const std::shared_ptr<StreamSocket>& socket);

// TODO(merge): use AdminSocketHandler::handleInitialRequest
bool acceptAdminWebSocket(const std::weak_ptr<StreamSocket>& socket,
                          const Poco::Net::HTTPRequest& request);

// TODO(merge): use FileServerRequestHandler::isAdminLoggedIn
bool isAdminLoggedIn(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response);

// TODO(merge): use Admin::instance().sendMetricsAsync
void sendMetrics(const std::shared_ptr<StreamSocket>& socket,
                 const std::shared_ptr<Poco::Net::HTTPResponse>& response);

} // namespace RouteSeams
