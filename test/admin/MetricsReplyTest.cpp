// The metrics answer's connection in a poll of its own: the whole answer reaches a reader that
// takes it slowly, and a reader that never takes it loses the connection.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/ReadAll.hpp"
#include "MetricsReply.hpp"
#include "SocketPoll.hpp"
#include "StreamSocket.hpp"

namespace
{
/// Far more than a socket buffer holds: the first write leaves most of it.
std::string bigAnswer()
{
    std::string answer;
    for (int i = 0; answer.size() < 8 * 1024 * 1024; ++i)
        answer += "line_" + std::to_string(i) + " 1234567890\n";
    return answer;
}

/// The server's end (non-blocking, in the poll) and the reader's end.
std::pair<int, int> connectionPair()
{
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    EXPECT_EQ(0, ::fcntl(fds[0], F_SETFL, O_NONBLOCK));
    return { fds[0], fds[1] };
}
} // namespace

TEST(MetricsReply, SlowReaderGetsTheWholeAnswerThenTheEnd)
{
    const std::string answer = bigAnswer();
    const auto fds = connectionPair();
    SocketPoll poll("metrics_reply");
    poll.startThread();
    poll.insertNewSocket(StreamSocket::create(
        fds.first, false,
        std::make_shared<MetricsReply>(answer, std::chrono::steady_clock::now())));
    // The poll meets a full socket buffer before the reader starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string received = readAll(fds.second);
    poll.joinThread();
    EXPECT_EQ(answer.size(), received.size());
    EXPECT_TRUE(answer == received);
}

TEST(MetricsReply, ReaderThatTakesNothingInTimeLosesTheConnection)
{
    const std::string answer = bigAnswer();
    const auto fds = connectionPair();
    SocketPoll poll("metrics_reply");
    poll.startThread();
    poll.insertNewSocket(StreamSocket::create(
        fds.first, false,
        std::make_shared<MetricsReply>(answer, std::chrono::steady_clock::now()
                                                   - MetricsReply::WriteTimeout)));
    const std::string received = readAll(fds.second);
    poll.joinThread();
    EXPECT_LT(received.size(), answer.size());
}
