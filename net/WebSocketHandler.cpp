/*
 * Speaks the WebSocket protocol over a StreamSocket, as server or as client: first the upgrade
 * handshake, then frames in both directions. handleIncomingMessage calls handleTCPStream until no
 * whole frame is left; data frames gather in _wsPayload until the final one passes the message to
 * handleMessage, while control frames are handled at once. During that loop decoded bytes are
 * merely counted in _inputConsumed, and they are erased after it. Outgoing frames wait in the
 * socket's output buffer or are sent directly. A frame that breaks the rules ends in shutdown,
 * which resets the state these steps share.
 */
#include "WebSocketHandler.hpp"

#include "HexUtil.hpp"

#include <iomanip>
#include <poll.h>
#include <sstream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include "HttpParser.hpp"
#include "Log.hpp"
#include "RandomUtil.hpp"
#include "SecretMask.hpp"
#include "SocketDisposition.hpp"
#include "Unit.hpp"

// This is an interval, not a rate: checkTimeout sends a ping once at least 18 seconds have passed
// since _lastPingSentTime.
const int32_t WebSocketHandler::PingFrequencyMicroS = 18 * 1000 * 1000;
const int32_t WebSocketHandler::InitialPingDelayMicroS = 25 * 1000;
// The constructors copy this 256 MiB limit into _maxMessageSize, so a new value reaches handlers
// built after the change.
uint64_t WebSocketHandler::MaxMessageSize = uint64_t(256) * 1024 * 1024;

namespace
{
constexpr std::size_t MaxControlPayload = 125;

/// The handshake's accept value as Poco computes it.
// Thread: any; stateless.
struct AcceptKey : public Poco::Net::WebSocket
{
    // computeAccept is a protected static member of Poco's WebSocket, so deriving is what makes it
    // callable; no object is needed.
    static std::string compute(const std::string& key) { return computeAccept(key); }
};

// Negative when to lies before from.
int64_t microsBetween(Socket::TimePoint from, Socket::TimePoint to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

} // namespace

// Starts without a socket: until onConnect supplies one, sendMessage returns -1 and
// handleIncomingMessage just logs an error.
WebSocketHandler::WebSocketHandler(bool isClient, bool isMasking)
    : _lastPingSentTime(std::chrono::steady_clock::now())
    , _pingTimeUs(0)
    , _isMasking(isMasking)
    , _inFragmentBlock(false)
    , _maxMessageSize(MaxMessageSize)
    , _textIsUtf8(false)
    , _textMessage(false)
    , _heldInput(0)
    , _shuttingDown(false)
    , _isClient(isClient)
    , _inputConsumed(0)
    , _pongStart(0)
    , _pongSize(0)
{
}

// Performs the upgrade at once, so the socket must still be alive; otherwise upgradeToWebSocket
// throws and no handler comes into being.
WebSocketHandler::WebSocketHandler(const std::weak_ptr<StreamSocket>& socket,
                                   const Poco::Net::HTTPRequest& request)
    : _socket(socket)
    , _lastPingSentTime(std::chrono::steady_clock::now() -
                        std::chrono::microseconds(PingFrequencyMicroS) -
                        std::chrono::microseconds(InitialPingDelayMicroS))
    , _pingTimeUs(0)
    , _isMasking(false)
    , _inFragmentBlock(false)
    , _maxMessageSize(MaxMessageSize)
    , _textIsUtf8(false)
    , _textMessage(false)
    , _heldInput(0)
    , _shuttingDown(false)
    , _isClient(false)
    , _inputConsumed(0)
    , _pongStart(0)
    , _pongSize(0)
{
    upgradeToWebSocket(request);
}

WebSocketHandler::~WebSocketHandler() { releaseBufferedInput(); }

void WebSocketHandler::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    _socket = socket;
    LOG_TRC('#' << socket->getFD() << " Connected to WS Handler " << this);
}

