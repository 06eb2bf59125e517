// A broker's clipboard requests: the view whose key the tag names serves them; without one the
// saved clipboards of closed views answer.
#include "DocumentBroker.hpp"

#include <algorithm>

#include "ClientSession.hpp"
#include "ClipboardReplies.hpp"
#include "Clipboard.hpp"
#include "Log.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
// 128 KiB, the upper bound for the send buffer however large the saved clipboard is.
constexpr std::size_t MaxClipboardSendBuffer = 131072;
} // namespace

// Offers the request to the live sessions first, and the first whose keys match takes it over,
// reply included. Only when none matches does this method put the socket in the poll itself and
// look up the saved clipboards, asking for a refusal to be sent if nothing is found.
void DocumentBroker::handleClipboardRequest(ClipboardRequest type,
                                            const std::shared_ptr<StreamSocket>& socket,
                                            const std::string& viewId, const std::string& tag,
                                            const std::shared_ptr<std::string>& data)
{
    assertCorrectThread();
    for (const auto& entry : _sessions)
    {
        if (entry.second && entry.second->matchesClipboardKeys(viewId, tag))
        {
            entry.second->handleClipboardRequest(type, socket, tag, data);
            return;
        }
    }

    // In the poll first, so that the answer is written out before the socket closes.
    addSocketToPoll(socket);
    if (lookupSendClipboardTag(socket, tag, true))
        return;
    LOG_ERR("Could not find matching session to handle clipboard request for " << viewId);
}

bool DocumentBroker::lookupSendClipboardTag(const std::shared_ptr<StreamSocket>& socket,
                                            const std::string& tag, bool sendError)
{
    LOG_TRC("Clipboard request is for no live session; looking in the saved clipboards");
    // An empty tag or a missing store counts as not found, so neither reaches getClipboard().
    const std::shared_ptr<const std::string> saved
        = ZORVWSD::SavedClipboards && !tag.empty() ? ZORVWSD::SavedClipboards->getClipboard(tag)
                                                   : nullptr;
    if (saved)
    {
        // The extra 256 bytes leave room for the reply's head. A 1000-byte clipboard asks for 1256
        // bytes, and one of 200000 is capped at 131072.
        socket->setSocketBufferSize(
            static_cast<int>(std::min(saved->size() + 256, MaxClipboardSendBuffer)));
        // Not flushed yet, so that head and body can go out together with the flushing send below.
        socket->send(ClipboardReplies::contentHead(saved->size(), Util::getHttpTimeNow()), false);
        socket->send(saved->data(), static_cast<int64_t>(saved->size()), true);
        socket->shutdown();
        LOG_INF("Found and queued clipboard response for send of size " << saved->size());
        return true;
    }

    if (sendError)
    {
        socket->send(
            ClipboardReplies::refusal("Failed to find this clipboard", Util::getHttpTimeNow()),
            true);
        socket->shutdown();
    }
    // False even when a refusal was sent: the result tells whether a clipboard was found, not
    // whether the client was answered.
    return false;
}
