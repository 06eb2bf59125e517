// A request head must be complete within its time from its first byte: a head that trickles in
// is answered with 408 and closed, however often its bytes come; a slow head that completes in
// time is served, also on a connection that idled longer than that time before it.
#include <poll.h>
#include <thread>

#include "DaemonFixture.hpp"
#include "../support/LoopbackConnect.hpp"
#include "../support/SendAll.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

const std::string Head = "GET /hosting/version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "User-Agent: trickle\r\n\r\n";

class RequestHeadTimeout : public DaemonFixture
{
protected:
    void SetUp() override
    {
        _port = daemon_test::freePort();
        const std::vector<std::string> args{ "--disable-ssl", "--port=" + std::to_string(_port),
                                             "--override=net.request_head_timeout_secs=2" };
        _daemon = start(arguments(writeConfig(), args));
        ASSERT_TRUE(_daemon->waitForStderr("Ready to accept connections on port "
                                           + std::to_string(_port)))
            << _daemon->stderrText();
        _fd = connectLoopback(_port);
        ASSERT_GE(_fd, 0);
    }

    void TearDown() override
    {
        if (_fd >= 0)
            ::close(_fd);
        if (_daemon)
        {
            _daemon->signal(SIGTERM);
            EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(20))) << _daemon->stderrText();
            _daemon.reset();
        }
    }

    /// What the server sent within the time; ended tells whether it closed the connection.
    std::string readFor(std::chrono::milliseconds limit, bool& ended) const
    {
        std::string got;
        ended = false;
        const Clock::time_point deadline = Clock::now() + limit;
        while (!ended && Clock::now() < deadline)
        {
            pollfd pfd = { _fd, POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(_fd, buf, sizeof(buf), 0);
            if (n <= 0)
                ended = true;
            else
                got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    /// Sends the text in pieces of the size, a gap between two; stops when the server answered.
    bool sendInPieces(const std::string& text, std::size_t piece, std::chrono::milliseconds gap)
    {
        for (std::size_t at = 0; at < text.size(); at += piece)
        {
            if (at)
            {
                pollfd pfd = { _fd, POLLIN, 0 };
                if (::poll(&pfd, 1, static_cast<int>(gap.count())) > 0)
                    return false;
            }
            if (!sendAll(_fd, text.substr(at, piece)))
                return false;
        }
        return true;
    }

    /// Reads one answer with a body; its status line.
    std::string statusLine()
    {
        bool ended = false;
        std::string got;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (got.find("}}") == std::string::npos && !ended && Clock::now() < deadline)
            got += readFor(std::chrono::milliseconds(200), ended);
        return got.substr(0, got.find("\r\n"));
    }

    int _port = 0;
    std::unique_ptr<daemon_test::Daemon> _daemon;
    int _fd = -1;
};
} // namespace

TEST_F(RequestHeadTimeout, AHeadTricklingPastItsTimeIsAnswered408AndClosed)
{
    // One byte every 250 ms: never idle, and never complete in time.
    EXPECT_FALSE(sendInPieces(Head + Head, 1, std::chrono::milliseconds(250)));
    bool ended = false;
    const std::string answer = readFor(std::chrono::seconds(20), ended);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 408 Request Timeout")
        << _daemon->stderrText();
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(ended);
}

TEST_F(RequestHeadTimeout, SlowHeadsCompleteInTimeAreServedAfterAnyIdleTime)
{
    // Three pieces over about a second.
    ASSERT_TRUE(sendInPieces(Head, Head.size() / 3 + 1, std::chrono::milliseconds(400)));
    EXPECT_EQ(statusLine(), "HTTP/1.1 200 OK") << _daemon->stderrText();

    // A fresh connection idle longer than a head may take: the clock starts with the first byte.
    ::close(_fd);
    _fd = connectLoopback(_port);
    ASSERT_GE(_fd, 0);
    bool ended = false;
    EXPECT_EQ(readFor(std::chrono::milliseconds(2500), ended), "");
    EXPECT_FALSE(ended);
    ASSERT_TRUE(sendInPieces(Head, Head.size() / 2 + 1, std::chrono::milliseconds(400)));
    EXPECT_EQ(statusLine(), "HTTP/1.1 200 OK") << _daemon->stderrText();
}