void WebSocketHandler::upgradeToWebSocket(const Poco::Net::HTTPRequest& request)
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
        throw std::runtime_error("Invalid socket while upgrading to WebSocket. Request: " +
                                 request.getURI());

    // A missing version header counts as 13, but one that is not a number makes NumberParser throw
    // before any answer is sent.
    const int version = Poco::NumberParser::parse(request.get("Sec-WebSocket-Version", "13"));
    const std::string key = request.get("Sec-WebSocket-Key", "");
    const std::string protocol = request.get("Sec-WebSocket-Protocol", "chat");
    LOG_INF('#' << socket->getFD() << ": WebSocket version: " << version << ", key: [" << key
                << "], protocol: [" << protocol << "].");

    std::ostringstream oss;
    oss << "HTTP/1.1 101 Switching Protocols\r\n"
        << "Upgrade: websocket\r\n"
        << "Connection: Upgrade\r\n"
        << "Sec-WebSocket-Accept: " << AcceptKey::compute(key) << "\r\n"
        << "\r\n";
    socket->send(oss.str(), true);

    socket->setWebSocket();
    // The ping interval counts from the handshake, so the first ping falls due 18 seconds after
    // it.
    _lastPingSentTime = std::chrono::steady_clock::now();
}

void WebSocketHandler::handleIncomingMessage(SocketDisposition&)
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
    {
        LOG_ERR("No socket associated with WebSocketHandler " << this);
        return;
    }
    socket->assertCorrectThread();

    // Until the server's 101 answer is accepted, the input is HTTP text and must not reach the
    // frame decoder.
    if (_isClient && !socket->isWebSocket())
    {
        handleClientUpgrade(socket);
        return;
    }

    // Output that the peer does not take stops the input that would make more of it.
    while (socket->processInputEnabled() && !socket->isOutputCongested()
           && handleTCPStream(socket))
    {
    }
    // Erasing once for the whole batch avoids moving the rest of the buffer after every frame. It
    // has to precede holdBufferedInput, which would otherwise charge bytes that are already
    // decoded.
    consumeInput(*socket);
    holdBufferedInput(socket);
}

// Charges the budget with the change since the last call, not with the total: with 1000 bytes held
// before, 400 now gives 600 back, and 1500 now takes 500 more. If take fails, _heldInput keeps its
// old value, so that shutdown gives back exactly what was taken. The result is false when the
// connection was shut down.
bool WebSocketHandler::holdBufferedInput(const std::shared_ptr<StreamSocket>& socket)
{
    if (!_inputBudget)
        return true;
    const uint64_t held = socket->getInBuffer().size() + _wsPayload.size();
    if (held < _heldInput)
        _inputBudget->give(_heldInput - held);
    else if (held > _heldInput && !_inputBudget->take(held - _heldInput))
    {
        LOG_WRN('#' << socket->getFD() << ": An unfinished message of " << held
                    << " bytes would pass the cap of buffered input; closing.");
        shutdown(StatusCodes::MESSAGE_TOO_BIG, std::string());
        socket->setInputLimit(0);
        return false;
    }
    _heldInput = held;
    // At least one read more, so that a connection waiting at a full cap learns it.
    socket->setInputLimit(socket->getInBuffer().size()
                          + std::max<uint64_t>(_inputBudget->room(), 1));
    return true;
}

void WebSocketHandler::releaseBufferedInput()
{
    if (_inputBudget && _heldInput)
        _inputBudget->give(_heldInput);
    // Zeroing the count makes a second call do nothing, which matters because both shutdown and
    // the destructor come here.
    _heldInput = 0;
}

void WebSocketHandler::consumeInput(StreamSocket& socket)
{
    std::vector<char>& in = socket.getInBuffer();
    // The buffer may have been emptied since the bytes were counted; without the clamp the erase
    // could run past its end.
    const std::size_t consumed = std::min(_inputConsumed, in.size());
    in.erase(in.begin(), in.begin() + consumed);
    _inputConsumed = 0;
}

// The message goes to the log, while the peer gets just the status code. shutdown clears the input
// buffer, so callers must return without using pointers into it.
void WebSocketHandler::protocolError(const std::shared_ptr<StreamSocket>& socket,
                                     const char* message)
{
    LOG_ERR('#' << socket->getFD() << ": " << message);
    shutdown(StatusCodes::PROTOCOL_ERROR, std::string());
}

