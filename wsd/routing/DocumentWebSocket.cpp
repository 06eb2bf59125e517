/*
 * Turns a WebSocket upgrade for a document into a session on that document's broker. Control
 * starts in handleClientWsUpgrade on the web-server thread, which answers the handshake, derives
 * the document key, gets a broker through findOrCreateDocBroker and has it make a client session.
 * Its last step leaves a callback in the disposition; that callback starts the broker's thread and
 * queues admitOnBrokerThread, which attaches the socket and adds the session. The registry
 * DocBrokers is shared between threads and is searched and extended here under DocBrokersMutex.
 * Errors before the move go out on the WebSocket directly, later ones mostly through the session.
 */
#include "DocumentWebSocket.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "BufferedRequests.hpp"
#include "ClientRequestDispatcher.hpp"
#include "ClientSession.hpp"
#include "DocBrokerRegistry.hpp"
#include "Exceptions.hpp"
#include "FileUtil.hpp"
#include "JsonUtil.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "RequestDetails.hpp"
#include "SigUtil.hpp"
#include "SocketDisposition.hpp"
#include "StorageExceptions.hpp"
#include "TextUtil.hpp"
#include "WebSocketHandler.hpp"
#include "ZORVWSD.hpp"

namespace
{
const std::string& findStatus()
{
    // Built on the first call, thread-safely since C++11, so the returned reference stays valid
    // for later callers.
    static const std::string text = "statusindicator: find";
    return text;
}

void sendToClient(ProtocolHandlerInterface& proto, const std::string& text)
{
    // The text reaches the trace log in full; the callers here pass fixed status lines only.
    LOG_TRC("Sending to Client [" << text << "].");
    proto.sendTextMessage(text.data(), text.size());
}

/// What the lookup under the registry lock decided; the client is told after the lock.
enum class Lookup
{
    Found,
    Created,
    Unloading,
    Terminating
};

// Searches and inserts under one hold of the lock, so two requests for the same new document
// cannot both miss and register two brokers. Expects docBroker to come in null and leaves it null
// for Unloading and Terminating, which is how the caller knows not to go on.
Lookup lookUpDocBroker(DocumentBroker::ChildType type, const std::string& uri,
                       const std::string& docKey, const std::string& id,
                       const Poco::URI& uriPublic, unsigned mobileAppDocId,
                       std::shared_ptr<DocumentBroker>& docBroker)
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    if (SigUtil::getTerminationFlag())
    {
        LOG_ERR("TerminationFlag set. Not loading new session [" << id << ']');
        return Lookup::Terminating;
    }

    auto it = DocBrokers.find(docKey);
    if (it != DocBrokers.end() && it->second)
    {
        LOG_DBG("Found DocumentBroker with docKey [" << docKey << "].");
        // A broker on its way out is neither reused nor replaced: its key stays taken until it
        // leaves the registry, so a document never gets a second broker beside an ending one.
        if (it->second->isMarkedToDestroy() || it->second->isStopped())
        {
            LOG_WRN("DocBroker with docKey [" << docKey
                                              << "] that is marked to be destroyed. Rejecting "
                                                 "client request.");
            return Lookup::Unloading;
        }
        docBroker = it->second;
    }
    else
        LOG_DBG("No DocumentBroker with docKey [" << docKey << "] found. New Child and Document.");

    // Termination may have been requested since the first test. A broker found in between is
    // dropped again, so that the pointer and the outcome agree.
    if (SigUtil::getTerminationFlag())
    {
        LOG_ERR("TerminationFlag is set. Not loading new session [" << id << ']');
        docBroker.reset();
        return Lookup::Terminating;
    }
    if (docBroker)
        return Lookup::Found;

    // Counts the broker about to be made: with a limit of 10 and 10 registered, 10 + 1 > 10 writes
    // the message. It is a log entry only and does not refuse the request.
    if (DocBrokers.size() + 1 > ZORVWSD::MaxDocuments)
        LOG_INF("Maximum number of open documents of " << ZORVWSD::MaxDocuments << " reached.");
    LOG_DBG("New DocumentBroker for docKey [" << docKey << "].");
    // Made and registered under the lock: the constructor starts no thread and touches no
    // storage.
    docBroker = std::make_shared<DocumentBroker>(type, uri, uriPublic, docKey, mobileAppDocId);
    DocBrokers.emplace(docKey, docBroker);
    LOG_TRC("Have " << DocBrokers.size() << " DocBrokers after inserting [" << docKey << "].");
    return Lookup::Created;
}

