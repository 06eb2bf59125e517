// Requests of the proxy transport leave the web-server poll for the broker of their document,
// whose thread answers them.
#include "ClientRequestDispatcher.hpp"

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "DocumentBroker.hpp"
#include "DocumentWebSocket.hpp"
#include "Exceptions.hpp"
#include "FileUtil.hpp"
#include "HttpReplies.hpp"
#include "Log.hpp"
#include "RequestDetails.hpp"
#include "SocketDisposition.hpp"
#include "StorageExceptions.hpp"
#include "StreamSocket.hpp"
#include "TextUtil.hpp"
#include "TimeUtil.hpp"

namespace
{
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find('?'));
}

void answerBadRequest(const std::shared_ptr<StreamSocket>& socket)
{
    socket->send(HttpReplies::badRequest(false, Util::getHttpTimeNow()), true);
    socket->shutdown();
}

/// The broker's thread: the request is answered there, or refused with a 400.
void handleOnBrokerThread(const std::shared_ptr<DocumentBroker>& docBroker, const std::string& id,
                          const Poco::URI& uriPublic, bool isReadOnly,
                          const RequestDetails& details,
                          const std::shared_ptr<StreamSocket>& socket)
{
    LOG_TRC("In the docbroker thread for " << docBroker->getDocKey());
    try
    {
        docBroker->handleProxyRequest(id, uriPublic, isReadOnly, details, socket);
        return;
    }
    catch (const UnauthorizedRequestException& exc)
    {
        LOG_ERR("Unauthorized Request while loading session for " << docBroker->getDocKey()
                                                                  << ": " << exc.what());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while loading : " << exc.what());
    }
    answerBadRequest(socket);
}
} // namespace

void ClientRequestDispatcher::handleClientProxyRequest(const Poco::Net::HTTPRequest&,
                                                       const RequestDetails& details,
                                                       Poco::MemoryInputStream&,
                                                       SocketDisposition& disposition)
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
        return;
    const std::string url = details.getField(RequestDetails::Field::LegacyDocumentURI);
    LOG_INF("URL [" << FileUtil::anonymizeUrl(withoutQuery(url)) << "] for Proxy request.");
    const Poco::URI uriPublic = DocumentBroker::sanitizeURI(url);
    LOG_INF("Sanitized URI [" << FileUtil::anonymizeUrl(withoutQuery(uriPublic.toString()))
                              << "].");
    const std::string docKey = DocumentBroker::getDocKey(uriPublic);
    LOG_INF("DocKey [" << docKey << "].");
    const std::string fileId = Util::getFilenameFromURL(docKey);
    Util::mapAnonymized(fileId, fileId);
    LOG_INF("Starting Proxy request handler for session [" << _id << "] on url ["
                                                           << FileUtil::anonymizeUrl(withoutQuery(url))
                                                           << "].");

    bool isReadOnly = false;
    for (const auto& param : uriPublic.getQueryParameters())
    {
        LOG_DBG("Query param: " << param.first);
        if (param.first == "permission" && param.second == "readonly")
            isReadOnly = true;
    }
    LOG_INF(FileUtil::anonymizeUrl(withoutQuery(url))
            << " is " << (isReadOnly ? "readonly" : "writable") << '.');

    const std::shared_ptr<DocumentBroker> docBroker = findOrCreateDocBroker(
        nullptr, DocumentBroker::ChildType::Interactive, url, docKey, _id, uriPublic, 0);
    if (!docBroker)
    {
        LOG_ERR("Failed to find document");
        answerBadRequest(socket);
        return;
    }

    const std::string id = _id;
    disposition.setMove(
        [docBroker, id, uriPublic, isReadOnly, details](const std::shared_ptr<Socket>& moving)
        {
            LOG_TRC("Setting up docbroker thread for " << docBroker->getDocKey());
            docBroker->startThread();
            moving->setThreadOwner(std::thread::id());
            const std::shared_ptr<StreamSocket> streamSocket =
                std::static_pointer_cast<StreamSocket>(moving);
            docBroker->addCallback(
                [docBroker, id, uriPublic, isReadOnly, details, streamSocket]()
                { handleOnBrokerThread(docBroker, id, uriPublic, isReadOnly, details, streamSocket); });
        });
}