// _utf8 carries its state across fragments, so a character may be split between frames: 0xC3 at
// the end of one and 0xA9 at the start of the next pass. With fin set, the text must also end on a
// whole character. On false the connection is already shut down.
bool WebSocketHandler::checkText(const std::shared_ptr<StreamSocket>& socket, const char* data,
                                 std::size_t len, bool fin)
{
    if (_utf8.feed(data, len) && (!fin || _utf8.complete()))
        return true;
    LOG_ERR('#' << socket->getFD() << ": A text message is not valid UTF-8.");
    shutdown(StatusCodes::INVALID_PAYLOAD, std::string());
    return false;
}

void WebSocketHandler::messageTooBig(const std::shared_ptr<StreamSocket>& socket,
                                     uint64_t payloadLength)
{
    // Both sizes are logged because fragments that fit one by one can pass the limit together.
    LOG_ERR('#' << socket->getFD() << ": Message of " << _wsPayload.size() << " + "
                << payloadLength << " bytes exceeds the limit of " << _maxMessageSize
                << " bytes.");
    shutdown(StatusCodes::MESSAGE_TOO_BIG, std::string());
}

// Handles at most one frame. False means that no whole frame is waiting; true means try again.
// Errors return true as well: shutdown has emptied the input by then, so the next call finds fewer
// than 2 bytes and ends the loop.
bool WebSocketHandler::handleTCPStream(const std::shared_ptr<StreamSocket>& socket)
{
    socket->assertCorrectThread();
    std::vector<char>& in = socket->getInBuffer();
    // Whatever emptied the buffer meanwhile (a shutdown) took the decoded frames with it.
    _inputConsumed = std::min(_inputConsumed, in.size());
    char* frame = in.data() + _inputConsumed;
    const std::size_t available = in.size() - _inputConsumed;
    if (available < 2)
        return false;

    // Room left for this message; control frames are bounded on their own.
    const uint64_t room
        = _maxMessageSize - std::min<uint64_t>(_wsPayload.size(), _maxMessageSize);
    WebSocketFrame::Header header;
    // The floor of 125 lets a ping through while a message is almost full: with a limit of 1000
    // and 950 bytes gathered, room is 50, yet decode still accepts a control frame of 125 bytes.
    const WebSocketFrame::Status status = WebSocketFrame::decode(
        frame, available, std::max<uint64_t>(room, MaxControlPayload), header);

    if (status == WebSocketFrame::Status::TooBig)
    {
        // decode sets fin, opcode and payloadLength before it can report TooBig, so these may be
        // read here, but not mask or headerSize.
        if (header.isControl())
        {
            protocolError(socket, header.fin
                                      ? "The payload length of a control frame must not exceed 125 bytes."
                                      : "A control frame cannot be fragmented.");
            return true;
        }
        messageTooBig(socket, header.payloadLength);
        return true;
    }
    if (status == WebSocketFrame::Status::Incomplete)
        return false;

    if (_isClient && header.masked)
    {
        protocolError(socket, "Servers should not send masked frames. Only clients.");
        return true;
    }

    // Comes before the fragment checks, because a control frame may arrive between two fragments
    // and must not be taken for a part of the message.
    if (header.isControl())
        return handleControlFrame(socket, header, frame);

    // Control opcodes are gone by now, so this refuses 3 to 7.
    if (header.opcode > static_cast<unsigned char>(WSOpCode::Binary))
    {
        protocolError(socket, "Received a reserved data opcode.");
        return true;
    }
    if (_inFragmentBlock && header.opcode != static_cast<unsigned char>(WSOpCode::Continuation))
    {
        protocolError(socket, "A fragment that is not the first fragment of a message must have "
                              "the opcode equal to 0.");
        return true;
    }
    if (!_inFragmentBlock && header.opcode == static_cast<unsigned char>(WSOpCode::Continuation))
    {
        protocolError(socket, "An unfragmented message or the first fragment of a fragmented "
                              "message must have the opcode different than 0.");
        return true;
    }
    // Catches data frames that passed decode only through its floor of 125, such as 80 bytes when
    // there is room for 50.
    if (header.payloadLength > room)
    {
        messageTooBig(socket, header.payloadLength);
        return true;
    }

    if (!_inFragmentBlock)
    {
        // Decided on the first frame and remembered, since continuation frames carry opcode 0 and
        // no longer tell text from binary.
        _textMessage = _textIsUtf8 && header.opcode == static_cast<unsigned char>(WSOpCode::Text);
        _utf8.reset();
    }
    // Marks where this frame's bytes begin, so that checkText feeds _utf8 the new bytes and not
    // the earlier fragments again.
    const std::size_t before = _wsPayload.size();
    // The frame is taken off the input next, so its bytes are unmasked where they are.
    const char* payload = WebSocketFrame::unmaskPayload(header, frame);
    _wsPayload.insert(_wsPayload.end(), payload, payload + header.payloadLength);
    // Counted before the steps that can return, because the payload is now unmasked in place and
    // must not be decoded a second time.
    _inputConsumed += header.headerSize + header.payloadLength;
    if (_textMessage
        && !checkText(socket, _wsPayload.data() + before, _wsPayload.size() - before, header.fin))
        return true;

    if (!header.fin)
    {
        _inFragmentBlock = true;
        return true;
    }

    // A handler that throws does not end the connection: the error is logged and the message
    // counts as handled.
    try
    {
        handleMessage(_wsPayload);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR('#' << socket->getFD() << ": Error during handleMessage: " << exc.what());
    }
    catch (...)
    {
        LOG_ERR('#' << socket->getFD() << ": Error during handleMessage.");
    }
    // Runs after a failed handler too; otherwise the next message would be refused as a wrong
    // fragment or appended to this one.
    _inFragmentBlock = false;
    _wsPayload.clear();
    return true;
}

