// The WebSocket handler driven by hand over a socket pair: deterministic byte-level cases.
#include <gtest/gtest.h>

#include <poll.h>
#include <sstream>
#include <sys/socket.h>

#include "../support/Frames.hpp"
#include "../support/LogCapture.hpp"
#include "SocketDisposition.hpp"
#include "Unit.hpp"
#include "WebSocketHandler.hpp"

namespace
{
// Keeps a copy of each message the base class delivers, so that tests can compare contents, count
// and order.
class RecordingHandler : public WebSocketHandler
{
public:
    RecordingHandler(bool isClient, bool isMasking)
        : WebSocketHandler(isClient, isMasking)
    {
    }
    void handleMessage(const std::vector<char>& data) override
    {
        messages.emplace_back(data.begin(), data.end());
        // Thrown after the message is stored, so a failing delivery still counts in messages.
        if (throwOnMessage)
            throw std::runtime_error("handler broke");
    }
    std::vector<std::string> messages;
    bool throwOnMessage = false;
};

// Holds one end of a socket pair as a StreamSocket with its handler, and the other as the raw
// descriptor peer. Tests write wire bytes into peer, run a poll step by hand and look at the
// messages, the socket's buffers or what peer can read. No poll loop runs, so nothing moves unless
// a test asks for it.
class WebSocketHandlerTest : public ::testing::Test
{
protected:
    // The default is the server side of an upgraded connection, which sends unmasked frames.
    void SetUp() override { open(false, false); }
    void TearDown() override
    {
        socket.reset();
        ::close(peer);
    }

    // Replaces handler, socket and peer. It does not close the previous peer, so a test that opens
    // again closes that one first. With upgraded false the socket still expects the HTTP answer
    // before any frame.
    void open(bool isClient, bool isMasking, bool upgraded = true)
    {
        int fds[2];
        // Both ends are non-blocking, so a read with nothing to fetch returns -1 instead of
        // hanging the test.
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        handler = std::make_shared<RecordingHandler>(isClient, isMasking);
        socket = StreamSocket::create(fds[0], isClient, handler);
        if (upgraded)
            socket->setWebSocket();
        peer = fds[1];
    }

    /// The bytes arrive and the socket may write; with events POLLIN only, what it answers
    /// stays queued.
    void feed(const std::string& bytes, int events = POLLIN | POLLOUT)
    {
        // The bytes must fit the kernel's socket buffer in one write, because the socket reads
        // nothing before handlePoll. An empty string writes nothing and leaves just the poll step,
        // which is how tests flush queued output.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(peer, bytes.data(), bytes.size()));
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), events);
    }

    // Bytes the handler has produced but the socket has not yet written; peer cannot see them.
    std::string queued() const
    {
        return std::string(socket->getOutBuffer().begin(), socket->getOutBuffer().end());
    }

public:
    /// What the peer can read: receive(count) for Frames::read.
    std::string receive(std::size_t count)
    {
        std::string out;
        char buf[4096];
        // Stops at count bytes, at the end of the stream or when nothing more is waiting, so the
        // result can be shorter than asked. It never reads beyond count, which leaves the
        // following frame for the next call.
        while (out.size() < count)
        {
            const ssize_t n = ::read(peer, buf, std::min(sizeof(buf), count - out.size()));
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

protected:
    std::shared_ptr<RecordingHandler> handler;
    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
};
} // namespace

TEST_F(WebSocketHandlerTest, FrameFedOneByteAtATimeArrivesOnce)
{
    // The frame is 308 bytes: 2 fixed, 2 of extended length, 4 of mask key and 300 of payload. The
    // cuts therefore fall inside each of these parts.
    const std::string frame = Frames::make(1, std::string(300, 'q'));
    for (std::size_t i = 0; i < frame.size(); ++i)
    {
        feed(frame.substr(i, 1));
        // No message may appear before the last byte, and exactly one with it.
        EXPECT_EQ(i + 1 == frame.size() ? 1u : 0u, handler->messages.size()) << i;
    }
    EXPECT_EQ(std::string(300, 'q'), handler->messages.at(0));
    EXPECT_TRUE(socket->getInBuffer().empty());
}

