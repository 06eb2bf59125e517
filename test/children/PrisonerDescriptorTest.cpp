#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FdPassing.hpp"
#include "PrisonerRequestDispatcher.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"

namespace
{
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

/// A prisoner connection driven by hand; the peer end plays the kit.
class PrisonerDescriptorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        dispatcher = std::make_shared<PrisonerRequestDispatcher>();
        socket = StreamSocket::create(fds[0], false, dispatcher,
                                      StreamSocket::ReadType::ReadExpectDescriptor);
        peer = fds[1];
        ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
    }

    void TearDown() override
    {
        socket.reset();
        dispatcher.reset();
        for (int fd : { peer, pipeFds[0], pipeFds[1] })
            if (fd >= 0)
                ::close(fd);
    }

    void turn(int events)
    {
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), events);
    }

    /// Sends text with the pipe's write end; returns the number it got here.
    int sendWithPipe(const std::string& text)
    {
        EXPECT_EQ(static_cast<ssize_t>(text.size()),
                  FdPassing::sendWithFd(peer, text.data(), text.size(), pipeFds[1]));
        turn(POLLIN);
        return socket->getIncomingFD();
    }

    std::shared_ptr<PrisonerRequestDispatcher> dispatcher;
    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
    int pipeFds[2] = { -1, -1 };
};
} // namespace

// A kit that passes its descriptor and goes away before its request is complete.
TEST_F(PrisonerDescriptorTest, DescriptorOfAnUnfinishedRequestIsClosedAtDisconnect)
{
    const int received = sendWithPipe("GET /zorvws/newchild?jailid=j HTTP/1.1\r\n");
    ASSERT_GE(received, 0);
    ASSERT_TRUE(isOpen(received));

    ::close(peer);
    peer = -1;
    turn(POLLIN | POLLHUP);
    ASSERT_TRUE(socket->isClosed());
    EXPECT_FALSE(isOpen(received));
}

// A refused request closes the descriptor once: a later refusal on the same connection must not
// close whatever file has its number by then.
TEST_F(PrisonerDescriptorTest, RefusalsCloseThePassedDescriptorOnce)
{
    const std::string bogus = "GET /bogus HTTP/1.1\r\nHost: x\r\n\r\n";
    const int received = sendWithPipe(bogus);
    ASSERT_GE(received, 0);
    EXPECT_FALSE(isOpen(received));

    // The number is reused by another file of the process.
    int other[2];
    ASSERT_EQ(0, ::pipe2(other, O_CLOEXEC));
    if (other[0] != received)
    {
        ASSERT_EQ(received, ::dup3(other[0], received, O_CLOEXEC));
        ::close(other[0]);
    }

    // The peer keeps talking before the refusal has closed the connection.
    std::vector<char>& in = socket->getInBuffer();
    in.assign(bogus.begin(), bogus.end());
    SocketDisposition disposition(socket);
    dispatcher->handleIncomingMessage(disposition);

    EXPECT_TRUE(isOpen(received));
    ::close(received);
    ::close(other[1]);
}
