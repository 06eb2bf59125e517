// The road from a document WebSocket to the document's broker: the broker is found or made
// under the registry lock, the client session is made, and the socket moves to the broker.
#pragma once

#include <memory>
#include <string>

#include "DocumentBroker.hpp"

class ClientSession;
class ProtocolHandlerInterface;

namespace Poco
{
class URI;
} // namespace Poco

/// Web-server thread. The broker registered under docKey, made (not started) when there is
/// none; null when the request must not go on: the server is terminating, or that broker is
/// being torn down (the handler, when given, is then told "docunloading" and closed).
std::shared_ptr<DocumentBroker>
findOrCreateDocBroker(const std::shared_ptr<ProtocolHandlerInterface>& proto,
                      DocumentBroker::ChildType type, const std::string& uri,
                      const std::string& docKey, const std::string& id,
                      const Poco::URI& uriPublic, unsigned mobileAppDocId = 0);

namespace DocumentWebSocket
{
/// The "commandresult:" message for the outcome of a session's first load.
std::string loadResult(bool success, const std::string& errorMsg);

/// Broker thread: the load result through the session's queue.
void sendLoadResult(const std::shared_ptr<ClientSession>& session, bool success,
                    const std::string& errorMsg);

/// Whether the public URI asks for a read-only view ("permission=readonly", exactly).
bool isReadOnlyRequest(const Poco::URI& uriPublic);
} // namespace DocumentWebSocket
