// The client half of the opening handshake, driven by hand over a socket pair.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/WebSocket.h>

#include "../support/LogCapture.hpp"
#include "../support/ReadAll.hpp"
#include "SocketPoll.hpp"
#include "StreamSocket.hpp"
#include "WebSocketFrame.hpp"
#include "WebSocketHandler.hpp"

namespace
{
class RecordingClient : public WebSocketHandler
{
public:
    RecordingClient()
        : WebSocketHandler(true, true)
    {
    }
    void handleMessage(const std::vector<char>& data) override
    {
        messages.emplace_back(data.begin(), data.end());
    }
    std::vector<std::string> messages;
};

struct AcceptKey : public Poco::Net::WebSocket
{
    static std::string compute(const std::string& key) { return computeAccept(key); }
};

class ClientUpgradeTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        handler = std::make_shared<RecordingClient>();
        socket = std::make_shared<StreamSocket>(fds[0], true, handler);
        peer = fds[1];
        ASSERT_TRUE(SocketPoll::clientRequestWebsocketUpgrade(socket, handler, "/path?x=1"));
        request = readPeer();
    }
    void TearDown() override
    {
        socket.reset();
        ::close(peer);
    }

    std::string readPeer() { return readWhileAny(peer); }

    std::string key() const
    {
        std::smatch match;
        std::regex_search(request, match, std::regex("\r\nSec-WebSocket-Key:([^\r]*)\r\n"));
        return match.size() > 1 ? match[1].str() : std::string();
    }

    /// Delivers bytes from the server and lets the socket handle them.
    void feed(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(peer, bytes.data(), bytes.size()));
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), POLLIN);
    }

    std::string answer(const std::string& upgrade = "websocket", const std::string& accept = "")
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + upgrade
               + "\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
               + (accept.empty() ? AcceptKey::compute(key()) : accept) + "\r\n\r\n";
    }

    std::shared_ptr<RecordingClient> handler;
    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
    std::string request;
};
} // namespace

TEST_F(ClientUpgradeTest, RequestCarriesTargetHostAndAFreshKey)
{
    EXPECT_EQ(0u, request.rfind("GET /path?x=1 HTTP/1.1\r\n", 0)) << request;
    EXPECT_NE(std::string::npos, request.find("\r\nHost:localhost\r\n"));
    EXPECT_NE(std::string::npos, request.find("\r\nUpgrade:websocket\r\n"));
    EXPECT_NE(std::string::npos, request.find("\r\nSec-WebSocket-Version:13\r\n"));
    EXPECT_EQ(request.size() - 4, request.find("\r\n\r\n"));
    EXPECT_TRUE(std::regex_match(key(), std::regex("[A-Za-z0-9+/]{22}==")));

    std::set<std::string> keys{ key() };
    for (int i = 0; i < 3; ++i)
    {
        TearDown();
        SetUp();
        keys.insert(key());
    }
    EXPECT_EQ(4u, keys.size());
}

TEST_F(ClientUpgradeTest, AnswersAreJudged)
{
    struct Case
    {
        const char* name;
        std::function<std::string(ClientUpgradeTest&)> answer;
        bool accepted;
    };
    const Case cases[] = {
        { "proper", [](ClientUpgradeTest& t) { return t.answer(); }, true },
        { "upgrade in any case", [](ClientUpgradeTest& t) { return t.answer("WebSocket"); }, true },
        { "status 200", [](ClientUpgradeTest&) { return std::string("HTTP/1.1 200 OK\r\nUpgrade: websocket\r\n\r\n"); }, false },
        { "no upgrade header",
          [](ClientUpgradeTest& t) {
              return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                     + AcceptKey::compute(t.key()) + "\r\n\r\n";
          },
          false },
        { "accept for another key",
          [](ClientUpgradeTest& t) { return t.answer("websocket", AcceptKey::compute("dGhlIHNhbXBsZSBub25jZQ==")); },
          false },
        { "no accept",
          [](ClientUpgradeTest&) {
              return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
          },
          false },
        // A code the HTTP library has no name for must still be judged (and refused).
        { "status beyond the known codes",
          [](ClientUpgradeTest& t) {
              std::string answer = t.answer();
              return answer.replace(9, 3, "601");
          },
          false },
        { "head over the limit",
          [](ClientUpgradeTest& t) {
              // Fields the HTTP library reads (each short, fewer than its limit of 100).
              std::string pad;
              for (int i = 0; pad.size() <= StreamSocket::MaxHttpHeaderSize; ++i)
                  pad += "X-Pad-" + std::to_string(i) + ": " + std::string(800, 'p') + "\r\n";
              std::string answer = t.answer();
              return answer.insert(answer.size() - 2, pad);
          },
          false },
        // The HTTP reader ends this head at the bare-LF line, ahead of ours.
        { "earlier blank line of another form",
          [](ClientUpgradeTest& t) {
              std::string answer = t.answer();
              return answer.insert(answer.size() - 2, "\nX-After: 1\r\n");
          },
          false },
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        LogCapture log;
        feed(c.answer(*this));
        EXPECT_EQ(c.accepted, socket->isWebSocket()) << c.name;
        EXPECT_EQ(!c.accepted, socket->isShutdownSignalled()) << c.name;
        EXPECT_EQ(!c.accepted, log.contains("Bad websocker server response.")) << c.name;
        if (c.accepted)
        {
            EXPECT_TRUE(socket->getInBuffer().empty());
        }
    }
}

TEST_F(ClientUpgradeTest, SplitAnswerIsAwaitedAndFollowingFrameDecoded)
{
    const std::string full = answer();
    feed(full.substr(0, 20));
    EXPECT_FALSE(socket->isWebSocket());
    EXPECT_FALSE(socket->isShutdownSignalled());
    feed(full.substr(20, full.size() - 22));
    EXPECT_FALSE(socket->isWebSocket());
    EXPECT_FALSE(socket->isShutdownSignalled());

    std::vector<char> frame;
    WebSocketFrame::encode(frame, 1, "first", 5);
    feed(full.substr(full.size() - 2) + std::string(frame.begin(), frame.end()));
    EXPECT_TRUE(socket->isWebSocket());
    SocketDisposition disposition(socket);
    socket->handlePoll(disposition, std::chrono::steady_clock::now(), 0);
    EXPECT_EQ(std::vector<std::string>{ "first" }, handler->messages);
}

TEST_F(ClientUpgradeTest, EveryFrameHasItsOwnMask)
{
    feed(answer());
    ASSERT_TRUE(socket->isWebSocket());
    for (int i = 0; i < 4; ++i)
        handler->sendTextMessage("same text", 9, true);

    const std::string wire = readPeer();
    std::set<std::string> masks;
    std::size_t at = 0;
    while (at < wire.size())
    {
        WebSocketFrame::Header header;
        ASSERT_EQ(WebSocketFrame::Status::Complete,
                  WebSocketFrame::decode(wire.data() + at, wire.size() - at, 1024, header));
        EXPECT_TRUE(header.masked);
        std::vector<char> payload;
        WebSocketFrame::appendPayload(header, wire.data() + at, payload);
        EXPECT_EQ("same text", std::string(payload.begin(), payload.end()));
        masks.insert(std::string(reinterpret_cast<const char*>(header.mask), 4));
        at += header.headerSize + header.payloadLength;
    }
    EXPECT_EQ(4u, masks.size());
}
