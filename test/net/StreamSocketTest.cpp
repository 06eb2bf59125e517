#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

#include "../support/LogCapture.hpp"
#include "../support/NullHandler.hpp"
#include "../support/ReadAll.hpp"
#include "FdPassing.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"

namespace
{
/// Records what the socket asks of it; consumes a fixed number of bytes per call.
class ScriptedHandler : public SimpleSocketHandler
{
public:
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override { _socket = socket; }

    void handleIncomingMessage(SocketDisposition& disposition) override
    {
        std::shared_ptr<StreamSocket> socket = _socket.lock();
        std::vector<char>& in = socket->getInBuffer();
        events.push_back("input " + std::to_string(in.size()));
        const std::size_t take = std::min(consumePerCall, in.size());
        if (echoConsumed)
            socket->send(in.data(), static_cast<int64_t>(take), false);
        in.erase(in.begin(), in.begin() + take);
        if (moveOnInput)
            disposition.setMove([](const std::shared_ptr<Socket>&) {});
    }

    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void checkTimeout(Socket::TimePoint) override { ++timeouts; }
    void performWrites() override
    {
        if (!pending.empty())
            _socket.lock()->send(pending, false);
        pending.clear();
    }
    void onDisconnect() override { events.push_back("disconnect"); }

    std::size_t consumePerCall = 0;
    /// Queues what it consumes as output, unflushed.
    bool echoConsumed = false;
    bool moveOnInput = false;
    std::string pending;
    int timeouts = 0;
    std::vector<std::string> events;

private:
    std::weak_ptr<StreamSocket> _socket;
};

class StreamSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { open(StreamSocket::ReadType::ReadPlain); }
    void TearDown() override
    {
        socket.reset();
        if (peer >= 0)
            ::close(peer);
    }

    void open(StreamSocket::ReadType type)
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        handler = std::make_shared<ScriptedHandler>();
        socket = StreamSocket::create(fds[0], false, handler, type);
        peer = fds[1];
    }

    SocketDisposition turn(int events)
    {
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), events);
        return disposition;
    }

    void peerWrite(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(peer, bytes.data(), bytes.size()));
    }

    std::string peerRead() { return readWhileAny(peer); }

    bool peerAtEnd()
    {
        char byte;
        return ::read(peer, &byte, 1) == 0;
    }

    std::shared_ptr<ScriptedHandler> handler;
    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
};
} // namespace

