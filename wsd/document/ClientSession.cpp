/*
 * Stands between one client connection and its document's broker: commands reach the kit through
 * the broker, and messages for the client wait here until they are written. enqueueSendMessage
 * puts them into the sender queue, broadcasts may first wait in a held list, and
 * writeQueuedMessages passes both to the Session base class, held ones first. This state belongs
 * to the broker's thread, which many of the methods assert. The broker is referenced weakly, so it
 * is locked for each use and may be gone. construct() has to follow the constructor, and
 * WAIT_DISCONNECT is the state a session does not leave.
 */
#include "ClientSession.hpp"

#include <algorithm>
#include <exception>

#include "Anonymizer.hpp"
#include "ClientSessionMap.hpp"
#include "DocumentBroker.hpp"
#include "Log.hpp"
#include "RandomUtil.hpp"
#include "RequestDetails.hpp"
#include "SecretCompare.hpp"
#include "SigUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
// The first match wins when the parameter is repeated. A missing parameter and an empty one give
// the same result, which the constructor takes as no cookies.
std::string firstReuseCookies(const Poco::URI& uri)
{
    for (const auto& param : uri.getQueryParameters())
    {
        if (param.first == "reuse_cookies")
            return param.second;
    }
    return std::string();
}
} // namespace

// The visible area starts empty, so traceTileBySend records no new wire IDs until a real area is
// set. _keyEvents starts at 1 because dumpState divides by it.
ClientSession::ClientSession(const std::shared_ptr<ProtocolHandlerInterface>& protocol,
                             const std::string& id,
                             const std::shared_ptr<DocumentBroker>& docBroker,
                             const Poco::URI& uriPublic, bool readOnly,
                             const RequestDetails& requestDetails)
    : Session(protocol, "ToClient-" + id, id, readOnly)
    , _docBroker(docBroker)
    , _uriPublic(uriPublic)
    , _auth(Authorization::create(uriPublic))
    , _cookies(firstReuseCookies(uriPublic))
    , _isDocumentOwner(false)
    , _isLockFailed(false)
    , _state(SessionState::DETACHED)
    , _lastStateTime(std::chrono::steady_clock::now())
    , _keyEvents(1)
    , _closedForOverflow(false)
    , _clientVisibleArea{ 0, 0, 0, 0 }
    , _splitX(0)
    , _splitY(0)
    , _clientSelectedPart(-1)
    , _tileWidthPixel(0)
    , _tileHeightPixel(0)
    , _tileWidthTwips(0)
    , _tileHeightTwips(0)
    , _kitViewId(-1)
    , _serverURL(requestDetails.getHostUntrusted(), requestDetails.getProxyPrefix())
    , _isTextDocument(false)
{
    const int count = ++ZORVWSD::NumConnections;
    LOG_INF("ClientSession ctor [" << getName() << "] for URI: ["
                                   << Util::hideSecretQueryValues(_uriPublic.toString())
                                   << "], current number of connections: " << count);
    // The cookies are the user's storage credentials: that they exist is all a log may say.
    if (!_cookies.empty())
        LOG_INF("ClientSession [" << getName() << "] has cookies.");

    // The creator's thread may not be the broker's yet: nothing here asserts it.
    rotateKeys();
    // The second call moves the first random key into slot 1; after a single call that slot would
    // hold only the unset content of slot 0.
    rotateKeys();
}

ClientSession::~ClientSession()
{
    const int count = --ZORVWSD::NumConnections;
    LOG_INF("~ClientSession dtor [" << getName() << "], current number of connections: " << count);
    ClientSessionMap::remove(getId(), this);
}

// Kept out of the constructor because an object has no shared_ptr to itself until its construction
// is over. The destructor takes the session out of the map again.
void ClientSession::construct()
{
    std::shared_ptr<ClientSession> self = client_from_this();
    if (_protocol)
        _protocol->setMessageHandler(self);
    ClientSessionMap::add(getId(), self);
}

const char* ClientSession::nameOfState(SessionState state)
{
    // Without a default label a compiler can warn when a new state has no name here. The text
    // after the switch serves a value outside the enumeration.
    switch (state)
    {
        case SessionState::DETACHED:
            return "detached";
        case SessionState::LOADING:
            return "loading";
        case SessionState::LIVE:
            return "live";
        case SessionState::WAIT_DISCONNECT:
            return "wait_disconnect";
    }
    return "invalid";
}

