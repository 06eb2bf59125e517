// The broker's side of a proxy transport request: "open" makes a session over a new proxy
// handler; the other commands reach the handler of the session whose access id they carry.
#include "DocumentBroker.hpp"

#include "ClientSession.hpp"
#include "Exceptions.hpp"
#include "Log.hpp"
#include "ProxyProtocolHandler.hpp"
#include "RequestDetails.hpp"
#include "SecretCompare.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "ZORVWSD.hpp"

// Each request comes on its own socket, while the session and its protocol handler last across
// requests. The access id is what ties them together.
void DocumentBroker::handleProxyRequest(const std::string& id, const Poco::URI& uriPublic,
                                        bool isReadOnly, const RequestDetails& requestDetails,
                                        const std::shared_ptr<StreamSocket>& socket)
{
    assertCorrectThread();
    const std::string command = requestDetails.getField(RequestDetails::Field::Command);
    if (command == "open")
    {
        openProxySession(id, uriPublic, isReadOnly, requestDetails, socket);
        return;
    }

    const std::string access = requestDetails.getField(RequestDetails::Field::SessionId);
    LOG_TRC("proxy: find session for " << _docKey);
    std::shared_ptr<ProxyProtocolHandler> proxy;
    for (const auto& entry : _sessions)
    {
        // Compared in constant time, so the time taken does not tell how much of a guessed id was
        // right.
        if (Util::equalsInConstantTime(entry.second->getOrCreateProxyAccess(), access))
        {
            proxy = std::dynamic_pointer_cast<ProxyProtocolHandler>(entry.second->getProtocol());
            break;
        }
    }
    // Also refuses a session whose protocol is not a proxy handler, as the cast then gave null. An
    // empty id is refused whatever it matched.
    if (!proxy || access.empty())
    {
        LOG_ERR("Invalid session id used");
        throw BadRequestException("invalid session id");
    }

    // The handler already serving the session takes over this socket too.
    socket->setHandler(proxy);
    proxy->onConnect(socket);
    addSocketToPoll(socket);

    if (command == "close")
    {
        LOG_TRC("Close session");
        proxy->notifyDisconnected();
        // Answered, so that the client's request ends rather than hangs.
        socket->send(ProxyProtocolHandler::emptyReply(Util::getHttpTimeNow()), true);
        socket->shutdown();
        return;
    }
    // The flag separates "wait" from the remaining commands, which all pass false.
    proxy->handleRequest(command == "wait", socket);
}

// Makes and admits the session before replying, so the client receives an access id only for a
// session whose document was loaded.
void DocumentBroker::openProxySession(const std::string& id, const Poco::URI& uriPublic,
                                      bool isReadOnly, const RequestDetails& requestDetails,
                                      const std::shared_ptr<StreamSocket>& socket)
{
    const bool local = socket->isLocal();
    LOG_TRC("proxy: validate that socket is from localhost: " << local);
    if (!local)
        throw BadRequestException("invalid host - only connect from localhost");

    LOG_TRC("proxy: Create session for " << _docKey);
    auto proxy = std::make_shared<ProxyProtocolHandler>();
    const std::shared_ptr<ClientSession> session =
        createNewClientSession(proxy, id, uriPublic, isReadOnly, requestDetails);
    if (!session)
        throw std::runtime_error("no session could be made");
    // Set before addSession(), because loading may replace it with the address from the host's
    // UserExtraInfo.
    session->setClientAddr(socket->clientAddress());
    // Throws if the session is refused, and then no id is sent.
    addSession(session);

    ZORVWSD::checkDiskSpaceAndWarnClients(true);
    ZORVWSD::checkSessionLimitsAndWarnClients();

    const std::string& access = session->getOrCreateProxyAccess();
    LOG_TRC("proxy: Returning sessionId for session [" << id << ']');
    // The body is the bare access id, which the client sends back with its later commands.
    socket->send(ProxyProtocolHandler::dataReplyHeader(access.size(), Util::getHttpTimeNow()) + access,
                 true);
    socket->shutdown();
}
