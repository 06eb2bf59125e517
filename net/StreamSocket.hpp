// A connected non-blocking byte stream with input and output buffers, driving one protocol
// handler; also reads HTTP requests straight out of its input buffer. Used only on the thread
// of the poll that holds it.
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

    /// How far the request at the front of the input buffer has been read.
    enum class RequestStatus
    {
        /// More bytes are needed.
        Incomplete,
        /// The head is complete and parsed into the request, and a body follows: returned once,
        /// before the body is judged, so that the caller can set the body's limit first.
        HeadParsed,
        /// The whole request is buffered: the request holds its head, the map where it ends.
        Complete,
        /// Oversized or malformed: answered, and the connection is closing.
        Refused
    };

    /// The most one read takes (measured on loopback: larger reads cost fewer calls a
    /// message; a read bigger than what is waiting costs nothing more).
    static int ReadBufferSize;
    /// The most one write hands the kernel, unless the socket's send-buffer size is larger:
    /// queued output goes in one write up to this (a short write keeps the rest queued).
    static int MaxWriteSize;

    /// Largest request head (answered with 431 and closed when exceeded).
    static uint64_t MaxHttpHeaderSize;
    /// Largest request body unless the reader sets another limit (413 and closed beyond it).
    static uint64_t MaxHttpBodySize;
    /// The output limit of connections to peers that may not read (client connections).
    static uint64_t MaxPendingOutput;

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
    /// Queues head then body and writes at once; with nothing queued before them, a plain
    /// socket hands both to the kernel in place and queues only what it did not take.
    void sendHeadAndBody(const char* head, std::size_t headLen, const char* body,
                         std::size_t bodyLen);
    /// Writes a response head with our User-Agent and the current date; flush false leaves it
    /// queued, so it can leave with the body that follows in one write.
    void send(Poco::Net::HTTPResponse& response, bool flush = true);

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

    /// What one write turn takes: the send-buffer size, at least MaxWriteSize.
    std::size_t writeTurnSize() const;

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

    /// Reads on in the request at the front of the input buffer from where the last call
    /// stopped, so a body is walked once however it arrives. With HeadParsed and Complete the
    /// request holds the head, the stream is positioned after it and the map (if given) says
    /// where the head (and, when Complete, the request) ends; a chunked body is then already
    /// flattened in place up to its end. Each call needs a fresh request and map.
    RequestStatus readRequest(const char* clientName, Poco::MemoryInputStream& message,
                              Poco::Net::HTTPRequest& request, MessageMap* map = nullptr);
    /// The largest body of the request being read, set after HeadParsed.
    void setRequestBodyLimit(uint64_t limit);
    /// Offset just past the head of the request at the front of the input buffer, npos while
    /// it is incomplete; each call goes on from where the last one stopped.
    std::size_t findRequestHeadEnd();
    /// True when a complete request is buffered (readRequest with MaxHttpBodySize as the
    /// limit); refusals are answered and the connection closed, and the result is false.
    bool parseHeader(const char* clientName, Poco::MemoryInputStream& message,
                     Poco::Net::HTTPRequest& request, MessageMap* map = nullptr);
    /// Drops a parsed chunked request's framing; false when it was not chunked.
    bool compactChunks(MessageMap& map);

    static constexpr uint64_t NoLimit = UINT64_MAX;
    /// Reading stops while the input buffer holds at least this many bytes (no limit at
    /// first); the handler moves it as it consumes. A request being read bounds it too.
    void setInputLimit(uint64_t limit) { _inputLimit = limit; }
    /// While more output than this is unsent, the socket neither reads nor hands input to
    /// its handler (no limit at first): a peer that does not read makes it stop reading.
    /// Both ends of a connection holding input back wait for each other, so only connections
    /// to peers that may not read (clients) get one.
    void setOutputLimit(uint64_t limit) { _outputLimit = limit; }
    bool isOutputCongested() const { return _outBuffer.size() > _outputLimit; }

    /// The "User-Agent" of our HTTP answers.
    static const std::string& userAgent();

protected:
    /// The poll events once input is held back: no POLLIN while the input buffer is full or
    /// the output congested, and no wait while input held back by output can go on.
    int holdInput(int events, int64_t& timeoutMaxMicroS) const;

private:
    struct RequestProgress;

    void refuseRequest(int status, const char* reason);
    /// Bytes go straight between the descriptor and our buffers (no subclass in between).
    bool plainTransport() const;
    /// After one write of `len` bytes (errno `err`): counts what went and records a failure;
    /// true when the next write may follow at once.
    bool countWrite(ssize_t len, int err, std::size_t& written);
    /// Has the handler queue its messages behind what is buffered, up to one write turn.
    void fillWriteTurn();
    /// The progress of the request now at the front, begun afresh once the front has moved.
    RequestProgress& requestProgress();
    /// Stream offset of the input buffer's first byte.
    uint64_t inputFront() const { return _bytesRecvd - _inBuffer.size() - _inputDropped; }
    /// What the input buffer may hold: the handler's limit and the request's own bound.
    uint64_t inputLimit() const;
    bool inputHeld() const { return _inBuffer.size() >= inputLimit() || isOutputCongested(); }
    RequestStatus readHead(RequestProgress& progress, const char* clientName,
                           Poco::MemoryInputStream& message, Poco::Net::HTTPRequest& request);
    RequestStatus readBody(RequestProgress& progress);
    RequestStatus readChunks(RequestProgress& progress);
    /// Removes the chunk framing walked so far, behind the data flattened so far.
    void dropWalkedFraming(RequestProgress& progress);
    /// Answers "Expect: 100-continue" once per connection.
    void answerContinue(const RequestProgress& progress);
    void logRequest(const char* clientName, const Poco::Net::HTTPRequest& request) const;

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
    std::unique_ptr<RequestProgress> _request;
    /// Bytes taken out of the input buffer other than from its front (chunk framing).
    uint64_t _inputDropped;
    uint64_t _inputLimit;
    uint64_t _outputLimit;
    /// The last turn left input unread or unhandled because it was held back.
    bool _inputHeld;
};