void ClientSession::setState(SessionState newState)
{
    setState(newState, std::chrono::steady_clock::now());
}

void ClientSession::setState(SessionState newState, std::chrono::steady_clock::time_point now)
{
    assertBrokerThread();
    LOG_TRC("ClientSession: transition from " << nameOfState(_state) << " to "
                                              << nameOfState(newState));
    // WAIT_DISCONNECT is final. Entering it a second time is ignored without a warning and leaves
    // _lastStateTime alone, so staleWaitDisconnect measures from the first entry.
    if (_state != SessionState::WAIT_DISCONNECT)
    {
        _state = newState;
        _lastStateTime = now;
    }
    else if (newState != SessionState::WAIT_DISCONNECT)
    {
        LOG_WRN("Unusual race - attempts to transition from " << nameOfState(_state) << " to "
                                                              << nameOfState(newState));
    }
}

bool ClientSession::staleWaitDisconnect(std::chrono::steady_clock::time_point now) const
{
    assertBrokerThread();
    return _state == SessionState::WAIT_DISCONNECT
           && now - _lastStateTime >= StaleWaitDisconnectLimit;
}

void ClientSession::assertBrokerThread() const
{
    // With the broker gone there is no thread to compare with, and the check passes.
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (docBroker)
        docBroker->assertCorrectThread();
}

// Returns false only when this call has sent the disconnect to the kit. True means there was
// nothing to send: the broker is gone, the session never went live, or an earlier call already
// moved it to WAIT_DISCONNECT.
bool ClientSession::disconnectFromKit()
{
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker)
        return true;
    docBroker->assertCorrectThread();

    if (_state != SessionState::LIVE)
        return true;

    setState(SessionState::WAIT_DISCONNECT);
    LOG_TRC("request/rescue clipboard on disconnect for " << getId());
    // The view's clipboard comes back before the view closes, for later clipboard requests.
    forwardToChild("getclipboard", docBroker);
    forwardToChild("disconnect", docBroker);
    return false;
}

void ClientSession::dispose()
{
    Session::dispose();
    _senderQueue.clear();
    // Swapping with a temporary gives the storage back, which clear() need not do. _heldFront has
    // to return to 0 with it: left at 3 over an empty vector, size() - _heldFront would wrap to a
    // huge unsigned number.
    std::vector<std::shared_ptr<Message>>().swap(_heldBroadcasts);
    _heldFront = 0;
}

void ClientSession::onDisconnect()
{
    // Removal disposes of the session, which may drop the handler's reference to it.
    const std::shared_ptr<MessageHandlerInterface> self = weak_from_this().lock();

    LOG_INF(getName() << " Disconnected, current number of connections: "
                      << ZORVWSD::NumConnections);

    // This local reference keeps the broker alive through the removal of the session, even if that
    // drops the last other one.
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker)
    {
        LOG_ERR("Check failed. Expected (docBroker && \"Null DocumentBroker instance\").");
        return;
    }
    docBroker->assertCorrectThread();
    const std::string docKey = docBroker->getDocKey();

    try
    {
        LOG_DBG(getName() << " on docKey [" << docKey << "] terminated. Cleaning up.");
        docBroker->removeSession(client_from_this());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error in client request handler: " << exc.what());
    }

    // A try block of its own, so the socket is shut down even when the removal above has thrown.
    // Whether a close frame was seen selects the form of shutdown.
    try
    {
        if (isCloseFrame())
        {
            LOG_TRC("Normal close handshake.");
            shutdown(false, std::string());
        }
        else
        {
            if (SigUtil::getShutdownRequestFlag())
                LOG_TRC("Server recycling.");
            else
                LOG_TRC("Abnormal close handshake.");
            setIsCloseFrame();
            shutdown(true, std::string());
        }
    }
    catch (const std::exception& exc)
    {
        LOG_WRN(getName() << ": Exception while closing socket for docKey [" << docKey
                          << "]: " << exc.what());
    }
}

void ClientSession::setReadOnly(bool readOnly)
{
    Session::setReadOnly(readOnly);
    // Sent after the base class has stored the flag, and on each call, even when the value has not
    // changed.
    sendTextFrame(readOnly ? "perm: readonly" : "perm: edit");
}

void ClientSession::setLockFailed(const std::string& reason)
{
    _isLockFailed = true;
    // The client gets "perm: readonly" ahead of the reason, since setReadOnly queues its message
    // first.
    setReadOnly(true);
    sendTextFrame("lockfailed:" + reason);
}