bool WebSocketHandler::handleControlFrame(const std::shared_ptr<StreamSocket>& socket,
                                          const WebSocketFrame::Header& header, const char* frame)
{
    std::vector<char> payload;
    // Copied out because frame points into the input buffer, which shutdown clears.
    WebSocketFrame::appendPayload(header, frame, payload);
    _inputConsumed += header.headerSize + header.payloadLength;

    if (!header.fin)
    {
        protocolError(socket, "A control frame cannot be fragmented.");
        return true;
    }
    // decode allows the larger of room and 125, so a ping of 200 bytes can be Complete and is
    // refused here.
    if (payload.size() > MaxControlPayload)
    {
        protocolError(socket, "The payload length of a control frame must not exceed 125 bytes.");
        return true;
    }

    const Socket::TimePoint now = std::chrono::steady_clock::now();
    switch (static_cast<WSOpCode>(header.opcode))
    {
        case WSOpCode::Ping:
            if (!_isClient)
                LOG_ERR('#' << socket->getFD() << ": Clients should not send pings, only servers");
            // Taken before sendPingOrPong moves _lastPingSentTime. As a pong moves it too, the
            // figure here is the time since our last ping or pong, not a round trip.
            _pingTimeUs = static_cast<int>(microsBetween(_lastPingSentTime, now));
            sendPingOrPong(now, payload.data(), payload.size(), WSOpCode::Pong, socket);
            break;
        case WSOpCode::Pong:
            if (_isClient)
                LOG_WRN('#' << socket->getFD() << ": Servers should not send pongs, only clients");
            _pingTimeUs = static_cast<int>(microsBetween(_lastPingSentTime, now));
            LOG_TRC('#' << socket->getFD() << ": Pong received: " << _pingTimeUs
                        << " microseconds");
            break;
        case WSOpCode::Close:
        {
            StatusCodes code = StatusCodes::NORMAL_CLOSE;
            std::string reason;
            // The first two bytes hold the code, high byte first: 0x03 0xE8 is 1000. The 0xff
            // masks undo sign extension where char is signed. A shorter payload counts as
            // NORMAL_CLOSE. shutdown then sends the code and reason back, unless our own Close
            // went out first.
            if (!_shuttingDown && payload.size() >= 2)
            {
                code = static_cast<StatusCodes>(
                    ((static_cast<unsigned>(payload[0]) & 0xff) << 8) |
                    (static_cast<unsigned>(payload[1]) & 0xff));
                reason.assign(payload.begin() + 2, payload.end());
            }
            shutdown(code, reason);
            break;
        }
        default:
            protocolError(socket, "Received unknown control code");
            break;
    }
    return true;
}

