// The WebSocket protocol (RFC 6455 framing) over one stream socket: the server side of the
// opening handshake, frames in and out, pings, and the closing handshake. Used on the thread of
// the poll that owns the socket; only the shutting-down flag is read from elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "InputBudget.hpp"
#include "ProtocolHandler.hpp"
#include "StreamSocket.hpp"
#include "Utf8.hpp"
#include "WebSocketFrame.hpp"

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: the poll thread of its socket; _shuttingDown is atomic.
class WebSocketHandler : public ProtocolHandlerInterface
{
public:
    enum class StatusCodes : uint16_t
    {
        NORMAL_CLOSE = 1000,
        ENDPOINT_GOING_AWAY = 1001,
        PROTOCOL_ERROR = 1002,
        INVALID_PAYLOAD = 1007,
        MESSAGE_TOO_BIG = 1009
    };

    static const int32_t PingFrequencyMicroS;
    static const int32_t InitialPingDelayMicroS;
    /// Largest message, fragments together, unless a handler sets its own; a bigger one
    /// closes the connection with 1009.
    static uint64_t MaxMessageSize;

    /// A handler whose socket arrives later through onConnect.
    WebSocketHandler(bool isClient, bool isMasking);
    /// The server side of an accepted upgrade request: answers it at once.
    WebSocketHandler(const std::weak_ptr<StreamSocket>& socket,
                     const Poco::Net::HTTPRequest& request);
    ~WebSocketHandler() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;

    /// Answers the upgrade request and switches the socket to WebSocket mode.
    void upgradeToWebSocket(const Poco::Net::HTTPRequest& request);

    /// Decodes the frames that are there; what they took is cut off the input once.
    void handleIncomingMessage(SocketDisposition& disposition) override;
    /// Decodes at most one frame, after those this call of handleIncomingMessage decoded;
    /// false when there is none complete.
    bool handleTCPStream(const std::shared_ptr<StreamSocket>& socket);
    /// A complete message.
    virtual void handleMessage(const std::vector<char>& data);

    /// Encodes one frame; returns the bytes queued, 0 when closed, -1 when nothing to send.
    int sendMessage(const char* data, std::size_t len, WSOpCode code, bool flush) const;
    int sendTextMessage(const char* data, std::size_t len, bool flush = false) const override
    {
        return sendMessage(data, len, WSOpCode::Text, flush);
    }
    int sendBinaryMessage(const char* data, std::size_t len, bool flush = false) const override
    {
        return sendMessage(data, len, WSOpCode::Binary, flush);
    }

    /// A pong replaces one of ours that is still wholly unsent: the newest ping is answered.
    void sendPingOrPong(Socket::TimePoint now, const char* data, std::size_t len, WSOpCode code,
                        const std::shared_ptr<StreamSocket>& socket);

    /// Sends our close frame; the connection stays open for the peer's answer.
    void sendCloseFrame(StatusCodes statusCode, const std::string& statusMessage);
    /// Sends our close frame unless sent already, then closes the connection.
    void shutdown(StatusCodes statusCode, const std::string& statusMessage);
    void shutdown(bool goingAway = false, const std::string& statusMessage = std::string()) override;

    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
    void checkTimeout(Socket::TimePoint now) override;
    void performWrites() override;
    void onDisconnect() override;

    void enableProcessInput(bool enable = true) override;
    bool processInputEnabled() const override;

    void getIOStats(uint64_t& sent, uint64_t& recv) override;
    void dumpState(std::ostream& os) override;

    int getPingLatencyMicroS() const { return _pingTimeUs; }

    /// This connection's largest message (MaxMessageSize until set).
    void setMaxMessageSize(uint64_t bytes) { _maxMessageSize = bytes; }
    uint64_t getMaxMessageSize() const { return _maxMessageSize; }
    /// Counts what this connection buffers for an unfinished message (the socket's input and
    /// the fragments so far) against the budget; a message that would pass it closes the
    /// connection with 1009. Reading stops at what the budget leaves.
    void setInputBudget(std::shared_ptr<InputBudget> budget) { _inputBudget = std::move(budget); }
    /// Text frames both ways are UTF-8 (a browser's connection): a text message that is not
    /// closes the connection with 1007, and invalid bytes of ours are sent repaired.
    void setTextIsUtf8(bool enable = true) { _textIsUtf8 = enable; }

    /// The "Sec-WebSocket-Key" of our upgrade request: the server's answer must match it.
    void setClientKey(const std::string& key) { _clientKey = key; }
    bool isShuttingDown() const { return _shuttingDown; }

protected:
    /// The server's answer to our upgrade request (client side).
    virtual void handleClientUpgrade(const std::shared_ptr<StreamSocket>& socket);

    std::weak_ptr<StreamSocket> getSocket() const { return _socket; }
    /// The socket's own check (see Socket::assertCorrectThread); nothing without a socket.
    void assertSocketThread() const;

private:
    bool handleControlFrame(const std::shared_ptr<StreamSocket>& socket,
                            const WebSocketFrame::Header& header, const char* frame);
    /// Takes the decoded frames off the front of the input buffer.
    void consumeInput(StreamSocket& socket);
    /// Brings what the budget holds for us to what is buffered; false when refused (closed).
    bool holdBufferedInput(const std::shared_ptr<StreamSocket>& socket);
    /// Gives the budget back all we took.
    void releaseBufferedInput();
    void queuePong(const std::shared_ptr<StreamSocket>& socket, const char* data,
                   std::size_t len);
    void protocolError(const std::shared_ptr<StreamSocket>& socket, const char* message);
    /// Checks the newest bytes of a text message; false when it is not UTF-8 (closed).
    bool checkText(const std::shared_ptr<StreamSocket>& socket, const char* data,
                   std::size_t len, bool fin);
    /// The frame would take the message past the largest: logged, then closed.
    void messageTooBig(const std::shared_ptr<StreamSocket>& socket, uint64_t payloadLength);
    void appendFrame(std::vector<char>& out, WSOpCode code, const char* data,
                     std::size_t len) const;

    std::weak_ptr<StreamSocket> _socket;
    Socket::TimePoint _lastPingSentTime;
    int _pingTimeUs;
    bool _isMasking;
    bool _inFragmentBlock;
    std::vector<char> _wsPayload;
    uint64_t _maxMessageSize;
    std::shared_ptr<InputBudget> _inputBudget;
    bool _textIsUtf8;
    /// The message being received is text, checked by _utf8 as its fragments come.
    bool _textMessage;
    Utf8::Validator _utf8;
    /// Bytes taken from _inputBudget.
    uint64_t _heldInput;
    std::atomic<bool> _shuttingDown;
    bool _isClient;
    std::string _clientKey;
    /// Bytes at the front of the socket's input buffer that frames decoded in this call took.
    std::size_t _inputConsumed;
    /// Where our last pong starts in the socket's output stream (bytes sent and queued before
    /// it), and its size; 0 when none can still be replaced.
    uint64_t _pongStart;
    std::size_t _pongSize;
};
