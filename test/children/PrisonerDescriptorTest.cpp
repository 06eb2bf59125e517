#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
        for (int* fd : { &peer, &pipeFds[0], &pipeFds[1] })
        {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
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

// A descriptor passed with an unfinished or refused request stays the socket's, which closes it
// once, when it goes: the dispatcher never closes a number that may belong to another file.
TEST_F(PrisonerDescriptorTest, DescriptorOfAnUnacceptedRequestGoesWithItsSocket)
{
    const struct
    {
        const char* name;
        const char* request;
        bool peerLeaves;
    } cases[] = {
        { "unfinished, peer gone", "GET /zorvws/newchild?jailid=j HTTP/1.1\r\n", true },
        { "refused", "GET /bogus HTTP/1.1\r\nHost: x\r\n\r\n", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int received = sendWithPipe(c.request);
        ASSERT_GE(received, 0);
        if (c.peerLeaves)
        {
            ::close(peer);
            peer = -1;
            turn(POLLIN | POLLHUP);
            ASSERT_TRUE(socket->isClosed());
        }
        else
        {
            // The peer keeps talking before the refusal has closed the connection.
            std::vector<char>& in = socket->getInBuffer();
            in.assign(c.request, c.request + std::strlen(c.request));
            SocketDisposition disposition(socket);
            dispatcher->handleIncomingMessage(disposition);
        }
        EXPECT_TRUE(isOpen(received)) << "closed while its socket still has it";

        socket.reset();
        dispatcher.reset();
        EXPECT_FALSE(isOpen(received));
    }
}

// A child that connects and never completes its upgrade request is closed after the limit; one
// that is still in time is left alone.
TEST_F(PrisonerDescriptorTest, UnfinishedUpgradeTimesOut)
{
    const struct
    {
        const char* name;
        const char* sent;
        std::chrono::seconds after;
        bool closed;
    } cases[] = {
        { "silent, in time", "", std::chrono::seconds(1), false },
        { "silent, too late", "", PrisonerRequestDispatcher::UpgradeTimeout, true },
        { "half a request, too late", "GET /zorvws/newchild?jailid=j HTTP/1.1\r\n",
          PrisonerRequestDispatcher::UpgradeTimeout + std::chrono::seconds(1), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const auto start = std::chrono::steady_clock::now();
        if (*c.sent)
        {
            ASSERT_GE(sendWithPipe(c.sent), 0);
        }

        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, start + c.after, 0);
        EXPECT_EQ(c.closed, socket->isShutdownSignalled());
        if (c.closed)
        {
            // The next turn, woken by the shutdown's POLLOUT, closes it.
            SocketDisposition next(socket);
            socket->handlePoll(next, start + c.after, POLLOUT);
            EXPECT_TRUE(next.isClosed());
        }
    }
}
