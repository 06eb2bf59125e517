// The clipboard route: a view's clipboard requests leave the web-server poll for the broker of
// their document; without one here they are answered from the saved clipboards or refused.
// The document WebSocket, the proxy transport and the requests below a document have their
// own files.
#include "ClientRequestDispatcher.hpp"

#include <mutex>
#include <thread>

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include "Anonymizer.hpp"
#include "ClipboardPartHandler.hpp"
#include "ClipboardQuery.hpp"
#include "ClipboardReplies.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "Log.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"

namespace
{
std::shared_ptr<DocumentBroker> findDocBroker(const std::string& docKey)
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    const auto it = DocBrokers.find(docKey);
    // A broker that is ending runs no more tasks, so a request handed to it would never be
    // answered; its views' clipboards are in the cache by now.
    if (it == DocBrokers.end() || !it->second || it->second->isMarkedToDestroy()
        || it->second->isStopped())
        return nullptr;
    return it->second;
}

/// The payload of a set request's form; null when it brought none.
std::shared_ptr<std::string> readSetData(const Poco::Net::HTTPRequest& request,
                                         Poco::MemoryInputStream& message)
{
    ClipboardPartHandler handler;
    Poco::Net::HTMLForm form(request, message, handler);
    const std::shared_ptr<std::string>& data = handler.getData();
    if (!data || data->empty())
        LOG_ERR("Invalid zero size set clipboard content");
    return data;
}
} // namespace

void ClientRequestDispatcher::handleClipboardRequest(const Poco::Net::HTTPRequest& request,
                                                     Poco::MemoryInputStream& message,
                                                     SocketDisposition& disposition,
                                                     const std::shared_ptr<StreamSocket>& socket)
{
    const bool isGet = request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET;
    LOG_DBG("Clipboard " << (isGet ? "GET" : "POST")
                         << " request: " << Util::hideSecretQueryValues(request.getURI()));

    const ClipboardQuery query = ClipboardQuery::fromUri(request.getURI());
    LOG_TRC("Clipboard request for us: " << query.serverId);

    const std::string docKey
        = DocumentBroker::getDocKey(DocumentBroker::sanitizeURI(query.wopiSrc));
    const std::shared_ptr<DocumentBroker> docBroker = findDocBroker(docKey);
    const std::string ownServerId = Util::getProcessIdentifier();

    if (docBroker && query.serverId == ownServerId)
    {
        const DocumentBroker::ClipboardRequest kind = query.kind(request.getMethod());
        std::shared_ptr<std::string> data;
        if (kind == DocumentBroker::ClipboardRequest::Set)
            data = readSetData(request, message);

        const std::string viewId = query.viewId;
        const std::string tag = query.tag;
        disposition.setMove(
            [docBroker, kind, viewId, tag, data](const std::shared_ptr<Socket>& moving)
            {
                LOG_TRC("Clipboard request moves to the broker thread with "
                        << (data ? data->size() : 0) << " bytes");
                moving->setThreadOwner(std::thread::id());
                const std::shared_ptr<StreamSocket> streamSocket
                    = std::static_pointer_cast<StreamSocket>(moving);
                // The broker thread holds its broker while it runs tasks.
                const std::weak_ptr<DocumentBroker> weakBroker = docBroker;
                docBroker->addCallback(
                    [weakBroker, kind, streamSocket, viewId, tag, data]()
                    {
                        if (const std::shared_ptr<DocumentBroker> broker = weakBroker.lock())
                            broker->handleClipboardRequest(kind, streamSocket, viewId, tag, data);
                    });
            });
        LOG_TRC("queued clipboard command " << static_cast<int>(kind) << " on docBroker fetch");
        return;
    }

    if (DocumentBroker::lookupSendClipboardTag(socket, query.tag, false))
        return;

    LOG_ERR("Invalid clipboard request: " << query.serverId << " and broker: "
                                          << (docBroker ? "" : "not ") << "found");
    socket->send(
        ClipboardReplies::refusal(query.refusalReason(ownServerId), Util::getHttpTimeNow()), true);
    socket->shutdown();
}
