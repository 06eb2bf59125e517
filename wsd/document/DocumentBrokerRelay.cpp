// The broker's relay: session commands to the kit, kit messages to the sessions, broadcasts and
// alerts, and the kit's service messages.
#include "DocumentBroker.hpp"

#include <algorithm>
#include <exception>

#include "Alerts.hpp"
#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "CommandTrace.hpp"
#include "DownloadLinks.hpp"
#include "LoadCommand.hpp"
#include "Log.hpp"
#include "Message.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"
#include "Unit.hpp"

namespace
{
/// The command as a log line may show it: its word only. The rest may be typed text, a document
/// password or, in "load", a URL with its access token.
std::string loggable(const std::string& message)
{
    // The first line is cut out before the blank is looked for, so a blank in a later line cannot
    // be taken for the end of the word. Without a newline, find() gives npos and substr() keeps
    // the whole message.
    const std::string line = message.substr(0, message.find('\n'));
    const std::size_t blank = line.find(' ');
    // "load url=abc" becomes "load ...", while "useractive" has no blank and comes back whole.
    return blank == std::string::npos ? line : line.substr(0, blank) + " ...";
}

/// The value of a "name=value" token of that name; empty for another name.
std::string namedValue(const std::string& token, const std::string& name)
{
    // A token with the right name but nothing after it ends in the same empty string as a token of
    // another name, so callers need only test for empty.
    std::string value;
    if (ZORVProtocol::getTokenString(token, name, value))
        return value;
    return std::string();
}
} // namespace

// The result tells whether the session is known, not whether a kit received the message. False
// comes back only for an unknown id.
bool DocumentBroker::forwardToChild(const std::string& viewId, const std::string& message)
{
    assertCorrectThread();

    // Activity notices mean nothing to a kit without a loaded document. They are dropped before
    // the session lookup and count as handled, so no warning is logged for them.
    if (!_isLoaded && (message == "useractive" || message == "userinactive"))
        return true;

    LOG_TRC("Forwarding payload to child [" << viewId << "]: " << loggable(message));

    const auto it = _sessions.find(viewId);
    if (it == _sessions.end())
    {
        LOG_WRN("Child session [" << viewId
                                  << "] not found to forward message: " << loggable(message));
        return false;
    }

    // The prefix tells the kit which view is speaking: for view "0a", "useractive" goes out as
    // "child-0a useractive". The load check below gets the text with this prefix already on it.
    std::string text = "child-" + viewId + ' ' + message;
    if (LoadCommand::isLoad(text))
        text = LoadCommand::withJail(text, _uriJailed, _uriJailedAnonym);

    if (_childProcess)
        _childProcess->sendTextFrame(text);
    else
        LOG_WRN("No kit to forward [" << loggable(message) << "] of session [" << viewId << "] to.");
    return true;
}

// The result is dropped: handleKitMessage has logged the reason wherever it returns false.
void DocumentBroker::handleInput(const std::vector<char>& message)
{
    handleKitMessage(message);
}