void ClientSession::sendFileMode(bool readOnly, bool editComment)
{
    // The JSON is put together by hand; only the words true and false are inserted, so nothing
    // needs escaping.
    sendTextFrame(std::string("filemode:{\"readOnly\": ") + (readOnly ? "true" : "false")
                  + ", \"editComment\": " + (editComment ? "true" : "false") + '}');
}

void ClientSession::rotateKeys()
{
    // The old key has to move before slot 0 is overwritten, or both slots would hold the new one.
    // A key thus survives one rotation: from [B, A] the next gives [C, B], and A no longer
    // matches.
    _clipboardKeys[1] = _clipboardKeys[0];
    _clipboardKeys[0] = Util::rng::getHardRandomHexString(16);
    LOG_TRC("Clipboard key on [" << getId() << "] rotated.");
}

void ClientSession::rotateClipboardKey(bool notifyClient)
{
    assertBrokerThread();
    // The final clipboard is saved under the keys the view had when it began to go.
    if (_state == SessionState::WAIT_DISCONNECT)
        return;

    // Without a notice the client still has the key now in slot 1, which matches until the next
    // rotation.
    rotateKeys();
    if (notifyClient)
        enqueueSendMessage(std::make_shared<Message>("clipboardkey: " + _clipboardKeys[0],
                                                     Message::Dir::Out));
}

bool ClientSession::matchesClipboardKeys(const std::string& /*viewId*/,
                                         const std::string& tag) const
{
    assertBrokerThread();
    if (tag.empty())
    {
        LOG_ERR("Invalid, empty clipboard tag");
        return false;
    }
    // Both are compared, so the time says nothing about which key is the current one.
    const bool current = Util::equalsInConstantTime(tag, _clipboardKeys[0]);
    const bool previous = Util::equalsInConstantTime(tag, _clipboardKeys[1]);
    // Both results are complete by now; with the calls written inside the || a match on the first
    // would skip the second.
    return current || previous;
}

// Made on first request and then kept, so later calls return the same value. The reference points
// into the session and must not outlive it.
const std::string& ClientSession::getOrCreateProxyAccess()
{
    assertBrokerThread();
    if (_proxyAccess.empty())
        _proxyAccess = Util::rng::getHardRandomHexString(32);
    return _proxyAccess;
}

bool ClientSession::forwardToChild(const std::string& message,
                                   const std::shared_ptr<DocumentBroker>& docBroker)
{
    // Only the command word: the rest may carry the user's credentials or clipboard.
    LOG_TRC(getName() << ": forwarding to the kit: "
                      << message.substr(0, message.find_first_of(" \n")));
    return docBroker->forwardToChild(getId(), message);
}

void ClientSession::enqueueSendMessage(const std::shared_ptr<Message>& data)
{
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker)
    {
        LOG_ERR("Check failed. Expected (docBroker && \"Null DocumentBroker instance\").");
        return;
    }
    docBroker->assertCorrectThread();
    // Ends a hold for any message sent directly: the held broadcasts are older and have to leave
    // before it. This happens even if the message is then filtered out as a known tile.
    _broadcastsHeld = false;

    try
    {
        std::unique_ptr<TileDesc> tile;
        if (data->tokens().equals(0, "tile:"))
        {
            tile.reset(new TileDesc(TileDesc::parse(data->firstLine())));
            // A tile is dropped when its wire ID equals the one last recorded for the same tile
            // ID. Wire ID 0 is exempt, so such tiles are always queued.
            const auto held = _oldWireIds.find(tile->generateID());
            if (held != _oldWireIds.end() && tile->getWireId() != 0
                && tile->getWireId() == held->second)
            {
                LOG_INF("WSD filters out a tile with the same wireID: "
                        << tile->serialize("tile:"));
                return;
            }
        }

        LOG_TRC(getName() << " enqueueing client message " << data->id());
        // Only a tile needs the count before: a broadcast reaches every view this way.
        const std::size_t sizeBefore = tile ? _senderQueue.size() : 0;
        // An unchanged size means that the tile replaced a queued message instead of adding one.
        // On overflow the connection is closed and the tile is not recorded as sent.
        const std::size_t sizeAfter = _senderQueue.enqueue(data);
        if (_senderQueue.isOverflowed())
            closeForOverflow();
        else if (tile)
            traceTileBySend(*tile, sizeBefore == sizeAfter);
    }
    catch (const std::exception& exc)
    {
        // A kit's malformed tile must not end the broker's thread.
        LOG_ERR(getName() << ": dropping message " << data->abbr() << ": " << exc.what());
    }
}

