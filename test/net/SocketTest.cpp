/*
 * Exercises the base socket on its own, without a poll loop, through a TestSocket whose peer end
 * the test can read and through a bare subclass with stubbed virtual calls. What the socket logs
 * counts as behaviour here, so the ownership tests capture the log and search it for given texts.
 * Their outcome depends on the thread that makes, calls or releases the socket, which is why these
 * steps run on chosen named threads.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <fcntl.h>
#include <unistd.h>

#include "../support/ForeignCall.hpp"
#include "../support/LogCapture.hpp"
#include "../support/NamedThread.hpp"
#include "../support/TestSocket.hpp"
#include "ProtocolHandler.hpp"
#include "Socket.hpp"

TEST(SocketTest, LocalAddresses)
{
    const struct
    {
        const char* address;
        bool local;
    } cases[] = {
        { "127.0.0.1", true },    { "127.0.0.53", true },       { "::1", true },
        { "/tmp/x", true },       { "10.0.0.1", false },        { "uds-to-pid-42", false },
        { "::ffff:127.0.0.1", true }, { "", false },           { "127.1.0.1", false },
        { "::ffff:10.0.0.1", false }, { "::ffff:127.1.0.1", false }, { "::ffff:", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.local, Socket::isLocalAddress(c.address)) << c.address;
}

TEST(SocketTest, SendBufferReadBackIsClampedAboveTheLimit)
{
    EXPECT_EQ(262144, Socket::clampSendBufferSize(262144));
    // One byte over the limit gives 131072, not the limit itself.
    EXPECT_EQ(131072, Socket::clampSendBufferSize(262145));
    EXPECT_EQ(4608, Socket::clampSendBufferSize(4608));

    auto socket = TestSocket::create();
    EXPECT_EQ(Socket::DefaultSendBufferSize, socket->getSendBufferSize());
    ASSERT_TRUE(socket->setSocketBufferSize(65536));
    // The kernel reports (and we keep) what it made of the request.
    int readBack = 0;
    socklen_t len = sizeof(readBack);
    ASSERT_EQ(0, ::getsockopt(socket->getFD(), SOL_SOCKET, SO_SNDBUF, &readBack, &len));
    // Linux doubles a requested SO_SNDBUF, so the expectation is built from the value read back
    // and not from 65536.
    EXPECT_EQ(Socket::clampSendBufferSize(readBack), socket->getSendBufferSize());
}

TEST(SocketTest, SettingTheSameOwnerLogsNothing)
{
    auto socket = TestSocket::create();
    LogCapture log;
    // The creating thread already owns the socket, so this changes nothing and must stay silent.
    socket->setThreadOwner(std::this_thread::get_id());
    EXPECT_FALSE(log.contains("Thread affinity set to"));

    socket->setThreadOwner(std::thread::id());
    EXPECT_TRUE(log.contains("Thread affinity set to 0 (was 0x"));
}

TEST(SocketTest, ForeignThreadIsReportedWithBothNames)
{
    expectForeignCallReported(
        []()
        {
            std::shared_ptr<Socket> socket;
            NamedThread owner("sock-owner");
            // Creation and release both run on the owner's thread, which leaves the assert as the
            // one foreign call.
            owner.run([&]() { socket = TestSocket::create(); });
            NamedThread("sock-caller").run([&]() { socket->assertCorrectThread(); });
            owner.run([&]() { socket.reset(); });
        },
        "socket #[0-9]+", "sock-owner", "sock-caller");
}

TEST(SocketTest, UnownedAndInhibitedSocketsAreNotChecked)
{
    auto socket = TestSocket::create();
    LogCapture log;
    socket->setThreadOwner(std::thread::id());
    NamedThread("sock-any").run([&]() { socket->assertCorrectThread(); });

    socket->setThreadOwner(std::this_thread::get_id());
    // The flag is static and acts on every socket, so it must be cleared again before the last
    // check and for later tests.
    Socket::InhibitThreadChecks = true;
    NamedThread("sock-dump").run([&]() { socket->assertCorrectThread(); });
    Socket::InhibitThreadChecks = false;

    socket->assertCorrectThread();
    EXPECT_TRUE(noForeignCallReported(log)) << log.all();
}

TEST(SocketTest, PeerPidOfALocalPairIsOurs)
{
    auto socket = TestSocket::create();
    EXPECT_EQ(::getpid(), socket->getPid());

    struct Closed : Socket
    {
        Closed()
            : Socket(-1)
        {
        }
        int getPollEvents(TimePoint, int64_t&) override { return 0; }
        void handlePoll(SocketDisposition&, TimePoint, int) override {}
    };
    Closed closed;
    EXPECT_EQ(-1, closed.getPid());
}

TEST(SocketTest, DestructionClosesTheDescriptor)
{
    auto socket = TestSocket::create();
    // The number is kept because the socket is gone when it is checked. Nothing may open a
    // descriptor in between, or the number could be in use again.
    const int fd = socket->getFD();
    socket.reset();
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
}

TEST(SocketTest, ShutdownStopsTrafficButKeepsTheDescriptor)
{
    auto socket = TestSocket::create();
    socket->shutdown();
    char byte;
    // A read of 0 is the end of the stream; an open but silent peer would not give it.
    EXPECT_EQ(0, ::read(socket->peer(), &byte, 1));
    EXPECT_NE(-1, ::fcntl(socket->getFD(), F_GETFD));
}

TEST(SocketTest, SimpleHandlerSendsNothing)
{
    struct Handler : SimpleSocketHandler
    {
        void onConnect(const std::shared_ptr<StreamSocket>&) override {}
        void handleIncomingMessage(SocketDisposition&) override {}
        int getPollEvents(Socket::TimePoint, int64_t&) override { return 0; }
        void performWrites() override {}
    };
    Handler handler;
    EXPECT_EQ(0, handler.sendTextMessage("abc", 3));
    EXPECT_EQ(0, handler.sendBinaryMessage("abc", 3, true));
    // Values other than zero show that the call leaves its arguments alone.
    uint64_t sent = 7, recv = 9;
    handler.getIOStats(sent, recv);
    EXPECT_EQ(7u, sent);
    EXPECT_EQ(9u, recv);

    std::ostringstream os;
    handler.dumpState(os);
    EXPECT_EQ("\n", os.str());
}
