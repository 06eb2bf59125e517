// A connected non-blocking byte stream with input and output buffers, driving one protocol
// handler; also reads HTTP requests straight out of its input buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ProtocolHandler.hpp"
#include "Socket.hpp"

namespace Poco
{
class MemoryInputStream;
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

// Thread: its owner (see Socket); _inputProcessingEnabled is atomic.
class StreamSocket : public Socket, public std::enable_shared_from_this<StreamSocket>
{
public:
    enum class ReadType
    {
        ReadPlain,
        ReadExpectDescriptor
    };

    /// Where a parsed request ends in the input buffer.
    // Thread: any; a value.
    struct MessageMap
    {
        uint64_t _headerSize = 0;
        uint64_t _messageSize = 0;
        std::vector<std::pair<uint64_t, uint64_t>> _spans;
    };

    static constexpr int ReadBufferSize = 16384;

    /// Largest request head (answered with 431 and closed when exceeded).
    static uint64_t MaxHttpHeaderSize;
    /// Largest request body (answered with 413 and closed when exceeded).
    static uint64_t MaxHttpBodySize;

    StreamSocket(int fd, bool isClient, std::shared_ptr<ProtocolHandlerInterface> socketHandler,
                 ReadType readType = ReadType::ReadPlain);
    ~StreamSocket() override;

    /// Makes the socket and attaches the handler (its onConnect).
    template <typename TSocket = StreamSocket>
    static std::shared_ptr<TSocket> create(int fd, bool isClient,
                                           std::shared_ptr<ProtocolHandlerInterface> handler,
                                           ReadType readType = ReadType::ReadPlain)
    {
        std::shared_ptr<ProtocolHandlerInterface> attach = handler;
        auto socket = std::make_shared<TSocket>(fd, isClient, std::move(handler), readType);
        attach->onConnect(socket);
        return socket;
    }

    /// Replaces the protocol handler; the caller then calls the new handler's onConnect.
    void setHandler(std::shared_ptr<ProtocolHandlerInterface> handler);
    const std::shared_ptr<ProtocolHandlerInterface>& getHandler() const { return _socketHandler; }

    /// Queues bytes, and writes at once when asked to flush.
    void send(const char* data, int64_t len, bool flush = true);
    void send(const std::string& data, bool flush = true)
    {
        send(data.data(), static_cast<int64_t>(data.size()), flush);
    }
    /// Writes a response head with our User-Agent and the current date, flushed.
    void send(Poco::Net::HTTPResponse& response);

    /// Orderly close: what is queued is written first.
    void shutdown() override;
    /// Immediate close of the transport.
    virtual void closeConnection() { Socket::shutdown(); }

    int getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS) override;
    void handlePoll(SocketDisposition& disposition, TimePoint now, int events) override;
    void dumpState(std::ostream& os) override;

    /// Reads what is available; false at end of stream.
    virtual bool readIncomingData();
    virtual void writeOutgoingData();
    virtual int readData(char* buf, int len);
    virtual int writeData(const char* buf, int len);

    std::vector<char>& getInBuffer() { return _inBuffer; }
    std::vector<char>& getOutBuffer() { return _outBuffer; }
    uint64_t bytesSent() const { return _bytesSent; }
    uint64_t bytesRecvd() const { return _bytesRecvd; }

    bool isWebSocket() const { return _wsState == 1; }
    void setWebSocket() { _wsState = 1; }
    bool isClosed() const { return _closed; }
    bool isShutdownSignalled() const { return _shutdownSignalled; }

    bool processInputEnabled() const { return _inputProcessingEnabled; }
    void enableProcessInput(bool enable = true) { _inputProcessingEnabled = enable; }

    /// The descriptor received with data, -1 when none; it stays the socket's, which closes it.
    int getIncomingFD() const { return _incomingFD; }
    /// The same, handed over: the caller closes it, and the socket forgets it.
    int takeIncomingFD();
    ReadType getReadType() const { return _readType; }

    /// TLS spoken to a plain-text port.
    bool sniffSSL() const;

    /// Erases a handled request, head and body, from the front of the input buffer.
    void eraseFirstInputBytes(const MessageMap& map);
    void eraseFirstInputBytes(uint64_t size);

    /// True when a complete request is buffered: its head is then parsed into request, the
    /// stream positioned after the head and the map (if given) filled. Refusals (oversized,
    /// malformed) are answered and the connection closed; the result is then false.
    bool parseHeader(const char* clientName, Poco::MemoryInputStream& message,
                     Poco::Net::HTTPRequest& request, MessageMap* map = nullptr);
    /// Flattens a parsed chunked request in place; false when it was not chunked.
    bool compactChunks(MessageMap& map);

    /// The "User-Agent" of our HTTP answers.
    static const std::string& userAgent();

private:
    void refuseRequest(int status, const char* reason);

    std::shared_ptr<ProtocolHandlerInterface> _socketHandler;
    std::vector<char> _inBuffer;
    std::vector<char> _outBuffer;
    uint64_t _bytesSent;
    uint64_t _bytesRecvd;
    int _wsState;
    bool _closed;
    bool _sentHTTPContinue;
    bool _shutdownSignalled;
    /// Ours until taken: closed with the socket.
    int _incomingFD;
    ReadType _readType;
    /// errno of the last write that did not succeed, 0 after one that did.
    int _lastWriteError;
    std::atomic<bool> _inputProcessingEnabled;
};