// Without a _msgHandler the message is dropped.
void WebSocketHandler::handleMessage(const std::vector<char>& data)
{
    if (_msgHandler)
        _msgHandler->handleMessage(data);
}

void WebSocketHandler::appendFrame(std::vector<char>& out, WSOpCode code, const char* data,
                                   std::size_t len) const
{
    if (!_isMasking)
    {
        WebSocketFrame::encode(out, static_cast<unsigned char>(code), data, len);
        return;
    }

    // A fresh key for every frame, so that what we send cannot be predicted on the wire.
    const unsigned key = Util::rng::getNext();
    const unsigned char mask[4] = { static_cast<unsigned char>(key >> 24),
                                    static_cast<unsigned char>(key >> 16),
                                    static_cast<unsigned char>(key >> 8),
                                    static_cast<unsigned char>(key) };
    WebSocketFrame::encode(out, static_cast<unsigned char>(code), data, len, mask);
}

// Returns the frame's size with its header, so 300 bytes sent unmasked give 304. A closed socket
// gives 0; a missing socket or empty data gives -1. When the UnitBase hook takes the message over,
// its own value is returned instead.
int WebSocketHandler::sendMessage(const char* data, std::size_t len, WSOpCode code,
                                  bool flush) const
{
    int unitReturn = -1;
    if (UnitBase::Global && UnitBase::Global->filterSendMessage(data, len, code, flush, unitReturn))
        return unitReturn;

    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket || !data || len == 0)
        return -1;
    if (socket->isClosed())
        return 0;
    if (code == WSOpCode::Text && _textIsUtf8 && !Utf8::isValid(data, len))
    {
        // The nested call runs every check again, so the hook is asked a second time, now with the
        // repaired text.
        const std::string valid = Utf8::repaired(data, len);
        return sendMessage(valid.data(), valid.size(), code, flush);
    }

    socket->assertCorrectThread();
    // Masked frames cannot take this path: masking changes the bytes, and the caller's data must
    // stay as it is, so they are encoded in the output buffer.
    if (flush && !_isMasking)
    {
        // The payload goes to the kernel from where it is, not through the output buffer.
        char head[WebSocketFrame::MaxUnmaskedHeaderSize];
        const std::size_t headSize
            = WebSocketFrame::encodeHeader(head, static_cast<unsigned char>(code), len);
        socket->sendHeadAndBody(head, headSize, data, len);
        return static_cast<int>(headSize + len);
    }
    std::vector<char>& out = socket->getOutBuffer();
    const std::size_t before = out.size();
    appendFrame(out, code, data, len);
    const int queued = static_cast<int>(out.size() - before);

    if (flush)
        socket->writeOutgoingData();
    return queued;
}

void WebSocketHandler::sendPingOrPong(Socket::TimePoint now, const char* data, std::size_t len,
                                      WSOpCode code, const std::shared_ptr<StreamSocket>& socket)
{
    if (!socket->isWebSocket())
        LOG_WRN("Attempted ping on non-upgraded websocket! #" << socket->getFD());
    else if (code == WSOpCode::Pong)
        queuePong(socket, data, len);
    else
        sendMessage(data, len, code, false);
    // Moved even if nothing was sent, so a socket that is not upgraded is tried again after a full
    // interval and not at every checkTimeout.
    _lastPingSentTime = now;
}