TEST_F(WebSocketHandlerTest, SeveralFramesInOneReadAreAllDecoded)
{
    // Four frames but three messages: the third has its final bit clear and the opcode 0 frame
    // continues it, so "thr" and "ee" arrive joined.
    feed(Frames::make(1, "one") + Frames::make(2, "two") + Frames::make(1, "thr", false) +
         Frames::make(0, "ee"));
    EXPECT_EQ((std::vector<std::string>{ "one", "two", "three" }), handler->messages);
}

TEST_F(WebSocketHandlerTest, ManySmallFramesCutAnywhereArriveInOrder)
{
    std::string stream;
    std::vector<std::string> sent;
    for (int i = 0; i < 5000; ++i)
    {
        sent.push_back(std::to_string(i));
        // A ping now and then: control frames go between the messages.
        stream += Frames::make(1, sent.back()) + (i % 100 ? "" : Frames::make(9, "p"));
    }
    // The frames here are at most 10 bytes long, so each read holds many of them and usually ends
    // inside one. The rest has to wait in the input buffer for the next chunk.
    for (std::size_t at = 0; at < stream.size(); at += 997)
        feed(stream.substr(at, 997));
    EXPECT_EQ(sent, handler->messages);
    EXPECT_TRUE(socket->getInBuffer().empty());
}

TEST_F(WebSocketHandlerTest, OnlyTheNewestUnsentPongIsQueued)
{
    LogCapture log("fatal");
    // A flood of pings while nothing can be written: one pong, for the last of them.
    std::string pings;
    for (int i = 0; i < 1000; ++i)
        pings += Frames::make(9, "ping " + std::to_string(i));
    feed(pings, POLLIN);
    // The pong carries the payload of the ping it answers, and is unmasked because this side is a
    // server.
    EXPECT_EQ(Frames::make(10, "ping 999", true, false), queued());

    // A newer pong of another size moves behind what was queued after the old one.
    handler->sendTextMessage("data", 4, false);
    // "ping 999" is still unsent, so it is dropped from the front of the buffer and "last" is
    // added at the end. The text frame between them must stay intact.
    feed(Frames::make(9, "last"), POLLIN);
    EXPECT_EQ(Frames::make(1, "data", true, false) + Frames::make(10, "last", true, false),
              queued());
    // An empty ping is not answered and leaves the queued pong alone.
    feed(Frames::make(9, ""), POLLIN);
    EXPECT_EQ(Frames::make(1, "data", true, false) + Frames::make(10, "last", true, false),
              queued());

    // A pong that went out is never taken back: every ping then gets its own.
    feed("", POLLOUT);
    EXPECT_EQ("data", Frames::read(*this).payload);
    EXPECT_EQ("last", Frames::read(*this).payload);
    // The default events let the socket write in the same step, so this pong has left before the
    // next ping arrives and cannot be replaced by it.
    feed(Frames::make(9, "one"));
    feed(Frames::make(9, "two"));
    EXPECT_EQ("one", Frames::read(*this).payload);
    EXPECT_EQ("two", Frames::read(*this).payload);
}

// An exception from handleMessage is logged and goes no further: the second frame of the same read
// is still delivered and the socket stays open.
TEST_F(WebSocketHandlerTest, FailingMessageHandlerKeepsTheConnection)
{
    LogCapture log;
    handler->throwOnMessage = true;
    feed(Frames::make(1, "a") + Frames::make(1, "b"));
    EXPECT_EQ(2u, handler->messages.size());
    EXPECT_EQ(2u, log.count(": Error during handleMessage: handler broke"));
    EXPECT_FALSE(socket->isClosed());
}

TEST_F(WebSocketHandlerTest, PausedInputStaysBuffered)
{
    handler->enableProcessInput(false);
    feed(Frames::make(1, "held"));
    EXPECT_TRUE(handler->messages.empty());
    handler->enableProcessInput(true);
    SocketDisposition disposition(socket);
    // No event is reported and no new byte arrives, so the message can only come from the input
    // buffer. Resumed input must not depend on the peer sending more.
    socket->handlePoll(disposition, std::chrono::steady_clock::now(), 0);
    EXPECT_EQ(std::vector<std::string>{ "held" }, handler->messages);
}

