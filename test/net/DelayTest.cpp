#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "Delay.hpp"
#include "StateReport.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

/// Reads exactly count bytes within a generous bound; fewer on end of stream or time-out.
std::string readBytes(int fd, std::size_t count)
{
    std::string out;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (out.size() < count && Clock::now() < deadline)
    {
        struct pollfd pfd = { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, std::min(sizeof(buf), count - out.size()));
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

/// True once the descriptor reads end of stream (bounded wait).
bool readsEnd(int fd)
{
    struct pollfd pfd = { fd, POLLIN, 0 };
    if (::poll(&pfd, 1, 10000) <= 0)
        return false;
    char byte;
    return ::read(fd, &byte, 1) == 0;
}

struct Spliced
{
    Spliced(int delayMs)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        remote = fds[1];
        local = Delay::create(delayMs, fds[0]);
    }
    ~Spliced()
    {
        if (local >= 0)
            ::close(local);
        if (remote >= 0)
            ::close(remote);
    }
    int local = -1;  // what the caller uses in place of the real connection
    int remote = -1; // the real connection's far end
};
} // namespace

TEST(DelayTest, DumpBeforeAnyDelayWritesNothing)
{
    std::ostringstream os;
    Delay::dumpState(os);
    EXPECT_EQ("", os.str());
}

TEST(DelayTest, BytesAreHeldBackInBothDirectionsAndKeepTheirOrder)
{
    Spliced link(100);
    ASSERT_GE(link.local, 0);

    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(3, ::write(link.local, "abc", 3));
    ASSERT_EQ(3, ::write(link.local, "def", 3));
    EXPECT_EQ("abcdef", readBytes(link.remote, 6));
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(99));

    const Clock::time_point back = Clock::now();
    ASSERT_EQ(5, ::write(link.remote, "reply", 5));
    EXPECT_EQ("reply", readBytes(link.local, 5));
    EXPECT_GE(Clock::now() - back, std::chrono::milliseconds(99));

    // Written on the delay poll's own thread, as the state report asks for it.
    StateReport::Part part = Delay::askState();
    const std::string text
        = StateReport::collect(part, StateReport::Clock::now() + StateReport::AnswerLimit);
    EXPECT_EQ(0u, text.find("Delay poll:\n Poll [")) << text;
}

TEST(DelayTest, CloseOfThePeerReachesTheCallerAfterTheData)
{
    Spliced link(20);
    ASSERT_EQ(4, ::write(link.remote, "last", 4));
    ::close(link.remote);
    link.remote = -1;
    EXPECT_EQ("last", readBytes(link.local, 4));
    EXPECT_TRUE(readsEnd(link.local));
}

TEST(DelayTest, SecondSpliceSharesThePollThread)
{
    Spliced first(10);
    Spliced second(10);
    ASSERT_EQ(1, ::write(first.local, "1", 1));
    ASSERT_EQ(1, ::write(second.local, "2", 1));
    EXPECT_EQ("1", readBytes(first.remote, 1));
    EXPECT_EQ("2", readBytes(second.remote, 1));
}

TEST(DelayTest, EndsDroppedByTheirPollAreFreedWithTheirDescriptors)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
    auto outer = std::make_shared<DelaySocket>(10, fds[0]);
    auto inner = std::make_shared<DelaySocket>(10, fds[1]);
    outer->setDestination(inner);
    inner->setDestination(outer);
    const std::weak_ptr<DelaySocket> outerLeft = outer;
    const std::weak_ptr<DelaySocket> innerLeft = inner;

    // What a poll does with sockets it stops serving: it lets go of them.
    outer.reset();
    inner.reset();
    EXPECT_TRUE(outerLeft.expired());
    EXPECT_TRUE(innerLeft.expired());
    EXPECT_EQ(-1, ::fcntl(fds[0], F_GETFD));
    EXPECT_EQ(-1, ::fcntl(fds[1], F_GETFD));
}