// Keeps at most one tracked pong waiting: a newer ping replaces the answer to an older one, so a
// peer that pings without reading does not pile up output.
void WebSocketHandler::queuePong(const std::shared_ptr<StreamSocket>& socket, const char* data,
                                 std::size_t len)
{
    // An empty ping gets no pong, and leaves one that is queued alone.
    if (!data || len == 0)
        return;

    std::vector<char>& out = socket->getOutBuffer();
    const uint64_t sent = socket->bytesSent();
    // _pongStart is a position in the whole sent stream, so it stays right while the buffer
    // drains. If it is 1040 and 1030 bytes are sent, the pong lies at index 10; once more than
    // 1040 are sent, part of it has left and it must stay untouched. The first byte, 0x8A for a
    // final pong, is checked as well.
    const bool queued = _pongSize && _pongStart >= sent && _pongStart - sent + _pongSize <= out.size()
                        && static_cast<unsigned char>(out[_pongStart - sent])
                               == (0x80 | static_cast<unsigned char>(WSOpCode::Pong));
    if (queued)
    {
        const std::size_t at = static_cast<std::size_t>(_pongStart - sent);
        std::vector<char> pong;
        appendFrame(pong, WSOpCode::Pong, data, len);
        // The same size: written over the old one where it is (a test hook sees every send).
        if (pong.size() == _pongSize && !UnitBase::Global)
        {
            std::copy(pong.begin(), pong.end(), out.begin() + at);
            return;
        }
        out.erase(out.begin() + at, out.begin() + at + _pongSize);
    }

    // Cleared first, so that a send that queues nothing leaves no mark on other bytes. The size
    // test is needed because the hook can return a positive value without adding to the buffer.
    _pongSize = 0;
    const std::size_t before = out.size();
    if (sendMessage(data, len, WSOpCode::Pong, false) > 0 && out.size() > before)
    {
        _pongStart = sent + before;
        _pongSize = out.size() - before;
    }
}

void WebSocketHandler::sendCloseFrame(StatusCodes statusCode, const std::string& statusMessage)
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
    {
        LOG_ERR("No socket associated with WebSocketHandler " << this);
        return;
    }
    socket->assertCorrectThread();

    // Tells shutdown that a Close has been sent, so the peer's answering Close does not cause a
    // second one.
    _shuttingDown = true;

    const auto code = static_cast<uint16_t>(statusCode);
    std::vector<char> payload;
    // The code takes two of the 125 bytes, high byte first, which leaves 123 for the reason.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xff));
    // A close reason is UTF-8, bounded like every control payload and cut between characters.
    const std::string reason = Utf8::cut(Utf8::repaired(statusMessage), MaxControlPayload - 2);
    payload.insert(payload.end(), reason.begin(), reason.end());

    if (!socket->isClosed())
    {
        // Appended behind whatever is queued, so earlier messages keep their place before the
        // Close.
        appendFrame(socket->getOutBuffer(), WSOpCode::Close, payload.data(), payload.size());
        socket->writeOutgoingData();
    }
}

// The Close frame has to go out before closeConnection. After that all input state is dropped
// together, so nothing of a half-received message can leak into later decoding.
void WebSocketHandler::shutdown(StatusCodes statusCode, const std::string& statusMessage)
{
    if (!_shuttingDown)
        sendCloseFrame(statusCode, statusMessage);

    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (socket)
    {
        socket->closeConnection();
        socket->getInBuffer().clear();
    }
    _inputConsumed = 0;
    _wsPayload.clear();
    // The buffers counted in _heldInput are empty now, so their share of the budget goes back at
    // once and does not wait for the destructor.
    releaseBufferedInput();
    _inFragmentBlock = false;
    _textMessage = false;
    _shuttingDown = false;
}

void WebSocketHandler::shutdown(bool goingAway, const std::string& statusMessage)
{
    shutdown(goingAway ? StatusCodes::ENDPOINT_GOING_AWAY : StatusCodes::NORMAL_CLOSE,
             statusMessage);
}

int WebSocketHandler::getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS)
{
    if (!_isClient)
    {
        // Shortens the caller's timeout but never lengthens it: 5 seconds after the last ping, 13
        // remain. An overdue ping gives zero or less. Clients skip this because checkTimeout sends
        // pings for servers only.
        const int64_t left = PingFrequencyMicroS - microsBetween(_lastPingSentTime, now);
        if (left < timeoutMaxMicroS)
            timeoutMaxMicroS = left;
    }
    // POLLOUT is asked for just while messages wait; a writable socket would otherwise wake the
    // poll again and again.
    return _msgHandler && _msgHandler->hasQueuedMessages() ? POLLIN | POLLOUT : POLLIN;
}

void WebSocketHandler::checkTimeout(Socket::TimePoint now)
{
    assertSocketThread();
    if (_isClient)
        return;
    if (microsBetween(_lastPingSentTime, now) < PingFrequencyMicroS)
        return;

    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (socket)
    {
        // One byte is needed because sendMessage refuses an empty payload, and queuePong on the
        // other end would not answer an empty ping.
        static const char zero = '\0';
        sendPingOrPong(now, &zero, 1, WSOpCode::Ping, socket);
    }
}