TEST_F(WebSocketHandlerTest, ServerPingsAfterThePingPeriod)
{
    // A server handler made for an upgrade starts its period at the upgrade; this one at
    // construction.
    const auto start = std::chrono::steady_clock::now();
    // Starts at 60 seconds in microseconds, longer than the ping period, so that getPollEvents has
    // to lower it to the time left until the next ping.
    int64_t timeout = int64_t(60) * 1000 * 1000;
    handler->getPollEvents(start, timeout);
    EXPECT_LE(timeout, WebSocketHandler::PingFrequencyMicroS);
    // Allows up to 10 seconds between construction and this call, so a slow machine does not fail
    // the test.
    EXPECT_GT(timeout, WebSocketHandler::PingFrequencyMicroS - 10 * 1000 * 1000);

    // The checks at 17 and 19 seconds enclose the moment the ping falls due. Passing the time in
    // avoids any waiting.
    handler->checkTimeout(start + std::chrono::seconds(17));
    EXPECT_TRUE(socket->getOutBuffer().empty());

    handler->checkTimeout(start + std::chrono::seconds(19));
    // 0x89 is the final bit with opcode 9, followed by length 1 and one zero byte. The explicit 3
    // is needed because a plain C string would end before that zero.
    EXPECT_EQ(std::string("\x89\x01\x00", 3),
              std::string(socket->getOutBuffer().begin(), socket->getOutBuffer().end()));

    // The period restarts with the ping.
    socket->getOutBuffer().clear();
    // Only 11 seconds after the ping at 19, although 30 after the start.
    handler->checkTimeout(start + std::chrono::seconds(30));
    EXPECT_TRUE(socket->getOutBuffer().empty());
}