// Routes by address first, by name second: a "client-" prefix goes to the sessions, anything else
// must be one of the broker's own service messages. False means that the message was malformed,
// refused or unknown.
bool DocumentBroker::handleKitMessage(const std::vector<char>& payload)
{
    assertCorrectThread();
    auto message = std::make_shared<Message>(payload.data(), payload.size(), Message::Dir::Out);
    LOG_TRC("DocumentBroker handling child message: [" << message->abbr() << "].");
    CommandTrace::outgoing(_jailId, "0", message->abbr());

    // "client-0a" is cut at the hyphen to "client". A token without a hyphen is compared whole,
    // and an empty one falls through to the service messages.
    const std::string& token = message->forwardToken();
    if (token.substr(0, token.find('-')) == "client")
    {
        // One bad message (or a failing storage behind a save result) must not end the
        // document's thread.
        try
        {
            forwardToClient(message);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Failed to deliver kit message [" << message->abbr() << "]: " << exc.what());
        }
        // True even if the delivery failed: the message was addressed to a client and must not be
        // tried as a service message.
        return true;
    }

    // The size test keeps an empty message from reading tokens[0]; it ends at the "Unexpected
    // message" line instead.
    const StringVector& tokens = message->tokens();
    const std::string first = tokens.size() > 0 ? tokens[0] : std::string();
    if (first == "tile:")
    {
        handleTileResponse(payload);
        return true;
    }
    if (first == "tilecombine:")
    {
        handleTileCombinedResponse(payload);
        return true;
    }
    if (first == "errortoall:" || first == "registerdownload:")
    {
        // Both messages are a name and two arguments, as in "errortoall: cmd=storage
        // kind=savefailed". Checking the count first keeps tokens[1] and tokens[2] in range.
        if (tokens.size() != 3)
        {
            LOG_ERR("Check failed. Expected (message->tokens().size() == 3).");
            return false;
        }
        if (first == "errortoall:")
        {
            const std::string cmd = namedValue(tokens[1], "cmd");
            const std::string kind = namedValue(tokens[2], "kind");
            if (cmd.empty())
            {
                LOG_ERR("Check failed. Expected (cmd != \"\").");
                return false;
            }
            if (kind.empty())
            {
                LOG_ERR("Check failed. Expected (kind != \"\").");
                return false;
            }
            // An alert held back by the limit still returns true, since the message itself was
            // well formed.
            if (_kitErrorLimit.allow(cmd, kind))
                Util::alertAllUsers(cmd, kind);
            return true;
        }
        const std::string downloadId = namedValue(tokens[1], "downloadid");
        const std::string url = namedValue(tokens[2], "url");
        if (downloadId.empty())
        {
            LOG_ERR("Check failed. Expected (downloadid != \"\").");
            return false;
        }
        if (url.empty())
        {
            LOG_ERR("Check failed. Expected (url != \"\").");
            return false;
        }
        // This has to come before the map is written: getDownloadURL hands out whatever is stored
        // there without another check.
        if (!DownloadLinks::isAcceptableUrl(url))
        {
            LOG_ERR("Refused download [" << downloadId << "]: its URL leaves the documents.");
            return false;
        }
        // The links are guarded by a mutex because getDownloadURL and unregisterDownloadId do not
        // assert the broker's thread. A repeated id replaces the earlier URL.
        std::lock_guard<std::mutex> lock(_downloadLinksMutex);
        _downloadLinks[downloadId] = url;
        return true;
    }

    LOG_ERR("Unexpected message: [" << message->abbr() << "].");
    return false;
}