void WebSocketHandler::performWrites()
{
    assertSocketThread();
    if (_msgHandler)
        _msgHandler->writeQueuedMessages();
}

void WebSocketHandler::onDisconnect()
{
    assertSocketThread();
    if (_msgHandler)
        _msgHandler->onDisconnect();
}

void WebSocketHandler::enableProcessInput(bool enable)
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (socket)
        socket->enableProcessInput(enable);
}

bool WebSocketHandler::processInputEnabled() const
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    // A socket that is gone counts as disabled.
    return socket && socket->processInputEnabled();
}

void WebSocketHandler::assertSocketThread() const
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (socket)
        socket->assertCorrectThread();
}

void WebSocketHandler::getIOStats(uint64_t& sent, uint64_t& recv)
{
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    // Both values are set even without a socket, so callers need not initialise them.
    sent = socket ? socket->bytesSent() : 0;
    recv = socket ? socket->bytesRecvd() : 0;
}

void WebSocketHandler::dumpState(std::ostream& os)
{
    // Dividing by 1000. keeps the fraction: 2500 microseconds print as 2.5 ms.
    os << (_shuttingDown ? "shutd " : "alive ") << std::setw(5) << _pingTimeUs / 1000.
       << "ms ";
    if (!_wsPayload.empty())
        Util::dumpHex(os, "\t\tws queued payload:\n", "\t\t", Util::hideSecretsInBytes(_wsPayload),
                      true, 32);
    os << '\n';
    if (_msgHandler)
        _msgHandler->dumpState(os);
}

// Either waits for more bytes, switches the socket to WebSocket, or shuts it down. Refusal uses
// the socket's own shutdown, since before the upgrade there is no WebSocket to carry a Close
// frame.
void WebSocketHandler::handleClientUpgrade(const std::shared_ptr<StreamSocket>& socket)
{
    socket->assertCorrectThread();
    std::vector<char>& in = socket->getInBuffer();
    LOG_TRC("Incoming client websocket upgrade response: " << std::string(in.data(), in.size()));

    // Judge the answer only once its head is complete; it may come in pieces.
    std::size_t responseSize = HttpParser::findHeaderEnd(in.data(), in.size());
    if (responseSize == std::string::npos)
    {
        if (in.size() <= StreamSocket::MaxHttpHeaderSize)
            return;
        // Zero marks a head that is too long: the test on responseSize below then fails before
        // anything is parsed.
        responseSize = 0;
    }
    // Over the limit whether it arrived in one read or in several.
    else if (responseSize > StreamSocket::MaxHttpHeaderSize)
        responseSize = 0;

    // Starts as false, so an exception while parsing ends as a refusal.
    bool accepted = false;
    try
    {
        Poco::Net::HTTPResponse response;
        accepted = responseSize != 0 && HttpParser::readHead(in.data(), responseSize, response) &&
                   HttpParser::statusCode(in.data(), responseSize) ==
                       Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS &&
                   response.has("Upgrade") &&
                   Poco::icompare(response.get("Upgrade"), "websocket") == 0;
        // The expected value is derived from the key we sent, so an answer made for another
        // request does not match. With an empty _clientKey this step is skipped.
        if (accepted && !_clientKey.empty() &&
            response.get("Sec-WebSocket-Accept", "") != AcceptKey::compute(_clientKey))
        {
            LOG_ERR("Sec-WebSocket-Accept does not answer our key.");
            accepted = false;
        }
    }
    catch (const Poco::Exception& exc)
    {
        LOG_DBG("handleClientUpgrade exception caught: " << exc.displayText());
    }
    catch (...)
    {
        LOG_DBG("handleClientUpgrade exception caught.");
    }

    if (!accepted)
    {
        LOG_ERR("Bad websocker server response.");
        socket->shutdown();
        return;
    }

    LOG_TRC("Accepted incoming websocket response");
    socket->setWebSocket();
    _lastPingSentTime = std::chrono::steady_clock::now();
    // Only the head is removed: frames that arrived right behind it stay in the buffer for
    // handleTCPStream.
    socket->eraseFirstInputBytes(responseSize);
}