/// The connection limit is reached: the client is told why and closed; nothing is registered.
void refuseOverLimit(WebSocketHandler& ws)
{
    LOG_INF("Limit on maximum number of connections of " << ZORVWSD::MaxConnections
                                                         << " reached.");
    char msg[128];
    // With 32-bit values the text needs at most 47 + 10 + 1 + 10 characters, so it fits the buffer
    // with its terminator. Limits of 20 connections and 10 documents end it in "params=20,10".
    std::snprintf(msg, sizeof(msg), "error: cmd=socket kind=hardlimitreached params=%u,%u",
                  ZORVWSD::MaxConnections, ZORVWSD::MaxDocuments);
    LOG_INF("Sending client 'hardlimitreached' message: " << msg);
    // Failures stay in here: if they reached the caller's catch, the client would be sent a
    // second, different error.
    try
    {
        ws.sendTextMessage(msg, std::strlen(msg));
        ws.shutdown(WebSocketHandler::StatusCodes::ENDPOINT_GOING_AWAY, msg);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while shutting down socket on reaching limit: " << exc.what());
    }
}

/// Broker thread: adopts the socket and admits the session; the client learns the outcome.
void admitOnBrokerThread(const std::shared_ptr<DocumentBroker>& docBroker,
                         const std::shared_ptr<StreamSocket>& socket,
                         const std::shared_ptr<ClientSession>& session,
                         const std::shared_ptr<WebSocketHandler>& ws)
{
    // The specific exception types are caught before std::exception, because the first matching
    // handler wins and each type has its own answer.
    try
    {
        // The handler is in place before the socket enters the broker's poll, so whatever arrives
        // finds it. The socket joins the poll before addSession, whose failures are answered over
        // that same socket.
        socket->setHandler(ws);
        ws->onConnect(socket);
        LOG_DBG("Socket #" << socket->getFD() << " handler is " << session->getName());
        docBroker->addSocketToPoll(socket);
        docBroker->addSession(session);
        ZORVWSD::checkDiskSpaceAndWarnClients(true);
        ZORVWSD::checkSessionLimitsAndWarnClients();
        DocumentWebSocket::sendLoadResult(session, true, std::string());
    }
    catch (const UnauthorizedRequestException& exc)
    {
        LOG_ERR("Unauthorized Request while loading session for " << docBroker->getDocKey()
                                                                  << ": " << exc.what());
        // The client gets a fixed phrase; the exception's own text stays in the log.
        DocumentWebSocket::sendLoadResult(session, false, "Unauthorized Request");
        session->sendTextFrame("error: cmd=internal kind=unauthorized");
    }
    catch (const StorageConnectionException& exc)
    {
        // Unlike the unauthorized case, the storage's own message is passed on, in the form
        // loadResult gives it.
        DocumentWebSocket::sendLoadResult(session, false, exc.what());
        session->sendTextFrame("error: cmd=storage kind=loadfailed");
    }
    catch (const ServiceUnavailableException& exc)
    {
        // No kit for the document: the answer of a failed admission.
        LOG_ERR("Error while handling Client WS Request: " << exc.what());
        // Goes straight through the WebSocket, not the session, and doubles as the close reason.
        // The other failures above and below leave the connection open.
        const std::string msg = "error: cmd=internal kind=load";
        ws->sendTextMessage(msg.data(), msg.size());
        ws->shutdown(WebSocketHandler::StatusCodes::ENDPOINT_GOING_AWAY, msg);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while loading : " << exc.what());
        session->sendTextFrame("error: cmd=storage kind=loadfailed");
        DocumentWebSocket::sendLoadResult(session, false, exc.what());
    }
}
} // namespace

