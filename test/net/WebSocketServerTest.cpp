// WebSocket handler end to end: a loopback server on a poll thread, with Poco's client as an
// independent peer and raw sockets for what no proper client would send.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include "../support/Frames.hpp"
#include "../support/LogCapture.hpp"
#include "../support/LoopbackServer.hpp"

using Poco::Net::WebSocket;

namespace
{
class WebSocketServerTest : public ::testing::Test
{
protected:
    WebSocketServerTest()
        : server("ws_server",
                 []() { return std::make_shared<UpgradeDispatcher<EchoWebSocketHandler>>(); })
    {
    }

    std::unique_ptr<WebSocket> connectPoco()
    {
        session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", server.port());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws",
                                       Poco::Net::HTTPRequest::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        auto ws = std::make_unique<WebSocket>(*session, request, response);
        ws->setReceiveTimeout(Poco::Timespan(10, 0));
        return ws;
    }

    std::unique_ptr<RawClient> connectRaw()
    {
        auto raw = std::make_unique<RawClient>(server.port());
        raw->upgrade();
        return raw;
    }

    static std::string receive(WebSocket& ws, int& flags)
    {
        Poco::Buffer<char> buffer(0);
        const int n = ws.receiveFrame(buffer, flags);
        return std::string(buffer.begin(), n > 0 ? n : 0);
    }

    LoopbackServer server;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
};
} // namespace

TEST_F(WebSocketServerTest, HandshakeAnswerForTheSampleKeyIsByteExact)
{
    RawClient raw(server.port());
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
              "\r\n",
              raw.upgrade("dGhlIHNhbXBsZSBub25jZQ=="));
}

TEST_F(WebSocketServerTest, EveryLengthFormRoundTripsWithPocosClient)
{
    auto ws = connectPoco();
    for (std::size_t size : { 1, 125, 126, 65535, 65536, 1 << 20 })
    {
        std::string message(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            message[i] = static_cast<char>('a' + i % 23);
        ws->sendFrame(message.data(), static_cast<int>(size), WebSocket::FRAME_BINARY);
        int flags = 0;
        const std::string echo = receive(*ws, flags);
        EXPECT_EQ(WebSocket::FRAME_BINARY, flags) << size;
        EXPECT_EQ(message.size(), echo.size());
        EXPECT_TRUE(message == echo) << size;
    }
}

TEST_F(WebSocketServerTest, ServerFramesUseTheShortestLengthForm)
{
    const struct
    {
        std::size_t size;
        std::string head;
    } cases[] = {
        { 125, std::string("\x82\x7d", 2) },
        { 126, std::string("\x82\x7e\x00\x7e", 4) },
        { 65535, std::string("\x82\x7e\xff\xff", 4) },
        { 65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10) },
    };
    auto raw = connectRaw();
    for (const auto& c : cases)
    {
        raw->send(Frames::make(2, std::string(c.size, 'z')));
        const Frames::Frame echo = Frames::read(*raw);
        ASSERT_TRUE(echo.valid) << c.size;
        EXPECT_EQ(c.head, echo.head) << c.size;
        EXPECT_EQ(std::string(c.size, 'z'), echo.payload);
    }
}