TEST_F(WebSocketHandlerTest, ClientNeverPingsAndRefusesMaskedFrames)
{
    // SetUp has already opened a server connection; it is released here before a client one takes
    // its place.
    TearDown();
    open(true, true);
    // Far beyond the period after which a server would have sent a ping.
    handler->checkTimeout(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(socket->getOutBuffer().empty());

    LogCapture log;
    feed(Frames::make(1, "masked by a server"));
    EXPECT_TRUE(handler->messages.empty());
    EXPECT_TRUE(log.contains("Servers should not send masked frames. Only clients."));
    const Frames::Frame close = Frames::read(*this);
    EXPECT_EQ(8u, close.opcode);
    // The close frame is masked too, as is required of everything a client sends.
    EXPECT_TRUE(close.masked);
    // 1002 is the protocol error code.
    EXPECT_EQ(1002u, close.closeCode());
}

// Acceptance needs both status 101 and an Upgrade header naming websocket, whatever its letter
// case: the first row spells it "WebSocket". The second row fails on the status, the third on the
// missing header.
TEST_F(WebSocketHandlerTest, ClientAcceptsTheUpgradeAnswerThenDecodesFrames)
{
    const struct
    {
        const char* answer;
        bool accepted;
    } cases[] = {
        { "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\n\r\n", true },
        { "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\n\r\n", false },
        { "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n", false },
    };
    for (const auto& c : cases)
    {
        TearDown();
        // Not upgraded yet, so the first bytes are read as an HTTP answer.
        open(true, true, false);

        LogCapture log;
        // Answer and first frame travel in one write. The handler must consume the answer just up
        // to its blank line, or the frame would be lost or misread.
        feed(std::string(c.answer) + Frames::make(1, "first", true, false));
        EXPECT_EQ(c.accepted, socket->isWebSocket()) << c.answer;
        if (c.accepted)
        {
            // Bytes that followed the answer are frames.
            feed(Frames::make(1, "second", true, false));
            EXPECT_EQ((std::vector<std::string>{ "first", "second" }), handler->messages);
        }
        else
        {
            EXPECT_TRUE(log.contains("Bad websocker server response."));
            EXPECT_TRUE(socket->isShutdownSignalled());
        }
    }
}

TEST_F(WebSocketHandlerTest, ClientMasksItsFrames)
{
    TearDown();
    open(true, true);
    // The result counts the whole frame: 2 header bytes, 4 of mask key and 5 of text.
    EXPECT_EQ(2 + 4 + 5, handler->sendTextMessage("hello", 5, true));
    const Frames::Frame frame = Frames::read(*this);
    EXPECT_TRUE(frame.masked);
    EXPECT_EQ("hello", frame.payload);
}

// Separates two results: -1 when there is no data to send, by null pointer or by zero length, and
// 0 when the socket is already closed.
TEST_F(WebSocketHandlerTest, SendingNothingOrOnAClosedSocket)
{
    EXPECT_EQ(-1, handler->sendTextMessage("", 0, true));
    EXPECT_EQ(-1, handler->sendTextMessage(nullptr, 3, true));
    // Not flushed, yet the result already counts the 2 header bytes.
    EXPECT_EQ(2 + 3, handler->sendBinaryMessage("abc", 3, false));
    EXPECT_EQ("", receive(0));

    ::shutdown(peer, SHUT_WR);
    SocketDisposition disposition(socket);
    // The peer has ended its sending side, so this read meets the end of the stream and the socket
    // closes. The peer descriptor itself stays open for TearDown.
    socket->handlePoll(disposition, std::chrono::steady_clock::now(), POLLIN);
    ASSERT_TRUE(socket->isClosed());
    EXPECT_EQ(0, handler->sendTextMessage("late", 4, true));
}

TEST_F(WebSocketHandlerTest, TestHookCanTakeOverSending)
{
    struct Hooks : UnitWSD
    {
        bool filterSendMessage(const char*, std::size_t len, WSOpCode code, bool, int& result) override
        {
            // Packs length and opcode into one number: 3 bytes of text with opcode 1 give 31,
            // which shows that both reached the hook.
            result = static_cast<int>(len) * 10 + static_cast<int>(code);
            // True means the hook has dealt with the message: the sender returns result and queues
            // nothing.
            return true;
        }
    };
    // Global is shared by the whole process, so it is reset below before the test ends; otherwise
    // later tests would send through this hook.
    UnitBase::Global.reset(new Hooks());
    EXPECT_EQ(31, handler->sendTextMessage("abc", 3, true));
    UnitBase::Global.reset();
    EXPECT_TRUE(socket->getOutBuffer().empty());
}

TEST_F(WebSocketHandlerTest, OurCloseIsNotEchoedWhenThePeerAnswers)
{
    handler->sendCloseFrame(WebSocketHandler::StatusCodes::ENDPOINT_GOING_AWAY, "later");
    // Stays true from our close until the peer's answer arrives.
    EXPECT_TRUE(handler->isShuttingDown());
    Frames::Frame ours = Frames::read(*this);
    EXPECT_EQ(1001u, ours.closeCode());
    // The first two payload bytes are the status code; the reason follows them.
    EXPECT_EQ("later", ours.payload.substr(2));

    feed(Frames::make(8, Frames::closePayload(1000)));
    EXPECT_FALSE(handler->isShuttingDown());
    // Nothing more was written: the peer reads the end of the stream.
    char byte;
    // 0 means the end of the stream. An echoed close would give 1, and a connection still open
    // with nothing to read -1.
    EXPECT_EQ(0, ::read(peer, &byte, 1));
}

TEST_F(WebSocketHandlerTest, ShutdownSendsCloseAndEndsTheConnection)
{
    // True selects the going-away code, 1001. Unlike a lone close frame, this ends the connection
    // without waiting for the peer's answer.
    handler->shutdown(true, "bye");
    const Frames::Frame close = Frames::read(*this);
    EXPECT_EQ(1001u, close.closeCode());
    EXPECT_EQ("bye", close.payload.substr(2));
    char byte;
    EXPECT_EQ(0, ::read(peer, &byte, 1));
}

TEST_F(WebSocketHandlerTest, ALongCloseReasonIsCutBetweenCharacters)
{
    // Two bytes and 41 three-byte characters: the 123 bytes a close frame has for its reason
    // end inside the last one, which goes whole.
    std::string reason = "ab";
    for (int i = 0; i < 41; ++i)
        reason += "\xE2\x82\xAC";
    handler->shutdown(true, reason);
    const Frames::Frame close = Frames::read(*this);
    EXPECT_EQ(1001u, close.closeCode());
    // After "ab", 121 bytes remain, room for 40 characters of 3 bytes with one byte left over. The
    // reason sent is thus 122 bytes, not 123.
    EXPECT_EQ(reason.substr(0, 2 + 40 * 3), close.payload.substr(2));
}

TEST_F(WebSocketHandlerTest, DumpStateShowsStateAndQueuedPayload)
{
    // The final bit is clear, so the payload stays queued in the handler and dumpState has
    // something to show.
    feed(Frames::make(1, "part", false));
    std::ostringstream os;
    handler->dumpState(os);
    const std::string text = os.str();
    EXPECT_EQ(0u, text.find("alive "));
    EXPECT_NE(std::string::npos, text.find("ms \t\tws queued payload:\n"));
    // The letters of "part" in hexadecimal.
    EXPECT_NE(std::string::npos, text.find("70 61 72 74"));
}

// Validation has to carry its state from one fragment to the next, across a ping in between, and
// may accept an unfinished character only while more fragments follow. Binary messages and
// connections without the flag pass unchanged.
TEST_F(WebSocketHandlerTest, TextMessagesOfABrowsersConnectionMustBeUtf8)
{
    const struct
    {
        const char* name;
        bool checked;
        std::string frames;
        /// The message handled, or empty when the connection must close with 1007.
        std::string message;
    } cases[] = {
        { "valid", true, Frames::make(1, "caf\xc3\xa9"), "caf\xc3\xa9" },
        { "split inside a character", true,
          Frames::make(1, "caf\xc3", false) + Frames::make(0, "\xa9"), "caf\xc3\xa9" },
        { "split with a ping between", true,
          Frames::make(1, "\xe2", false) + Frames::make(9, "p") + Frames::make(0, "\x82\xac"),
          "\xe2\x82\xac" },
        { "split over three fragments", true,
          Frames::make(1, "\xf0\x9f", false) + Frames::make(0, "\x98", false)
              + Frames::make(0, "\x80"),
          "\xf0\x9f\x98\x80" },
        { "overlong", true, Frames::make(1, "\xc0\xaf"), "" },
        { "surrogate", true, Frames::make(1, "a\xed\xa0\x80"), "" },
        { "truncated at the end", true, Frames::make(1, "a\xe2\x82"), "" },
        { "truncated before the last fragment", true,
          Frames::make(1, "a\xe2", false) + Frames::make(0, "b"), "" },
        { "invalid first fragment, unfinished", true, Frames::make(1, "\xff", false), "" },
        { "binary is not text", true, Frames::make(2, "\xff\xc0"), "\xff\xc0" },
        { "unchecked connection", false, Frames::make(1, "\xff\xc0"), "\xff\xc0" },
    };
    // Each row needs a fresh connection, since a refused text ends the one it came on.
    for (const auto& c : cases)
    {
        ::close(peer);
        open(false, false);
        handler->setTextIsUtf8(c.checked);
        feed(c.frames);
        if (!c.message.empty())
        {
            EXPECT_EQ(std::vector<std::string>{ c.message }, handler->messages) << c.name;
            EXPECT_FALSE(socket->isShutdownSignalled() || socket->isClosed()) << c.name;
            // An accepted row has no close frame to read.
            continue;
        }
        EXPECT_TRUE(handler->messages.empty()) << c.name;
        const Frames::Frame close = Frames::read(*this);
        EXPECT_EQ(8u, close.opcode) << c.name;
        // 1007 stands for payload data that does not match the message type. It also comes for an
        // invalid first fragment, without waiting for the final one.
        EXPECT_EQ(1007u, close.closeCode()) << c.name;
    }
}

// Repair applies to outgoing text and close reasons, while binary data leaves untouched.
TEST_F(WebSocketHandlerTest, WhatABrowserGetsIsUtf8AndCloseReasonsEndBetweenCharacters)
{
    handler->setTextIsUtf8();
    handler->sendTextMessage("cmd=\xff kind=unknown", 18, true);
    handler->sendBinaryMessage("\xff", 1, true);
    Frames::Frame text = Frames::read(*this);
    EXPECT_EQ(1u, text.opcode);
    // The single byte 0xff becomes the three bytes of the replacement character U+FFFD, so 18
    // bytes go in and 20 come out.
    EXPECT_EQ("cmd=\xef\xbf\xbd kind=unknown", text.payload);
    Frames::Frame binary = Frames::read(*this);
    EXPECT_EQ(2u, binary.opcode);
    EXPECT_EQ("\xff", binary.payload);

    // 121 bytes, then a character that would end past the 123 a close reason may have.
    const std::string reason = std::string(121, 'r') + "\xe2\x82\xac" + "tail";
    handler->shutdown(WebSocketHandler::StatusCodes::ENDPOINT_GOING_AWAY, reason);
    const Frames::Frame close = Frames::read(*this);
    EXPECT_EQ(1001u, close.closeCode());
    // The character would end at byte 124, so it is dropped whole, and "tail" behind it is dropped
    // as well.
    EXPECT_EQ(std::string(121, 'r'), close.payload.substr(2));
}

TEST_F(WebSocketHandlerTest, CloseReasonsOfAnyConnectionAreRepairedAndCut)
{
    // The limit is 123 bytes because a control frame carries at most 125 and the code takes 2. A
    // two-byte character after 121 bytes ends exactly at 123 and stays; after 122 it would end at
    // 124 and goes.
    const struct
    {
        std::string reason;
        std::string sent;
    } cases[] = {
        { "bye", "bye" },
        { "bad \xc0", "bad \xef\xbf\xbd" },
        { std::string(122, 'x') + "\xc3\xa9", std::string(122, 'x') },
        { std::string(121, 'x') + "\xc3\xa9", std::string(121, 'x') + "\xc3\xa9" },
        { std::string(200, 'y'), std::string(123, 'y') },
    };
    for (const auto& c : cases)
    {
        ::close(peer);
        // setTextIsUtf8 is not called: reasons are repaired even where text is left unchecked.
        open(false, false);
        handler->shutdown(WebSocketHandler::StatusCodes::NORMAL_CLOSE, c.reason);
        const Frames::Frame close = Frames::read(*this);
        EXPECT_EQ(1000u, close.closeCode());
        EXPECT_EQ(c.sent, close.payload.substr(2)) << c.reason;
    }
}

namespace
{
// Thread: the test's; a cap in one counter.
class CountingBudget final : public InputBudget
{
public:
    explicit CountingBudget(uint64_t cap)
        : _cap(cap)
    {
    }
    // Takes the whole amount or nothing. With a cap of 1000 and 600 held, a request for 500
    // exceeds the 400 left, returns false and leaves held at 600.
    bool take(uint64_t bytes) override
    {
        // Subtracting keeps a huge request from overflowing a sum. The difference cannot wrap
        // either, as long as held stays within the cap.
        if (bytes > _cap - held)
            return false;
        held += bytes;
        return true;
    }
    // Callers may give back no more than they took, since held is unsigned and would wrap below
    // zero.
    void give(uint64_t bytes) override { held -= bytes; }
    uint64_t room() const override { return _cap - held; }

    uint64_t held = 0;

private:
    const uint64_t _cap;
};
} // namespace

TEST_F(WebSocketHandlerTest, UnfinishedMessagesHoldTheirBytesAgainstTheBudget)
{
    auto budget = std::make_shared<CountingBudget>(1000);
    handler->setInputBudget(budget);

    // Half a frame, then a whole fragment and the rest: each is held until its message ends.
    const std::string frame = Frames::make(1, std::string(300, 'a'));
    feed(frame.substr(0, 100));
    // Bytes of an incomplete frame count as they came, header included.
    EXPECT_EQ(100u, budget->held);
    feed(frame.substr(100));
    EXPECT_EQ(0u, budget->held);
    feed(Frames::make(1, std::string(400, 'b'), false));
    // For a complete fragment only the payload counts; its 8 header bytes are no longer held.
    EXPECT_EQ(400u, budget->held);
    feed(Frames::make(0, std::string(100, 'c')));
    EXPECT_EQ(0u, budget->held);
    EXPECT_EQ(2u, handler->messages.size());

    // Past the cap: closed with 1009, and everything given back.
    feed(Frames::make(1, std::string(600, 'd'), false));
    EXPECT_EQ(600u, budget->held);
    // 600 bytes are held and 500 more arrive, which passes the cap of 1000 before the message can
    // end.
    feed(Frames::make(0, std::string(600, 'e')).substr(0, 500));
    EXPECT_EQ(0u, budget->held);
    EXPECT_EQ(2u, handler->messages.size());
    const Frames::Frame close = Frames::read(*this);
    // 1009 is the code for a message too big to process.
    EXPECT_EQ(1009u, close.closeCode());
}

TEST_F(WebSocketHandlerTest, AHandlerGivesBackWhatItHeldWhenItGoes)
{
    auto budget = std::make_shared<CountingBudget>(1000);
    handler->setInputBudget(budget);
    feed(Frames::make(2, std::string(300, 'a')).substr(0, 200));
    EXPECT_EQ(200u, budget->held);
    // The socket was created with the handler, so both references are dropped to let the handler
    // be destroyed. The budget outlives it through the test's own pointer.
    socket.reset();
    handler.reset();
    EXPECT_EQ(0u, budget->held);
}

TEST_F(WebSocketHandlerTest, MaskedFramesSplitAtEveryByteArriveUnmaskedOnce)
{
    LogCapture log("fatal");
    // A fragmented message with a ping between its fragments, then a whole one: frames
    // unmasked where they lie must be neither unmasked twice nor left masked, however the
    // reads cut them.
    std::string big(300, '\0');
    // No two neighbouring bytes are equal, so misplaced bytes show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 1);
    const std::string stream = Frames::make(2, "first half ", false) + Frames::make(9, "pi")
                               + Frames::make(0, "second half") + Frames::make(2, big);
    const std::vector<std::string> expected = { "first half second half", big };
    // Runs from 0 to the full size, both of which deliver the stream in one piece. The frames take
    // 17, 8, 17 and 308 bytes, so a cut at 20 falls inside the ping's mask key.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    {
        socket.reset();
        ::close(peer);
        open(false, false);
        // Input only: the pong must still be queued for the comparison below.
        if (cut > 0)
            feed(stream.substr(0, cut), POLLIN);
        if (cut < stream.size())
            feed(stream.substr(cut), POLLIN);
        // The ping's payload must not end up in the message it interrupts.
        EXPECT_EQ(expected, handler->messages) << "cut at " << cut;
        EXPECT_EQ(Frames::make(10, "pi", true, false), queued()) << "cut at " << cut;
        EXPECT_TRUE(socket->getInBuffer().empty()) << "cut at " << cut;
    }
}