// Messages are sent from here, after lookUpDocBroker has released the registry, so a slow client
// does not hold up other threads waiting for it. A null proto is allowed and only silences the
// messages.
std::shared_ptr<DocumentBroker>
findOrCreateDocBroker(const std::shared_ptr<ProtocolHandlerInterface>& proto,
                      DocumentBroker::ChildType type, const std::string& uri,
                      const std::string& docKey, const std::string& id,
                      const Poco::URI& uriPublic, unsigned mobileAppDocId)
{
    LOG_INF("Find or create DocBroker for docKey [" << docKey << "] for session [" << id
                                                    << "] on url ["
                                                    << FileUtil::anonymizeUrl(uriPublic.toString())
                                                    << "].");
    // Dead brokers leave first. Their end joins their threads, which is never done while
    // holding the registry; the lookup then takes it again.
    cleanupDocBrokers();

    std::shared_ptr<DocumentBroker> docBroker;
    const Lookup lookup =
        lookUpDocBroker(type, uri, docKey, id, uriPublic, mobileAppDocId, docBroker);
    // Only unloading has a message of its own; when the server is terminating, the null result
    // alone tells the caller.
    if (lookup == Lookup::Unloading && proto)
    {
        const std::string msg = "error: cmd=load kind=docunloading";
        proto->sendTextMessage(msg.data(), msg.size());
        proto->shutdown(true, msg);
    }
    if (!docBroker)
        return nullptr;
    if (proto)
        sendToClient(*proto, "statusindicator: connect");
    return docBroker;
}

namespace DocumentWebSocket
{
// On success with no message the result is commandresult: { "command": "load", "success": true,
// "result": "", "errorMsg": ""}. The "result" text depends on the flag alone, the "errorMsg" on
// the given message alone.
std::string loadResult(bool success, const std::string& errorMsg)
{
    // Shortened first and escaped last, so the cut cannot fall inside an escape sequence. Double
    // quotes become single ones in between: cannot open "a" turns into cannot open 'a'.
    std::string error = errorMsg.empty() ? errorMsg : ZORVProtocol::getAbbreviatedMessage(errorMsg);
    for (char& c : error)
        if (c == '"')
            c = '\'';
    return std::string("commandresult: { \"command\": \"load\", \"success\": ")
           + (success ? "true" : "false") + ", \"result\": \""
           + (success ? "" : "Error while loading document") + "\", \"errorMsg\": \""
           + JsonUtil::escapeString(error) + "\"}";
}

void sendLoadResult(const std::shared_ptr<ClientSession>& session, bool success,
                    const std::string& errorMsg)
{
    session->sendTextFrame(loadResult(success, errorMsg));
}

// Runs through all parameters without stopping at a hit, since each one is also logged. One exact
// match is enough wherever it stands: permission=edit&permission=readonly is read-only,
// permission=ReadOnly is not.
bool isReadOnlyRequest(const Poco::URI& uriPublic)
{
    bool readOnly = false;
    for (const auto& param : uriPublic.getQueryParameters())
    {
        // The pair is dressed up as a query string so that the secret filter can judge the value
        // by its name. The log line then cuts the prefix off again: "?permission=" is 10 + 2
        // characters, which leaves "readonly".
        const std::string shown =
            Util::hideSecretQueryValues('?' + param.first + '=' + param.second);
        LOG_DBG("Query param: " << param.first << ", value: "
                                << shown.substr(param.first.size() + 2));
        if (param.first == "permission" && param.second == "readonly")
            readOnly = true;
    }
    return readOnly;
}
} // namespace DocumentWebSocket

