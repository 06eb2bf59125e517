// HTTP heads as a connection reads them: requests through StreamSocket::parseHeader (heads,
// bodies, pipelining), and the answer to our WebSocket upgrade request through the client
// handler. Every input is read twice, at once and in two pieces: the verdicts must agree.
// Input: one byte choosing request or answer and the size limits, one byte placing the
// split, then the bytes the peer sends.
// libFuzzer: -max_len=65536 -dict=test/fuzz/http_head.dict
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>

#include "../support/NullHandler.hpp"
#include "FuzzSupport.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"

namespace
{
/// One connection: our end as a StreamSocket, the peer's as a descriptor.
struct Connection
{
    explicit Connection(std::shared_ptr<ProtocolHandlerInterface> handler)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            Fuzz::fail(__FILE__, __LINE__, "socketpair");
        socket = StreamSocket::create(fds[0], false, std::move(handler));
        peer = fds[1];
    }

    ~Connection()
    {
        socket.reset();
        ::close(peer);
    }

    /// The peer sends more of bytes and we read; false once neither moves on.
    /// Through the kernel and the socket's read: the socket tells requests apart by the bytes
    /// it counted, and reads no further than its input limit.
    bool receive(const std::string& bytes, std::size_t& sent)
    {
        const std::size_t sentBefore = sent;
        if (sent < bytes.size())
        {
            const ssize_t n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
        }
        const uint64_t readBefore = socket->bytesRecvd();
        if (!socket->isShutdownSignalled())
            socket->readIncomingData();
        return socket->bytesRecvd() != readBefore || sent != sentBefore;
    }

    /// The status lines of what we answered so far, in order.
    std::string answers()
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(peer, buf, sizeof(buf))) > 0)
            written.append(buf, n);
        for (std::size_t pos = written.find("HTTP/1.1 "); pos != std::string::npos;
             pos = written.find("HTTP/1.1 ", pos + 1))
            out += written.substr(pos, 12) + ';';
        return out;
    }

    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
    std::string written;
};

/// What a request connection made of the bytes so far.
struct RequestLog
{
    /// One entry per request handled: "uri|header size|body".
    std::vector<std::string> requests;
    bool refused = false;
};

/// Parses and consumes every complete request buffered, as the request dispatcher does.
void readRequests(Connection& connection, RequestLog& log)
{
    std::vector<char>& in = connection.socket->getInBuffer();
    while (!in.empty() && !log.refused)
    {
        Poco::MemoryInputStream message(in.data(), in.size());
        Poco::Net::HTTPRequest request;
        StreamSocket::MessageMap map;
        const bool complete = connection.socket->parseHeader("fuzz", message, request, &map);
        if (!complete)
        {
            log.refused = connection.socket->isShutdownSignalled();
            FUZZ_CHECK(!log.refused || in.empty());
            return;
        }

        FUZZ_CHECK(map._headerSize > 0 && map._headerSize <= map._messageSize);
        FUZZ_CHECK(map._messageSize <= in.size());
        FUZZ_CHECK(map._headerSize <= StreamSocket::MaxHttpHeaderSize);
        // The head the request was read from is the head that was framed.
        FUZZ_CHECK(static_cast<uint64_t>(message.tellg()) == map._headerSize);

        connection.socket->compactChunks(map);
        FUZZ_CHECK(map._messageSize - map._headerSize <= StreamSocket::MaxHttpBodySize);
        const std::string body(in.begin() + map._headerSize, in.begin() + map._messageSize);
        log.requests.push_back(request.getURI() + '|' + std::to_string(map._headerSize) + '|' +
                               body);

        const std::size_t before = in.size();
        connection.socket->eraseFirstInputBytes(map);
        FUZZ_CHECK(in.size() < before);
    }
}

/// The peer sends bytes; requests are read after every read, as the socket poll would.
void sendRequests(Connection& connection, const std::string& bytes, RequestLog& log)
{
    std::size_t sent = 0;
    while (!log.refused && connection.receive(bytes, sent))
        readRequests(connection, log);
}

void fuzzRequests(const std::string& bytes, std::size_t split)
{
    Connection whole(std::make_shared<NullHandler>());
    RequestLog wholeLog;
    sendRequests(whole, bytes, wholeLog);

    Connection pieces(std::make_shared<NullHandler>());
    RequestLog piecesLog;
    sendRequests(pieces, bytes.substr(0, split), piecesLog);
    sendRequests(pieces, bytes.substr(split), piecesLog);

    FUZZ_CHECK(wholeLog.requests == piecesLog.requests);
    FUZZ_CHECK(wholeLog.refused == piecesLog.refused);
    FUZZ_CHECK(whole.answers() == pieces.answers());
}

/// The client end of a WebSocket upgrade: true once the answer was accepted.
bool readUpgradeAnswer(const std::string& bytes, std::size_t split, bool& refused)
{
    auto handler = std::make_shared<WebSocketHandler>(true, true);
    handler->setClientKey("dGhlIHNhbXBsZSBub25jZQ==");
    Connection connection(handler);
    SocketDisposition disposition(connection.socket);
    for (const std::string& piece : { bytes.substr(0, split), bytes.substr(split) })
    {
        std::size_t sent = 0;
        while (connection.receive(piece, sent))
            if (!connection.socket->isWebSocket() && !connection.socket->isShutdownSignalled())
                handler->handleIncomingMessage(disposition);
    }
    refused = connection.socket->isShutdownSignalled();
    return connection.socket->isWebSocket();
}

void fuzzUpgradeAnswer(const std::string& bytes, std::size_t split)
{
    bool wholeRefused = false;
    bool piecesRefused = false;
    const bool whole = readUpgradeAnswer(bytes, bytes.size(), wholeRefused);
    const bool pieces = readUpgradeAnswer(bytes, split, piecesRefused);
    FUZZ_CHECK(whole == pieces);
    FUZZ_CHECK(wholeRefused == piecesRefused);
    FUZZ_CHECK(!(whole && wholeRefused));
}

/// Restores the connection limits when a run ends.
struct Limits
{
    explicit Limits(uint8_t choice)
    {
        static const uint64_t Heads[] = { 64 * 1024, 1024, 40 };
        static const uint64_t Bodies[] = { uint64_t(512) * 1024 * 1024, 100, 0 };
        StreamSocket::MaxHttpHeaderSize = Heads[(choice >> 1) % 3];
        StreamSocket::MaxHttpBodySize = Bodies[(choice >> 3) % 3];
    }
    ~Limits()
    {
        StreamSocket::MaxHttpHeaderSize = savedHead;
        StreamSocket::MaxHttpBodySize = savedBody;
    }
    const uint64_t savedHead = StreamSocket::MaxHttpHeaderSize;
    const uint64_t savedBody = StreamSocket::MaxHttpBodySize;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t mode = input.take();
    const uint8_t splitChoice = input.take();
    const std::string bytes = input.rest();
    const std::size_t split = bytes.size() * splitChoice / 255;

    const Limits limits(mode);
    if (mode & 1)
        fuzzUpgradeAnswer(bytes, split);
    else
        fuzzRequests(bytes, split);
    return 0;
}