TEST_F(WebSocketHandlerTest, AFlushedMessageLeavesWholeBehindWhatIsQueued)
{
    // One unflushed, then one flushed: the second goes behind the first, both whole.
    const std::string big(200 * 1024, 'b');
    EXPECT_EQ(7, handler->sendBinaryMessage("queue", 5, false));
    // 204800 bytes need the 64-bit length form, hence 10 header bytes.
    EXPECT_EQ(static_cast<int>(big.size() + 10), handler->sendBinaryMessage(big.data(), big.size(), true));
    const std::string expected = Frames::make(2, "queue", true, false) + Frames::make(2, big, true, false);
    std::string got;
    // Reading and writing alternate so that the big frame can pass through a socket buffer smaller
    // than itself. At 4096 bytes a round, 204817 bytes take at least 51 rounds; the bound of 1000
    // turns a stall into a failure instead of a hang.
    for (int i = 0; i < 1000 && got.size() < expected.size(); ++i)
    {
        got += receive(std::min<std::size_t>(4096, expected.size() - got.size()));
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), POLLOUT);
    }
    // Compared as a plain condition, so that a failure does not print two strings of 200 KB.
    EXPECT_TRUE(expected == got);

    // Nothing queued: the frame goes out at once.
    EXPECT_EQ(7, handler->sendTextMessage("alone", 5, true));
    // Checked without a poll step in between: the flushing send itself wrote the frame.
    EXPECT_TRUE(socket->getOutBuffer().empty());
    EXPECT_EQ(Frames::make(1, "alone", true, false), receive(7));
}