// For a single session the result is that session's own answer; for "all" it is false whatever the
// sessions made of the message.
bool DocumentBroker::forwardToClient(const std::shared_ptr<Message>& payload)
{
    assertCorrectThread();
    const std::string& prefix = payload->forwardToken();
    LOG_TRC("Forwarding payload to [" << prefix << "]: " << payload->abbr());

    const std::size_t hyphen = prefix.find('-');
    if (hyphen == std::string::npos || prefix.substr(0, hyphen) != "client")
    {
        LOG_ERR("Unexpected prefix of forward-to-client message: " << prefix);
        return false;
    }
    // Everything after the first hyphen is the target: "client-all" gives "all", "client-0a" gives
    // "0a".
    const std::string sid = prefix.substr(hyphen + 1);
    const char* data = payload->data().data();
    const int size = static_cast<int>(payload->size());

    if (sid == "all")
    {
        // A session may leave during the walk: the copy keeps each alive for its call.
        const auto sessions = _sessions;
        // Parsed once and queued as it is by every view, unless a view makes its own copy.
        const auto shared = std::make_shared<Message>(data, size, Message::Dir::Out);
        for (const auto& entry : sessions)
        {
            if (entry.second->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
                entry.second->handleKitToClientMessage(shared);
        }
        return false;
    }

    const auto it = _sessions.find(sid);
    if (it == _sessions.end())
    {
        LOG_WRN("Client session [" << sid << "] not found to forward message: " << payload->abbr());
        return false;
    }
    // Handling the message can take the session out of _sessions, for instance when a save result
    // lets it disconnect. This reference keeps the object alive until the call returns.
    const std::shared_ptr<ClientSession> session = it->second;
    return session->handleKitToClientMessage(data, size);
}

void DocumentBroker::broadcastMessage(const std::string& message)
{
    assertCorrectThread();
    LOG_DBG("Broadcasting message [" << Util::loggableMessage(message) << "] to all " << _sessions.size()
                                     << " sessions.");
    broadcastMessage(std::make_shared<Message>(message, Message::Dir::Out));
}

// Walks the live map, so enqueueing must not add or remove sessions. Unlike alertAllUsers, it does
// not skip those waiting for their disconnect.
void DocumentBroker::broadcastMessage(const std::shared_ptr<Message>& message)
{
    assertCorrectThread();
    // One message in every queue: a copy per view made a join cost as many copies as views.
    for (const auto& entry : _sessions)
        entry.second->enqueueSendMessage(message);
}

void DocumentBroker::broadcastHeldMessage(const std::shared_ptr<Message>& message)
{
    assertCorrectThread();
    for (const auto& entry : _sessions)
        entry.second->enqueueHeldBroadcast(message);
    // Only the first held message sets the deadline. Later ones join it without moving it, so a
    // steady stream cannot put off the release for ever.
    if (!_heldBroadcastsUntil)
        _heldBroadcastsUntil =
            std::chrono::steady_clock::now() + broadcastHoldTime(_sessions.size());
}

// 100 microseconds per view, kept between 1 ms and 1 s: 5 views give 500 and are raised to 1000,
// 200 views give 20000 (20 ms), and from 10000 views on it stays at 1 s.
std::chrono::microseconds DocumentBroker::broadcastHoldTime(std::size_t views)
{
    constexpr std::chrono::microseconds PerView{ 100 };
    constexpr std::chrono::microseconds Shortest{ 1000 };
    constexpr std::chrono::microseconds Longest{ 1000000 };
    // The cap on the count bounds the product at 100000000 microseconds, so no count can overflow
    // it; the clamp would cut such a value anyway.
    const auto hold = PerView * static_cast<int64_t>(std::min<std::size_t>(views, 1000000));
    return std::clamp(hold, Shortest, Longest);
}

void DocumentBroker::releaseHeldBroadcasts()
{
    assertCorrectThread();
    if (!_heldBroadcastsUntil)
        return;
    // Cleared before the walk, so that a message held from here on starts a deadline of its own.
    _heldBroadcastsUntil.reset();
    for (const auto& entry : _sessions)
        entry.second->releaseHeldBroadcasts();
}

void DocumentBroker::alertAllUsers(const std::string& message)
{
    assertCorrectThread();
    // A hook that returns true swallows the alert: nothing is queued and _alertCount stays as it
    // is.
    if (UnitBase::Global && UnitBase::Global->filterAlertAllusers(message))
        return;

    auto payload = std::make_shared<Message>(message, Message::Dir::Out);
    LOG_DBG("Alerting all users of [" << _docKey << "]: " << Util::loggableMessage(message));
    // Counts alerts, not recipients: one alert to fifty sessions adds one.
    ++_alertCount;
    for (const auto& entry : _sessions)
    {
        if (entry.second->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
            entry.second->enqueueSendMessage(payload);
    }
}

void DocumentBroker::alertAllUsers(const std::string& cmd, const std::string& kind)
{
    alertAllUsers("error: cmd=" + cmd + " kind=" + kind);
}

// Returns a copy, because a reference into the map could dangle once the lock is released. Empty
// means an unknown id, as empty URLs are refused on registration. The entry stays until
// unregisterDownloadId.
std::string DocumentBroker::getDownloadURL(const std::string& downloadId)
{
    std::lock_guard<std::mutex> lock(_downloadLinksMutex);
    const auto it = _downloadLinks.find(downloadId);
    return it == _downloadLinks.end() ? std::string() : it->second;
}

void DocumentBroker::unregisterDownloadId(const std::string& downloadId)
{
    std::lock_guard<std::mutex> lock(_downloadLinksMutex);
    _downloadLinks.erase(downloadId);
}
