// What a client's document WebSocket may buffer and send, seen from a raw connection: partial
// messages of many connections share the cap of buffered input (close 1009 beyond it), a text
// message must be UTF-8 (close 1007), and what the server sends as text is UTF-8.
#include "DocumentLoadFixture.hpp"

#include <poll.h>

#include "../support/Frames.hpp"
#include "../support/LoopbackConnect.hpp"
#include "../support/SendAll.hpp"
#include "Utf8.hpp"

namespace
{
constexpr uint64_t MiB = 1024 * 1024;

/// A document WebSocket spoken byte by byte: the upgrade, then whatever the test sends, and
/// the server's frames read as they come.
class RawSocket
{
public:
    RawSocket(int port, const std::string& docUri)
        : _fd(connectLoopback(port))
    {
        const std::string request = "GET " + document_e2e::documentPath(docUri)
                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        if (_fd < 0 || !sendAll(_fd, request))
            return;
        while (_in.find("\r\n\r\n") == std::string::npos && readSome(10000))
        {
        }
        const std::size_t end = _in.find("\r\n\r\n");
        _upgraded = end != std::string::npos && _in.rfind("HTTP/1.1 101", 0) == 0;
        _in.erase(0, end == std::string::npos ? _in.size() : end + 4);
        if (_upgraded)
            takeFrames();
    }
    ~RawSocket()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool upgraded() const { return _upgraded; }
    bool send(const std::string& bytes) const { return sendAll(_fd, bytes); }

    /// Reads what came within the time; false at the end of the stream or on an error.
    bool readSome(int timeoutMs)
    {
        pollfd pfd = { _fd, POLLIN, 0 };
        if (::poll(&pfd, 1, timeoutMs) <= 0)
            return true;
        char buf[65536];
        const ssize_t n = ::recv(_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        _in.append(buf, static_cast<std::size_t>(n));
        if (_upgraded)
            takeFrames();
        return true;
    }

    /// The server's close status; 0 before its close frame came.
    unsigned closeCode() const { return _closeCode; }
    const std::vector<std::string>& texts() const { return _texts; }

private:
    // Thread: the test's; a reader over the bytes read so far.
    struct Buffered
    {
        std::string& in;
        std::size_t at = 0;
        std::string receive(std::size_t count)
        {
            const std::string out = in.substr(at, count);
            at += out.size();
            return out;
        }
    };

    void takeFrames()
    {
        for (;;)
        {
            Buffered reader{ _in };
            const Frames::Frame frame = Frames::read(reader);
            if (!frame.valid)
                return;
            _in.erase(0, reader.at);
            if (frame.opcode == 8)
                _closeCode = frame.closeCode();
            else if (frame.opcode == 1)
                _texts.push_back(frame.payload);
        }
    }

    int _fd;
    bool _upgraded = false;
    std::string _in;
    unsigned _closeCode = 0;
    std::vector<std::string> _texts;
};

class ClientWebSocketLimits : public DocumentLoadFixture
{
protected:
    /// Connections that each send the start of one message of frameBytes, all but its last
    /// byte; how many the server closed with 1009 and how many it kept open.
    std::pair<int, int> holdPartialMessages(int connections, uint64_t frameBytes)
    {
        const std::string docUri = document("held.odt");
        const std::string partial
            = Frames::declare(2, frameBytes) + std::string(frameBytes - 1, 'p');
        std::vector<std::unique_ptr<RawSocket>> sockets;
        for (int i = 0; i < connections; ++i)
        {
            sockets.push_back(std::make_unique<RawSocket>(_port, docUri));
            EXPECT_TRUE(sockets.back()->upgraded()) << i << tail();
            // A refused connection is closed while it sends.
            sockets.back()->send(partial);
        }

        const auto count = [&](bool closed)
        {
            int n = 0;
            for (const auto& socket : sockets)
                n += (socket->closeCode() != 0) == closed;
            return n;
        };
        const int expectRefused = connections - static_cast<int>(_limit / frameBytes);
        daemon_test::waitFor(
            [&]
            {
                for (const auto& socket : sockets)
                    if (!socket->closeCode())
                        socket->readSome(0);
                return count(true) >= expectRefused;
            },
            std::chrono::seconds(60));
        // The ones kept are still open: nothing closes them a while later either.
        for (const auto& socket : sockets)
            if (!socket->closeCode())
                socket->readSome(500);

        int refused = 0;
        for (const auto& socket : sockets)
        {
            if (socket->closeCode() == 1009)
                ++refused;
            else
                EXPECT_EQ(socket->closeCode(), 0u) << tail();
        }
        return { refused, count(false) };
    }