TEST_F(StreamSocketTest, NullHandlerIsRefused)
{
    EXPECT_THROW(
        {
            try
            {
                StreamSocket s(-1, false, nullptr);
            }
            catch (const std::runtime_error& exc)
            {
                EXPECT_STREQ("StreamSocket expects a valid SocketHandler instance.", exc.what());
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(StreamSocketTest, HandlerIsCalledWhileItConsumes)
{
    const struct
    {
        std::size_t perCall;
        std::vector<std::string> events;
    } cases[] = {
        { 0, { "input 10" } },
        { 3, { "input 10", "input 7", "input 4", "input 1" } },
        { 100, { "input 10" } },
    };
    for (const auto& c : cases)
    {
        TearDown();
        SetUp();
        handler->consumePerCall = c.perCall;
        peerWrite("0123456789");
        EXPECT_TRUE(turn(POLLIN).isContinue());
        EXPECT_EQ(c.events, handler->events) << c.perCall;
        EXPECT_EQ(1, handler->timeouts);
    }
}

TEST_F(StreamSocketTest, QuietTurnOnlyChecksTimeouts)
{
    socket->send(std::string("queued"), false);
    socket->shutdown();
    EXPECT_TRUE(turn(0).isContinue());
    EXPECT_EQ(1, handler->timeouts);
    EXPECT_TRUE(handler->events.empty());
    EXPECT_EQ("", peerRead());
    EXPECT_FALSE(socket->isClosed());
}

TEST_F(StreamSocketTest, MoveEndsTheTurnBeforeAnyWrite)
{
    handler->consumePerCall = 1;
    handler->moveOnInput = true;
    socket->send(std::string("not yet"), false);
    peerWrite("abc");
    EXPECT_TRUE(turn(POLLIN | POLLOUT).isMove());
    EXPECT_EQ(std::vector<std::string>{ "input 3" }, handler->events);
    EXPECT_EQ(7u, socket->getOutBuffer().size());
}

TEST_F(StreamSocketTest, ShutdownWritesWhatIsQueuedThenCloses)
{
    socket->send(std::string("first"), false);
    handler->pending = "second";
    socket->shutdown();
    int64_t timeout = 1000;
    EXPECT_TRUE(socket->getPollEvents(std::chrono::steady_clock::now(), timeout) & POLLOUT);

    EXPECT_TRUE(turn(POLLOUT).isClosed());
    EXPECT_EQ("firstsecond", peerRead());
    EXPECT_TRUE(peerAtEnd());
    EXPECT_EQ(std::vector<std::string>{ "disconnect" }, handler->events);
    EXPECT_EQ(11u, socket->bytesSent());
}

TEST_F(StreamSocketTest, HangupStillDeliversTheLastData)
{
    handler->consumePerCall = 100;
    peerWrite("last words");
    ::close(peer);
    peer = -1;
    EXPECT_TRUE(turn(POLLIN | POLLHUP).isClosed());
    EXPECT_EQ((std::vector<std::string>{ "input 10", "disconnect" }), handler->events);

    // Destroying a closed socket does not report the end again.
    socket.reset();
    EXPECT_EQ(2u, handler->events.size());
}

TEST_F(StreamSocketTest, FullReadsAreFollowedByAnotherRead)
{
    peerWrite(std::string(StreamSocket::ReadBufferSize + 5000, 'r'));
    turn(POLLIN);
    EXPECT_EQ(static_cast<std::size_t>(StreamSocket::ReadBufferSize + 5000),
              socket->getInBuffer().size());
    EXPECT_EQ(socket->getInBuffer().size(), socket->bytesRecvd());
}

TEST_F(StreamSocketTest, WritesAreCutToTheSendBufferSize)
{
    LogCapture log;
    socket->send(std::string(40000, 'w'), true);
    EXPECT_TRUE(log.contains("Wrote outgoing data 16384 bytes of 40000 bytes buffered."));
    EXPECT_EQ(40000u, peerRead().size() + socket->getOutBuffer().size());
}

TEST_F(StreamSocketTest, UnsentOutputHoldsInputBack)
{
    socket->setOutputLimit(4096);
    handler->consumePerCall = 1024;
    handler->echoConsumed = true;

    // The peer writes and does not read: input is handled until the output is over the limit.
    peerWrite(std::string(64 * 1024, 'x'));
    turn(POLLIN);
    EXPECT_EQ(5u, handler->events.size());
    EXPECT_EQ(5120u, socket->getOutBuffer().size());

    // Then nothing more is read or handled, and the socket does not ask for input.
    int64_t timeout = 1000000;
    EXPECT_EQ(0, socket->getPollEvents(std::chrono::steady_clock::now(), timeout) & POLLIN);
    peerWrite("more");
    const uint64_t received = socket->bytesRecvd();
    turn(POLLIN);
    EXPECT_EQ(received, socket->bytesRecvd());
    EXPECT_EQ(5u, handler->events.size());

    // Once the output is taken, the held input goes on without waiting for a new byte.
    turn(POLLOUT);
    EXPECT_EQ(5120u, peerRead().size());
    timeout = 1000000;
    EXPECT_TRUE(socket->getPollEvents(std::chrono::steady_clock::now(), timeout) & POLLIN);
    EXPECT_EQ(0, timeout);
    turn(0);
    EXPECT_EQ(10u, handler->events.size());
    EXPECT_GT(socket->bytesRecvd(), received);
}

TEST_F(StreamSocketTest, WriteToAGonePeerCloses)
{
    ::close(peer);
    peer = -1;
    socket->send(std::string("into the void"), false);
    SocketDisposition disposition = turn(POLLOUT);
    EXPECT_TRUE(disposition.isClosed());
    EXPECT_EQ(std::vector<std::string>{ "disconnect" }, handler->events);
}

TEST_F(StreamSocketTest, DescriptorArrivesWithTheFirstData)
{
    TearDown();
    open(StreamSocket::ReadType::ReadExpectDescriptor);

    peerWrite("plain");
    turn(POLLIN);
    EXPECT_EQ(-1, socket->getIncomingFD());
    EXPECT_EQ(StreamSocket::ReadType::ReadExpectDescriptor, socket->getReadType());

    int pipeFds[2];
    ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
    ASSERT_EQ(7, FdPassing::sendWithFd(peer, "with fd", 7, pipeFds[1]));
    ::close(pipeFds[1]);

    turn(POLLIN);
    const int received = socket->getIncomingFD();
    ASSERT_GE(received, 0);
    EXPECT_EQ(StreamSocket::ReadType::ReadPlain, socket->getReadType());
    EXPECT_EQ("plainwith fd", std::string(socket->getInBuffer().begin(), socket->getInBuffer().end()));

    // The passed descriptor is the pipe's write end.
    ASSERT_EQ(1, ::write(received, "!", 1));
    char byte = 0;
    EXPECT_EQ(1, ::read(pipeFds[0], &byte, 1));
    ::close(pipeFds[0]);
}

TEST_F(StreamSocketTest, SniffsTlsOnlyInUntouchedInput)
{
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00", 7);
    peerWrite(hello);
    turn(POLLIN);
    EXPECT_TRUE(socket->sniffSSL());
    socket->getInBuffer().erase(socket->getInBuffer().begin());
    EXPECT_FALSE(socket->sniffSSL());

    TearDown();
    SetUp();
    peerWrite(hello.substr(0, 5));
    turn(POLLIN);
    EXPECT_FALSE(socket->sniffSSL());

    TearDown();
    SetUp();
    peerWrite("GET / ");
    turn(POLLIN);
    EXPECT_FALSE(socket->sniffSSL());

    TearDown();
    SetUp();
    socket->send(std::string("x"), true);
    peerWrite(hello);
    turn(POLLIN);
    EXPECT_FALSE(socket->sniffSSL());
}

TEST_F(StreamSocketTest, DestroyingAnOpenSocketDisconnectsOnceAndShutsDown)
{
    socket.reset();
    EXPECT_EQ(std::vector<std::string>{ "disconnect" }, handler->events);
    EXPECT_TRUE(peerAtEnd());
}
