/*
 * Drives a stream socket over a nonblocking Unix socket pair by calling handlePoll directly with
 * chosen events, so each turn is finished when the call returns and its effects can be checked at
 * once. In a turn, bytes from the peer go to the input buffer and the handler, then the handler's
 * output goes through the output buffer to the peer. One fixture scripts the handler to test
 * input, closing and output limits; the other records the socket's writes to test how output is
 * grouped and cut. Size settings changed on the way are static and must be put back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/socket.h>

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
        // The lock is not checked: the handler is called by the socket itself, which must
        // therefore be owned by a shared_ptr and alive.
        std::shared_ptr<StreamSocket> socket = _socket.lock();
        std::vector<char>& in = socket->getInBuffer();
        events.push_back("input " + std::to_string(in.size()));
        // Capped at what is there, so that the erase below stays inside the buffer.
        const std::size_t take = std::min(consumePerCall, in.size());
        // Must come before the erase, since it sends straight from the input buffer.
        if (echoConsumed)
            socket->send(in.data(), static_cast<int64_t>(take), false);
        in.erase(in.begin(), in.begin() + take);
        if (moveOnInput)
            disposition.setMove([](const std::shared_ptr<Socket>&) {});
    }

    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void checkTimeout(Socket::TimePoint) override { ++timeouts; }
    // Adds the pending text at most once: it is cleared after sending, so further calls in the
    // same turn add nothing and the turn can end.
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
    // Weak, so the handler does not keep the socket alive; the tests rely on socket.reset()
    // destroying it on the spot.
    std::weak_ptr<StreamSocket> _socket;
};

class StreamSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { open(StreamSocket::ReadType::ReadPlain); }
    // Some tests also call this midway to get a fresh pair. A test that closes the peer itself
    // sets it to -1, or the number would be closed twice.
    void TearDown() override
    {
        socket.reset();
        if (peer >= 0)
            ::close(peer);
    }

    // Both ends are nonblocking, so a read with nothing to fetch returns instead of hanging the
    // test. The socket takes over the first descriptor; the second stays with the fixture.
    void open(StreamSocket::ReadType type)
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        handler = std::make_shared<ScriptedHandler>();
        socket = StreamSocket::create(fds[0], false, handler, type);
        peer = fds[1];
    }

    // Plays one turn of a poll loop. The events are what the caller claims, not what the kernel
    // reports, so a test can also pass 0 or an event the socket did not ask for.
    SocketDisposition turn(int events)
    {
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), events);
        return disposition;
    }

    // The bytes must fit the kernel's buffer in one go, since a partial write fails the assertion.
    // ASSERT_EQ is also why this returns void.
    void peerWrite(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(peer, bytes.data(), bytes.size()));
    }

    std::string peerRead() { return readWhileAny(peer); }

    // True only at the end of the stream: an open, empty connection gives -1. Waiting data would
    // give 1 and lose a byte, so read it first.
    bool peerAtEnd()
    {
        char byte;
        return ::read(peer, &byte, 1) == 0;
    }

    // Held here as well, so its events can still be read after the socket is gone.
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
                // Thrown on so that the outer EXPECT_THROW sees it; the inner catch is there only
                // to check the text.
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(StreamSocketTest, HandlerIsCalledWhileItConsumes)
{
    // The handler is called again only while it takes something and input is left. At 3 bytes a
    // call it sees 10, 7, 4 and 1; at 0 the buffer does not shrink, and calling again would never
    // end.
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
        // TearDown goes first because SetUp overwrites the peer's descriptor without closing it.
        TearDown();
        SetUp();
        handler->consumePerCall = c.perCall;
        peerWrite("0123456789");
        EXPECT_TRUE(turn(POLLIN).isContinue());
        EXPECT_EQ(c.events, handler->events) << c.perCall;
        // Timeouts are checked once a turn, however often input was handled.
        EXPECT_EQ(1, handler->timeouts);
    }
}

TEST_F(StreamSocketTest, QuietTurnOnlyChecksTimeouts)
{
    // Output and a shutdown are both waiting, yet a turn without events must neither write nor
    // close.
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
    // Three bytes taken one at a time would mean three calls; the move stops the turn after the
    // first.
    EXPECT_EQ(std::vector<std::string>{ "input 3" }, handler->events);
    // All 7 bytes of "not yet" stay queued although POLLOUT was given.
    EXPECT_EQ(7u, socket->getOutBuffer().size());
}

TEST_F(StreamSocketTest, ShutdownWritesWhatIsQueuedThenCloses)
{
    socket->send(std::string("first"), false);
    // Not in the output buffer yet: the socket gets it from performWrites during the turn, and
    // must do so before closing even though shutdown was already asked for.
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
    // Data and hangup arrive together. The input has to be read and handled before the hangup is
    // acted on, or the last ten bytes would be lost.
    EXPECT_TRUE(turn(POLLIN | POLLHUP).isClosed());
    EXPECT_EQ((std::vector<std::string>{ "input 10", "disconnect" }), handler->events);

    // Destroying a closed socket does not report the end again.
    socket.reset();
    EXPECT_EQ(2u, handler->events.size());
}

TEST_F(StreamSocketTest, FullReadsAreFollowedByAnotherRead)
{
    // Small reads: the peer's socket buffer holds less than a default read.
    const int readSize = StreamSocket::ReadBufferSize;
    StreamSocket::ReadBufferSize = 4096;
    // 12788 bytes make three full reads of 4096 and one of 500, all within a single turn. The
    // handler consumes nothing, so they can be counted in the input buffer.
    peerWrite(std::string(3 * 4096 + 500, 'r'));
    turn(POLLIN);
    // Restored right after the turn, because the static size applies to every stream socket.
    StreamSocket::ReadBufferSize = readSize;
    EXPECT_EQ(static_cast<std::size_t>(3 * 4096 + 500), socket->getInBuffer().size());
    EXPECT_EQ(socket->getInBuffer().size(), socket->bytesRecvd());
}

TEST_F(StreamSocketTest, UnsentOutputHoldsInputBack)
{
    socket->setOutputLimit(4096);
    handler->consumePerCall = 1024;
    handler->echoConsumed = true;

    // The peer writes and does not read: input is handled until the output is over the limit.
    peerWrite(std::string(64 * 1024, 'x'));
    turn(POLLIN);
    // The limit has to be exceeded, not just reached: four calls queue 4096 bytes, which still
    // allows a fifth, and that makes 5120.
    EXPECT_EQ(5u, handler->events.size());
    EXPECT_EQ(5120u, socket->getOutBuffer().size());

    // Then nothing more is read or handled, and the socket does not ask for input.
    int64_t timeout = 1000000;
    EXPECT_EQ(0, socket->getPollEvents(std::chrono::steady_clock::now(), timeout) & POLLIN);
    peerWrite("more");
    const uint64_t received = socket->bytesRecvd();
    // POLLIN is passed although the socket did not ask for it, and still nothing may be read.
    turn(POLLIN);
    EXPECT_EQ(received, socket->bytesRecvd());
    EXPECT_EQ(5u, handler->events.size());

    // Once the output is taken, the held input goes on without waiting for a new byte.
    turn(POLLOUT);
    EXPECT_EQ(5120u, peerRead().size());
    timeout = 1000000;
    EXPECT_TRUE(socket->getPollEvents(std::chrono::steady_clock::now(), timeout) & POLLIN);
    // Input already held in the buffer raises no poll event, so the timeout drops to 0 to bring
    // the next turn at once.
    EXPECT_EQ(0, timeout);
    turn(0);
    // Five more calls fill the output past the limit again, so handling pauses at ten.
    EXPECT_EQ(10u, handler->events.size());
    EXPECT_GT(socket->bytesRecvd(), received);
}

TEST_F(StreamSocketTest, WriteToAGonePeerCloses)
{
    ::close(peer);
    peer = -1;
    // Left unflushed, so the failure is met by the write inside the turn.
    socket->send(std::string("into the void"), false);
    SocketDisposition disposition = turn(POLLOUT);
    EXPECT_TRUE(disposition.isClosed());
    EXPECT_EQ(std::vector<std::string>{ "disconnect" }, handler->events);
}

TEST_F(StreamSocketTest, DescriptorArrivesWithTheFirstData)
{
    TearDown();
    open(StreamSocket::ReadType::ReadExpectDescriptor);

    // Data without a descriptor leaves the socket still expecting one.
    peerWrite("plain");
    turn(POLLIN);
    EXPECT_EQ(-1, socket->getIncomingFD());
    EXPECT_EQ(StreamSocket::ReadType::ReadExpectDescriptor, socket->getReadType());

    int pipeFds[2];
    ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
    // The receiver gets its own duplicate, so the sender's copy can be closed right after sending.
    ASSERT_EQ(7, FdPassing::sendWithFd(peer, "with fd", 7, pipeFds[1]));
    ::close(pipeFds[1]);

    turn(POLLIN);
    const int received = socket->getIncomingFD();
    ASSERT_GE(received, 0);
    // One descriptor is accepted; after it the socket reads plainly.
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
    // The length is given because the text contains zero bytes: without it the string would end
    // after four.
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00", 7);
    peerWrite(hello);
    turn(POLLIN);
    EXPECT_TRUE(socket->sniffSSL());
    // With one byte taken out, the buffer no longer holds the input from its start, so the check
    // must say no.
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
    // The input is the same as in the first case; the difference is that a byte has already been
    // sent.
    socket->send(std::string("x"), true);
    peerWrite(hello);
    turn(POLLIN);
    EXPECT_FALSE(socket->sniffSSL());
}

TEST_F(StreamSocketTest, DestroyingAnOpenSocketDisconnectsOnceAndShutsDown)
{
    // Nothing closed the socket before, so its destruction has to report the disconnect, once.
    socket.reset();
    EXPECT_EQ(std::vector<std::string>{ "disconnect" }, handler->events);
    EXPECT_TRUE(peerAtEnd());
}

namespace
{
/// Writes through the real socket, recording each write; it can cut the next write short and
/// then refuse writes as a full kernel buffer does.
class RecordingSocket : public StreamSocket
{
public:
    using StreamSocket::StreamSocket;

    // The refusal is checked first. A cut write disarms itself and turns refusal on, so the next
    // attempt fails with EAGAIN, as after a partial write into a full buffer. Writes that are
    // refused are not recorded, and a write no longer than shortWrite passes whole and leaves the
    // cut armed.
    int writeData(const char* buf, int len) override
    {
        if (refuseWrites)
        {
            errno = EAGAIN;
            return -1;
        }
        if (shortWrite > 0 && len > shortWrite)
        {
            len = shortWrite;
            shortWrite = 0;
            refuseWrites = true;
        }
        writes.push_back(len);
        return StreamSocket::writeData(buf, len);
    }

    std::vector<int> writes;
    int shortWrite = 0;
    bool refuseWrites = false;
};

/// Hands the socket one queued frame a call, as a session's sender queue does, and notes how
/// many writes had gone out before each.
class QueueHandler : public SimpleSocketHandler
{
public:
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override { _socket = socket; }
    void handleIncomingMessage(SocketDisposition&) override {}
    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLOUT; }
    void performWrites() override
    {
        // Returning without sending is how the socket learns that there is nothing more to fetch.
        if (queue.empty())
            return;
        // An unchecked cast, valid because the fixture pairs this handler with a RecordingSocket
        // only.
        std::shared_ptr<RecordingSocket> socket
            = std::static_pointer_cast<RecordingSocket>(_socket.lock());
        writesBeforeFrame.push_back(socket->writes.size());
        socket->send(queue.front(), false);
        queue.pop_front();
    }

    std::deque<std::string> queue;
    std::vector<std::size_t> writesBeforeFrame;

private:
    std::weak_ptr<StreamSocket> _socket;
};

class WriteTurnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        handler = std::make_shared<QueueHandler>();
        socket = StreamSocket::create<RecordingSocket>(fds[0], false, handler);
        peer = fds[1];
    }
    void TearDown() override
    {
        // Done here rather than in the test, so that it also happens when an assertion ends the
        // test early.
        StreamSocket::MaxWriteSize = _maxWriteSize;
        socket.reset();
        ::close(peer);
    }

    /// Frames of distinct bytes and sizes; what they make together.
    std::string queueFrames(int count, std::size_t size)
    {
        std::string all;
        for (int i = 0; i < count; ++i)
        {
            // Frame i is i bytes longer than the first and has its own letter, so a lost, repeated
            // or swapped frame changes the joined text.
            handler->queue.emplace_back(size + i, static_cast<char>('a' + i % 26));
            all += handler->queue.back();
        }
        return all;
    }

    void turn()
    {
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), POLLOUT);
    }

    std::shared_ptr<QueueHandler> handler;
    std::shared_ptr<RecordingSocket> socket;
    int peer = -1;

private:
    // Taken when the fixture is built, before a test body can change the static value.
    const int _maxWriteSize = StreamSocket::MaxWriteSize;
};
} // namespace

TEST_F(WriteTurnTest, QueuedFramesLeaveTogetherInOrder)
{
    const std::string all = queueFrames(15, 300);
    turn();
    // Fifteen frames of 300 to 314 bytes, 4605 in all, leave in a single write.
    EXPECT_EQ(std::vector<int>{ static_cast<int>(all.size()) }, socket->writes);
    // Fifteen zeros: each frame was fetched before anything was written.
    EXPECT_EQ(std::vector<std::size_t>(15, 0), handler->writesBeforeFrame);
    EXPECT_EQ(all, readWhileAny(peer));
    EXPECT_TRUE(socket->getOutBuffer().empty());
}

TEST_F(WriteTurnTest, AShortWriteKeepsTheRestQueuedInOrder)
{
    const std::string all = queueFrames(6, 1000);
    // The six frames make 6015 bytes. The cut falls inside the third one, which starts at 2001, so
    // 3515 bytes stay queued from the middle of a frame.
    socket->shortWrite = 2500;
    turn();
    EXPECT_EQ(std::vector<int>{ 2500 }, socket->writes);
    EXPECT_EQ(all.substr(0, 2500), readWhileAny(peer));
    EXPECT_EQ(all.substr(2500), std::string(socket->getOutBuffer().begin(),
                                            socket->getOutBuffer().end()));

    // Frames queued since go behind what was left.
    const std::string later(700, 'z');
    handler->queue.push_back(later);
    // The refusal lasts until it is cleared, which stands for the kernel having room again.
    socket->refuseWrites = false;
    turn();
    EXPECT_EQ(all.substr(2500) + later, readWhileAny(peer));
    EXPECT_TRUE(socket->getOutBuffer().empty());
}

TEST_F(WriteTurnTest, ATurnTakesFramesUpToTheSendBufferSize)
{
    StreamSocket::MaxWriteSize = 0;
    const std::size_t bound = socket->writeTurnSize();
    ASSERT_EQ(static_cast<std::size_t>(socket->getSendBufferSize()), bound);
    // Two such frames stay under the bound and three exceed it. The third is therefore fetched
    // before any write, and the fourth only after one.
    const std::size_t size = bound / 3 + 1;
    const std::string all = queueFrames(7, size);
    turn();

    // Frames join a turn until it is full; no write is larger than the bound.
    ASSERT_EQ(7u, handler->writesBeforeFrame.size());
    EXPECT_EQ(0u, handler->writesBeforeFrame[2]);
    EXPECT_GT(handler->writesBeforeFrame[3], 0u);
    for (int written : socket->writes)
        EXPECT_LE(static_cast<std::size_t>(written), bound);
    // The first write is filled to the bound exactly, so it ends inside the third frame.
    EXPECT_EQ(static_cast<int>(bound), socket->writes.front());
    EXPECT_EQ(all, readWhileAny(peer));
}

TEST_F(WriteTurnTest, AFlushedSendIsCutToTheWriteTurnSize)
{
    const std::size_t bound = socket->writeTurnSize();
    const std::string data(bound + 1000, 'w');
    socket->send(data, true);
    std::string got = readWhileAny(peer);
    // Each read by the peer makes room for the next turn. The count keeps a stalled socket from
    // looping forever.
    for (int i = 0; i < 100 && got.size() < data.size(); ++i)
    {
        turn();
        got += readWhileAny(peer);
    }
    EXPECT_EQ(data, got);
    ASSERT_FALSE(socket->writes.empty());
    EXPECT_EQ(static_cast<int>(bound), socket->writes.front());
    for (int written : socket->writes)
        EXPECT_LE(static_cast<std::size_t>(written), bound);
}

TEST_F(StreamSocketTest, HeadAndBodyLeaveWholeAndInOrderBehindWhatIsQueued)
{
    const struct
    {
        const char* name;
        std::string queued;
        std::string head;
        std::size_t bodySize;
    } cases[] = {
        { "nothing queued", "", "HEAD", 300 },
        { "behind queued bytes", "before", "HEAD", 300 },
        { "no head", "", "", 5000 },
        { "no body", "", "HEAD", 0 },
        // More than the kernel takes at once: the rest waits for POLLOUT.
        { "larger than the send buffer", "", "HEAD", 4 * 1024 * 1024 },
        { "larger, behind queued bytes", "before", "HEAD", 4 * 1024 * 1024 },
    };
    for (const auto& c : cases)
    {
        socket.reset();
        ::close(peer);
        open(StreamSocket::ReadType::ReadPlain);
        std::string body(c.bodySize, '\0');
        // The i / 251 term breaks the 256-byte period of i * 13, so a block displaced by 256 bytes
        // would show.
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 13 + i / 251);
        if (!c.queued.empty())
            socket->send(c.queued, false);

        // May write at once, but earlier queued bytes must still go first; what the kernel does
        // not take is left for the turns below.
        socket->sendHeadAndBody(c.head.data(), c.head.size(), body.data(), body.size());
        const std::string expected = c.queued + c.head + body;
        std::string got = peerRead();
        for (int i = 0; i < 10000 && got.size() < expected.size(); ++i)
        {
            turn(POLLOUT);
            got += peerRead();
        }
        EXPECT_EQ(expected.size(), got.size()) << c.name;
        // Compared as a bool, since EXPECT_EQ would put both strings, megabytes long, into a
        // failure message.
        EXPECT_TRUE(expected == got) << c.name;
        EXPECT_TRUE(socket->getOutBuffer().empty()) << c.name;
        EXPECT_EQ(expected.size(), socket->bytesSent()) << c.name;
    }
}

TEST_F(StreamSocketTest, HeadAndBodyToAGonePeerStayQueuedAndTheSocketCloses)
{
    ::close(peer);
    peer = -1;
    const std::string body(1000, 'b');
    socket->sendHeadAndBody("HEAD", 4, body.data(), body.size());
    // 4 bytes of head and 1000 of body: the failed send drops nothing and does not close the
    // socket itself; that is left to the next turn.
    EXPECT_EQ(1004u, socket->getOutBuffer().size());
    EXPECT_TRUE(turn(POLLOUT).isClosed());
}