void ClientSession::closeForOverflow()
{
    if (_closedForOverflow)
        return;
    // Set once and not cleared here: later messages can find the queue still overflowed, and they
    // must not log and shut down again.
    _closedForOverflow = true;
    LOG_WRN(getName() << ": the client does not read; " << _senderQueue.size()
                      << " messages are queued. Closing its connection.");
    shutdown(true, "client does not read");
}

// Only queues the frame; the bytes leave in writeQueuedMessages. The result is true even when the
// message was dropped, so it says nothing about delivery.
bool ClientSession::sendTextFrame(const char* buffer, int length)
{
    enqueueSendMessage(std::make_shared<Message>(buffer, length, Message::Dir::Out));
    return true;
}

bool ClientSession::sendBinaryFrame(const char* buffer, int length)
{
    // The frame type is not handed over here: writeQueuedMessages picks it by the message's own
    // isBinary().
    enqueueSendMessage(std::make_shared<Message>(buffer, length, Message::Dir::Out));
    return true;
}

void ClientSession::enqueueHeldBroadcast(const std::shared_ptr<Message>& data)
{
    // Behind queued messages it goes with them; the queue also bounds a client that does not
    // read.
    if (_senderQueue.hasItems())
    {
        enqueueSendMessage(data);
        return;
    }
    if (_heldBroadcasts.size() - _heldFront >= MaxHeldBroadcasts)
    {
        // At the limit the held messages move to the sender queue, oldest first and ahead of the
        // new one. The order is kept, and from there the queue's overflow check applies to them.
        for (std::size_t i = _heldFront; i < _heldBroadcasts.size(); ++i)
            enqueueSendMessage(_heldBroadcasts[i]);
        std::vector<std::shared_ptr<Message>>().swap(_heldBroadcasts);
        _heldFront = 0;
        enqueueSendMessage(data);
        return;
    }
    // Only the first broadcast in an empty list starts a hold. If earlier ones are released but
    // not yet written, setting the flag again would hold them back once more.
    if (_heldFront == _heldBroadcasts.size())
        _broadcastsHeld = true;
    _heldBroadcasts.push_back(data);
    if (_heldBroadcasts.size() - _heldFront >= HeldBroadcastsPerWrite)
        _broadcastsHeld = false;
}

bool ClientSession::hasQueuedMessages() const
{
    // Broadcasts on hold do not count, so by themselves they do not ask for a write; once
    // released, they do.
    return _senderQueue.hasItems() || (!_broadcastsHeld && _heldFront < _heldBroadcasts.size());
}

void ClientSession::writeQueuedMessages()
{
    LOG_TRC(getName() << " ClientSession: performing writes.");

    // The frames of one turn leave in one write: with thousands of views each broadcast
    // came to a turn and a write per view and message.
    std::size_t written = 0;
    const auto write = [this, &written](const std::shared_ptr<Message>& item)
    {
        try
        {
            // The calls below name Session explicitly: this class's own sendTextFrame and
            // sendBinaryFrame would put the message back into the queue.
            const std::vector<char>& data = item->data();
            if (item->isBinary())
                Session::sendBinaryFrame(data.data(), static_cast<int>(data.size()));
            else
                Session::sendTextFrame(data.data(), static_cast<int>(data.size()));
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Failed to send message " << item->abbr() << " to " << getName() << ": "
                                              << exc.what());
        }
        // Counted after a failed send too, so messages that fail still use up the turn.
        written += item->size();
    };

    // The held broadcasts are older than everything in the queue.
    if (!_broadcastsHeld || _senderQueue.hasItems())
    {
        // The limit is tested before each message, not against its size, so a turn can exceed
        // WriteTurnBytes by part of its last message.
        while (written < WriteTurnBytes && _heldFront < _heldBroadcasts.size())
        {
            write(_heldBroadcasts[_heldFront]);
            // The slot is emptied at once, as the vector keeps its length until all are written.
            // Moving an index also avoids shifting the rest for each message.
            _heldBroadcasts[_heldFront++].reset();
        }
        if (_heldFront == _heldBroadcasts.size())
        {
            _heldFront = 0;
            _heldBroadcasts.clear();
            // A long hold's room goes back once written.
            if (_heldBroadcasts.capacity() > HeldBroadcastsPerWrite)
                std::vector<std::shared_ptr<Message>>().swap(_heldBroadcasts);
        }
    }

    std::shared_ptr<Message> item;
    // The queue has its turn only when no held broadcast is left, which keeps the order across
    // turns. dequeue() must stay last in the condition: it takes a message out, and one taken
    // before the byte limit was tested would be lost.
    while (written < WriteTurnBytes && _heldFront == _heldBroadcasts.size()
           && _senderQueue.dequeue(item))
    {
        write(item);
        item.reset();
    }

    LOG_TRC(getName() << " ClientSession: performed write.");
}

