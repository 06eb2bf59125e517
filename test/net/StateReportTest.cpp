// Parts of a state report are written by the threads that own the state; a thread that does not
// answer in time gets a line saying so instead of stalling the report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "SocketPoll.hpp"
#include "StateReport.hpp"

namespace
{
using namespace std::chrono_literals;

/// Writes the name of the thread it runs on.
StateReport::Writer threadWriter(std::thread::id& wroteOn)
{
    return [&wroteOn](std::ostream& os)
    {
        wroteOn = std::this_thread::get_id();
        os << "state\n";
    };
}

std::thread::id pollThreadOf(SocketPoll& poll)
{
    std::promise<std::thread::id> id;
    poll.addCallback([&id]() { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}
} // namespace

TEST(StateReportTest, EachPartIsWrittenByItsOwner)
{
    SocketPoll running("report_live");
    ASSERT_TRUE(running.startThread());
    const std::thread::id runningThread = pollThreadOf(running);
    SocketPoll idle("report_idle");

    const struct
    {
        const char* name;
        SocketPoll& poll;
        std::thread::id expected;
    } cases[] = {
        { "live poll: its thread", running, runningThread },
        { "poll without a thread: the caller", idle, std::this_thread::get_id() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::thread::id wroteOn;
        StateReport::Part part = StateReport::ask(c.poll, threadWriter(wroteOn));
        EXPECT_EQ("state\n", StateReport::collect(part, StateReport::Clock::now() + 10s));
        EXPECT_EQ(c.expected, wroteOn);
    }

    // Asked on its own thread, a poll writes at once: waiting for itself would never end.
    std::promise<std::string> own;
    std::thread::id wroteOn;
    running.addCallback(
        [&]()
        {
            StateReport::Part part = StateReport::ask(running, threadWriter(wroteOn));
            own.set_value(StateReport::collect(part, StateReport::Clock::now()));
        });
    EXPECT_EQ("state\n", own.get_future().get());
    EXPECT_EQ(runningThread, wroteOn);
    running.joinThread();
}

TEST(StateReportTest, BlockedOwnerGetsALineAndTheReportGoesOn)
{
    SocketPoll blocked("report_stuck");
    ASSERT_TRUE(blocked.startThread());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    blocked.addCallback([released]() { released.wait(); });

    std::atomic<bool> wrote{ false };
    StateReport::Part part =
        StateReport::ask(blocked, [&wrote](std::ostream& os) { wrote = true; os << "late\n"; });
    EXPECT_EQ("\t[report_stuck] did not answer.\n",
              StateReport::collect(part, StateReport::Clock::now() + 50ms));

    // Released later, the writer still runs, into a report nobody reads any more. A task
    // queued behind it shows when it has had its turn: a stop could otherwise come first.
    release.set_value();
    std::promise<void> drained;
    blocked.addCallback([&drained]() { drained.set_value(); });
    drained.get_future().wait();
    blocked.joinThread();
    EXPECT_TRUE(wrote);
}

TEST(StateReportTest, OwnerThatEndsFirstGetsTheLine)
{
    SocketPoll ending("report_ending");
    ASSERT_TRUE(ending.startThread());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> running = entered->get_future();
    ending.addCallback(
        [released, entered]()
        {
            entered->set_value();
            released.wait();
        });
    // Asked once the thread runs the first task: a question posted before could come in the
    // same turn and be answered before the stop.
    running.wait();
    StateReport::Part part = StateReport::ask(ending, [](std::ostream& os) { os << "never\n"; });

    ending.stop();
    release.set_value();
    ending.joinThread();
    ending.discardCallbacks();
    EXPECT_EQ("\t[report_ending] did not answer.\n",
              StateReport::collect(part, StateReport::Clock::now() + 10s));
}