// Whatever can fail on this thread comes before setMove, so an exception finds the socket still
// here and the catch below can answer on it.
void ClientRequestDispatcher::handleClientWsUpgrade(const Poco::Net::HTTPRequest& request,
                                                    const RequestDetails& requestDetails,
                                                    SocketDisposition& disposition,
                                                    const std::shared_ptr<StreamSocket>& socket,
                                                    unsigned mobileAppDocId)
{
    const std::string url = requestDetails.getField(RequestDetails::Field::DocumentURI);
    LOG_TRC("Client WS request: " << requestDetails.toString() << ", url: "
                                  << Util::hideSecretQueryValues(url) << ", socket #"
                                  << socket->getFD());

    // Answers the handshake; a failure here is the dispatcher's plain 400.
    auto ws = std::make_shared<WebSocketHandler>(_socket, request);
    ws->setInputBudget(BufferedRequests::budget());
    ws->setTextIsUtf8();

    std::shared_ptr<DocumentBroker> docBroker;
    try
    {
        // The counter is signed. Without the clamp a passing value of -1 would become 4294967295
        // and refuse everyone. At a limit of 20, the request that finds 20 connections counted is
        // refused.
        if (static_cast<unsigned>(std::max(0, ZORVWSD::NumConnections.load()))
            >= ZORVWSD::MaxConnections)
        {
            refuseOverLimit(*ws);
            return;
        }

        // The key comes from the sanitized URI, so it must be derived the same way wherever the
        // broker is looked up. The broker is still given the URL as it came.
        const Poco::URI uriPublic = DocumentBroker::sanitizeURI(url);
        const std::string docKey = DocumentBroker::getDocKey(uriPublic);
        const std::string fileName = Util::getFilenameFromURL(docKey);
        Util::mapAnonymized(fileName, fileName);
        LOG_INF("Sanitized URI [" << FileUtil::anonymizeUrl(url) << "] to ["
                                  << FileUtil::anonymizeUrl(uriPublic.toString())
                                  << "] and mapped to docKey [" << docKey << "] for session ["
                                  << _id << "].");
        LOG_INF("Starting GET request handler for session [" << _id << "] on url ["
                                                             << FileUtil::anonymizeUrl(url)
                                                             << "].");
        // Sent ahead of the lookup, whose clean-up may wait for ending threads.
        sendToClient(*ws, findStatus());

        const bool isReadOnly = DocumentWebSocket::isReadOnlyRequest(uriPublic);
        LOG_INF("URL [" << FileUtil::anonymizeUrl(url) << "] is "
                        << (isReadOnly ? "readonly" : "writable") << '.');

        docBroker = findOrCreateDocBroker(ws, DocumentBroker::ChildType::Interactive, url, docKey,
                                          _id, uriPublic, mobileAppDocId);
        if (!docBroker)
            throw ServiceUnavailableException("Failed to create DocBroker with docKey [" + docKey
                                              + "].");

        std::shared_ptr<ClientSession> clientSession =
            docBroker->createNewClientSession(ws, _id, uriPublic, isReadOnly, requestDetails);
        // Throwing, not returning, leads to the catch below, which gives up the broker and tells
        // the client.
        if (!clientSession)
        {
            LOG_WRN("Failed to create Client Session with id [" << _id << "] on docKey ["
                                                                << docKey << "].");
            throw ServiceUnavailableException("Failed to create Client Session with id [" + _id
                                              + "].");
        }
        clientSession->setClientAddr(socket->clientAddress());

        // The captured pointers keep broker, session and handler alive after this function has
        // returned and until the queued callback has run.
        disposition.setMove(
            [docBroker, clientSession, ws](const std::shared_ptr<Socket>& moving)
            {
                // Called for a broker that was found as well as for one just made.
                docBroker->startThread();
                // Owned by no thread until the broker's poll adopts it.
                moving->setThreadOwner(std::thread::id());
                std::shared_ptr<StreamSocket> streamSocket =
                    std::static_pointer_cast<StreamSocket>(moving);
                // From here on the socket and session are worked on by the broker thread, not by
                // this one.
                docBroker->addCallback([docBroker, streamSocket, clientSession, ws]()
                                       { admitOnBrokerThread(docBroker, streamSocket,
                                                             clientSession, ws); });
            });
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while handling Client WS Request: " << exc.what());
        // A broker made for this request alone never ran: it must not stay registered as alive.
        if (docBroker)
            docBroker->abandonUnused("no session was made");
        // The handshake is already answered, so an HTTP status is no longer possible and the error
        // travels as a WebSocket message.
        const std::string msg = "error: cmd=internal kind=load";
        ws->sendTextMessage(msg.data(), msg.size());
        ws->shutdown(WebSocketHandler::StatusCodes::ENDPOINT_GOING_AWAY, msg);
    }
}