TEST_F(WebSocketServerTest, FrameSentOneByteAtATimeArrivesOnce)
{
    auto raw = connectRaw();
    const std::string frame = Frames::make(1, std::string(200, 's'));
    for (char byte : frame)
    {
        raw->send(std::string(1, byte));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    raw->send(Frames::make(1, "next"));
    EXPECT_EQ(std::string(200, 's'), Frames::read(*raw).payload);
    EXPECT_EQ("next", Frames::read(*raw).payload);
}

TEST_F(WebSocketServerTest, FragmentedMessageWithAnInterleavedPing)
{
    LogCapture log("error");
    auto ws = connectPoco();
    ws->sendFrame("Hel", 3, WebSocket::FRAME_OP_TEXT);
    ws->sendFrame("abc", 3, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING);
    ws->sendFrame("lo, ", 4, WebSocket::FRAME_OP_CONT);
    ws->sendFrame("world", 5, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CONT);

    int flags = 0;
    EXPECT_EQ("abc", receive(*ws, flags));
    EXPECT_EQ(WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG, flags);
    EXPECT_EQ("Hello, world", receive(*ws, flags));
    EXPECT_EQ(WebSocket::FRAME_BINARY, flags);
    EXPECT_TRUE(log.contains("Clients should not send pings, only servers"));
}

TEST_F(WebSocketServerTest, EmptyPingGetsNoAnswer)
{
    auto raw = connectRaw();
    raw->send(Frames::make(9, ""));
    raw->send(Frames::make(1, "after"));
    const Frames::Frame frame = Frames::read(*raw);
    EXPECT_EQ(2u, frame.opcode);
    EXPECT_EQ("after", frame.payload);
}

TEST_F(WebSocketServerTest, UnmaskedClientFramesAreAccepted)
{
    auto raw = connectRaw();
    raw->send(Frames::make(1, "plain", true, false));
    EXPECT_EQ("plain", Frames::read(*raw).payload);
}

TEST_F(WebSocketServerTest, ProtocolErrorsCloseWith1002)
{
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "continuation first", Frames::make(0, "x") },
        { "text inside a fragmented message",
          Frames::make(1, "a", false) + Frames::make(1, "b") },
        { "126-byte ping", Frames::make(9, std::string(126, 'p')) },
        { "non-final ping", Frames::make(9, "p", false) },
        { "reserved control opcode 11", Frames::make(11, "") },
        { "reserved data opcode 3", Frames::make(3, "r") },
    };
    for (const auto& c : cases)
    {
        auto raw = connectRaw();
        raw->send(c.bytes + Frames::make(1, "never echoed"));
        const Frames::Frame frame = Frames::read(*raw);
        ASSERT_TRUE(frame.valid) << c.name;
        EXPECT_EQ(8u, frame.opcode) << c.name;
        EXPECT_EQ(1002u, frame.closeCode()) << c.name;
        EXPECT_EQ(2u, frame.payload.size()) << c.name;
        EXPECT_TRUE(raw->atEnd()) << c.name;
    }
}

TEST_F(WebSocketServerTest, PeerCloseIsEchoedWithItsCodeAndReason)
{
    const struct
    {
        std::string payload;
        unsigned code;
        std::string reason;
    } cases[] = {
        { "", 1000, "" },
        { "x", 1000, "" },
        { Frames::closePayload(1001, "going"), 1001, "going" },
        { Frames::closePayload(4000, "custom"), 4000, "custom" },
    };
    for (const auto& c : cases)
    {
        auto raw = connectRaw();
        raw->send(Frames::make(8, c.payload));
        const Frames::Frame frame = Frames::read(*raw);
        ASSERT_TRUE(frame.valid);
        EXPECT_EQ(8u, frame.opcode);
        EXPECT_FALSE(frame.masked);
        EXPECT_EQ(c.code, frame.closeCode());
        EXPECT_EQ(c.reason, frame.payload.substr(2));
        EXPECT_TRUE(raw->atEnd());
    }

    // Poco's own close handshake.
    auto ws = connectPoco();
    ws->shutdown(WebSocket::WS_ENDPOINT_GOING_AWAY, "bye");
    int flags = 0;
    const std::string payload = receive(*ws, flags);
    EXPECT_EQ(WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE, flags);
    EXPECT_EQ(Frames::closePayload(1001, "bye"), payload);
}

TEST_F(WebSocketServerTest, OversizedMessagesCloseWith1009)
{
    const uint64_t saved = WebSocketHandler::MaxMessageSize;
    WebSocketHandler::MaxMessageSize = 4096;
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "one frame over the limit", Frames::make(2, std::string(4097, 'b')) },
        { "declared 2^63 bytes", Frames::declare(2, uint64_t(1) << 63) },
        { "declared 2^64-1 bytes", Frames::declare(2, ~uint64_t(0)) },
        { "fragments adding up over the limit",
          Frames::make(2, std::string(3000, 'f'), false) + Frames::make(0, std::string(1097, 'g')) },
    };
    for (const auto& c : cases)
    {
        auto raw = connectRaw();
        raw->send(c.bytes);
        const Frames::Frame frame = Frames::read(*raw);
        ASSERT_TRUE(frame.valid) << c.name;
        EXPECT_EQ(8u, frame.opcode) << c.name;
        EXPECT_EQ(1009u, frame.closeCode()) << c.name;
        EXPECT_TRUE(raw->atEnd()) << c.name;
    }

    // Exactly at the limit is fine.
    auto raw = connectRaw();
    raw->send(Frames::make(2, std::string(4096, 'k')));
    EXPECT_EQ(std::string(4096, 'k'), Frames::read(*raw).payload);
    WebSocketHandler::MaxMessageSize = saved;
}