    void startWithLimit(uint64_t limitMb)
    {
        _limit = limitMb * MiB;
        std::vector<std::string> args{ "--override=net.limit_buffered_requests_mb="
                                       + std::to_string(limitMb) };
        // An upload's size raises a cap below it.
        if (limitMb < 257)
            args.push_back("--override=net.limit_upload_size_mb=16");
        startLoadServer(std::string(), false, "information", {}, args);
    }

    uint64_t _limit = 0;
};
} // namespace

TEST_F(ClientWebSocketLimits, PartialMessagesOfManyConnectionsShareTheBufferedInputCap)
{
    startWithLimit(64);
    const auto [refused, kept] = holdPartialMessages(8, 20 * MiB);
    EXPECT_EQ(refused, 5) << tail();
    EXPECT_EQ(kept, 3) << tail();
}

TEST_F(ClientWebSocketLimits, BigMemoryPartialMessagesAtFullSizeStopAtTheDefaultCap)
{
    startWithLimit(1024);
    const auto [refused, kept] = holdPartialMessages(8, 240 * MiB);
    EXPECT_EQ(refused, 4) << tail();
    EXPECT_EQ(kept, 4) << tail();
}

TEST_F(ClientWebSocketLimits, TextThatIsNotUtf8ClosesTheConnectionWith1007)
{
    startLoadServer();
    const struct
    {
        const char* name;
        std::string frames;
    } cases[] = {
        { "overlong", Frames::make(1, "load url=\xc0\xaf") },
        { "surrogate", Frames::make(1, "ping \xed\xa0\x80") },
        { "cut inside a character", Frames::make(1, "ping \xe2\x82", false) + Frames::make(0, "x") },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // A document of its own: the last one's may still be unloading.
        RawSocket socket(_port, document("text" + std::to_string(++n) + ".odt"));
        ASSERT_TRUE(socket.upgraded()) << tail();
        ASSERT_TRUE(socket.send(c.frames));
        EXPECT_TRUE(daemon_test::waitFor(
            [&]
            {
                socket.readSome(100);
                return socket.closeCode() != 0;
            },
            std::chrono::seconds(20)))
            << c.name;
        EXPECT_EQ(socket.closeCode(), 1007u) << c.name << tail();
    }
}

TEST_F(ClientWebSocketLimits, EchoedClientBytesReachTheClientAsUtf8)
{
    startLoadServer();
    RawSocket socket(_port, document("echo.odt"));
    ASSERT_TRUE(socket.upgraded()) << tail();
    // A command in a binary frame is no text, and is answered in one.
    ASSERT_TRUE(socket.send(Frames::make(2, "\xff\xfe")));
    const auto answered = [&]
    {
        for (const std::string& text : socket.texts())
            if (text.rfind("error: cmd=", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            socket.readSome(100);
            return answered();
        },
        std::chrono::seconds(20)))
        << tail();
    for (const std::string& text : socket.texts())
        EXPECT_TRUE(Utf8::isValid(text)) << text;
    EXPECT_NE(std::find(socket.texts().begin(), socket.texts().end(),
                        "error: cmd=\\xff\\xfe kind=nodocloaded"),
              socket.texts().end())
        << tail();
}