void ClientSession::traceTileBySend(const TileDesc& tile, bool deduplicated)
{
    const std::string tileID = tile.generateID();
    const auto held = _oldWireIds.find(tileID);
    // A tile already recorded gets its new wire ID wherever it lies; one not yet known is added
    // only if it is inside a non-empty visible area.
    if (held != _oldWireIds.end())
        held->second = tile.getWireId();
    else if (_clientVisibleArea[0] < _clientVisibleArea[2]
             && _clientVisibleArea[1] < _clientVisibleArea[3] && isTileInsideVisibleArea(tile))
        _oldWireIds.emplace(tileID, tile.getWireId());

    // A tile that replaced a queued message adds no entry, so one message to the client is not
    // counted twice.
    if (!deduplicated)
        _tilesOnFly.emplace_back(tileID, std::chrono::steady_clock::now());
}

// A tile sent several times before the client confirms it counts once for each sending.
std::size_t ClientSession::countIdenticalTilesOnFly(const TileDesc& tile) const
{
    const std::string tileID = tile.generateID();
    return std::count_if(_tilesOnFly.begin(), _tilesOnFly.end(),
                         [&tileID](const auto& onFly) { return onFly.first == tileID; });
}

void ClientSession::removeOutdatedTilesOnFly(std::chrono::steady_clock::time_point now)
{
    while (!_tilesOnFly.empty())
    {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
                             now - _tilesOnFly.front().second)
                             .count();
        // Entries are appended in the order of sending, so the first one young enough ends the
        // search. An age of 5000 ms still stays, 5001 ms goes.
        if (age <= 5000)
            break;
        LOG_WRN("Tracker tileID " << _tilesOnFly.front().first
                                  << " was dropped because of time out (" << age
                                  << " ms). Tileprocessed message did not arrive in time.");
        _tilesOnFly.erase(_tilesOnFly.begin());
    }
}

std::array<int, 4> ClientSession::getNormalizedVisibleArea() const
{
    // Works on a copy, so the stored area keeps its negative values. Only the first two numbers
    // are raised: {-100, 50, 900, 700} becomes {0, 50, 900, 700}.
    std::array<int, 4> area = _clientVisibleArea;
    area[0] = std::max(0, area[0]);
    area[1] = std::max(0, area[1]);
    return area;
}

void ClientSession::dumpState(std::ostream& os)
{
    Session::dumpState(os);
    os << "\t\tisReadOnly: " << isReadOnly() << "\n\t\tisDocumentOwner: " << _isDocumentOwner
       << "\n\t\tstate: " << nameOfState(_state) << "\n\t\tkeyEvents: " << _keyEvents
       << "\n\t\tclientSelectedPart: " << _clientSelectedPart
       << "\n\t\ttile size Pixel: " << _tileWidthPixel << 'x' << _tileHeightPixel
       << "\n\t\ttile size Twips: " << _tileWidthTwips << 'x' << _tileHeightTwips
       << "\n\t\tkit ViewId: " << _kitViewId
       << "\n\t\tour URL (un-trusted): " << _serverURL.endpointUrl(std::string())
       << "\n\t\tisTextDocument: " << _isTextDocument
       << "\n\t\tclip sockets: " << _clipSockets.size();

    if (_protocol)
    {
        uint64_t sent = 0;
        uint64_t recv = 0;
        getIOStats(sent, recv);
        os << "\n\t\tsent/keystroke: " << static_cast<double>(sent) / _keyEvents << "bytes";
    }
    // Slots before _heldFront are already written and not counted: 10 entries with _heldFront at 4
    // show as 6.
    os << '\n'
       << "\t\theld broadcasts: " << (_heldBroadcasts.size() - _heldFront)
       << (_broadcastsHeld ? " (held)" : "");
    _senderQueue.dumpState(os);
}
