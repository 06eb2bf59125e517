#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <sys/prctl.h>

#include "../support/ForeignCall.hpp"
#include "../support/LogCapture.hpp"
#include "../support/NamedThread.hpp"
#include "../support/TestSocket.hpp"
#include "ProcUtil.hpp"
#include "SigUtil.hpp"
#include "SocketPoll.hpp"

namespace
{
constexpr auto Patience = std::chrono::seconds(10);

/// Counts wake-ups of a poll driven by the test thread. It waits on its epoll set from the
/// first socket on, so that the set's bookkeeping is what these tests exercise.
class CountingPoll : public SocketPoll
{
public:
    explicit CountingPoll(const std::string& name, std::size_t epollFrom = 0)
        : SocketPoll(name)
    {
        setEpollFromSockets(epollFrom);
    }
    void wakeupHook() override { ++wakeups; }
    std::atomic<int> wakeups{ 0 };
};

/// Runs the function on the poll thread and waits for it.
template <typename T> T onPollThread(SocketPoll& poll, std::function<T()> fn)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    poll.addCallback([promise, fn]() { promise->set_value(fn()); });
    if (future.wait_for(Patience) != std::future_status::ready)
        throw std::runtime_error("poll thread did not run the callback");
    return future.get();
}

void writeByte(int fd)
{
    const char byte = 'x';
    ASSERT_EQ(1, ::write(fd, &byte, 1));
}
} // namespace

TEST(SocketPollTest, CallbacksRunInPostingOrderAfterOneWakeByte)
{
    CountingPoll poll("burst");
    std::vector<int> order;
    std::thread poster([&]() {
        for (int i = 0; i < 10; ++i)
            poll.addCallback([&order, i]() { order.push_back(i); });
    });
    poster.join();

    poll.poll(0);
    EXPECT_EQ((std::vector<int>{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }), order);
    EXPECT_EQ(1, poll.wakeups);

    // Ten wake bytes would have left six for further turns.
    poll.poll(0);
    poll.poll(0);
    EXPECT_EQ(1, poll.wakeups);
}

TEST(SocketPollTest, CallbacksRunOnThePollThread)
{
    SocketPoll poll("cbthread");
    ASSERT_TRUE(poll.startThread());
    const std::thread::id pollThread =
        onPollThread<std::thread::id>(poll, []() { return std::this_thread::get_id(); });

    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> runs;
    for (int i = 0; i < 10; ++i)
        poll.addCallback([&, i]() {
            std::lock_guard<std::mutex> lock(mutex);
            runs.emplace_back(i, std::this_thread::get_id());
        });
    onPollThread<bool>(poll, []() { return true; });
    poll.joinThread();

    ASSERT_EQ(10u, runs.size());
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(i, runs[i].first);
        EXPECT_EQ(pollThread, runs[i].second);
    }
}

TEST(SocketPollTest, ThrowingCallbackIsLoggedAndTheOthersRun)
{
    LogCapture log;
    CountingPoll poll("cbthrow");
    bool before = false;
    bool after = false;
    poll.addCallback([&]() { before = true; });
    poll.addCallback([]() { throw std::runtime_error("boom"); });
    poll.addCallback([&]() { after = true; });
    poll.poll(0);

    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
    EXPECT_TRUE(log.contains("Exception while invoking poll [cbthrow] callback: boom"));
}

TEST(SocketPollTest, ThrowingWakeupHookIsLogged)
{
    struct HookPoll : SocketPoll
    {
        HookPoll()
            : SocketPoll("hookthrow")
        {
        }
        void wakeupHook() override { throw std::runtime_error("hook broke"); }
    };
    LogCapture log;
    HookPoll poll;
    poll.wakeup();
    poll.poll(0);
    EXPECT_TRUE(log.contains("Exception while invoking poll [hookthrow] wakeup hook: hook broke"));
}

TEST(SocketPollTest, ThrowingHandlerRemovesOnlyItsSocket)
{
    LogCapture log;
    CountingPoll poll("hthrow");
    auto good = TestSocket::create();
    auto bad = TestSocket::create(
        [](TestSocket&, SocketDisposition&, int) { throw std::runtime_error("bad input"); });
    const int badFd = bad->getFD();
    std::weak_ptr<TestSocket> weakBad = bad;
    poll.insertNewSocket(good);
    poll.insertNewSocket(std::move(bad));

    poll.poll(0); // adopts
    EXPECT_EQ(2u, poll.getSocketCount());
    EXPECT_EQ(-1, poll.poll(0));

    EXPECT_EQ(1u, poll.getSocketCount());
    EXPECT_TRUE(poll.hasSocket(good));
    EXPECT_TRUE(weakBad.expired());
    EXPECT_EQ(1, good->handled);
    EXPECT_TRUE(log.contains("Error while handling poll for socket #" + std::to_string(badFd) +
                             " in hthrow: bad input"));
}

TEST(SocketPollTest, InsertedSocketIsAdoptedAndDispatchedTheTurnAfter)
{
    CountingPoll poll("adopt");
    auto socket = TestSocket::create();
    writeByte(socket->peer());

    std::thread other([&]() { poll.insertNewSocket(socket); });
    other.join();
    EXPECT_EQ(std::thread::id(), socket->getThreadOwner());

    EXPECT_GT(poll.poll(0), 0);
    EXPECT_EQ(1u, poll.getSocketCount());
    EXPECT_EQ(0, socket->handled);
    EXPECT_EQ(std::this_thread::get_id(), socket->getThreadOwner());

    poll.poll(0);
    EXPECT_EQ(1, socket->handled);
    EXPECT_TRUE(socket->lastEvents & POLLIN);

    // Without events the handler still runs, for its time-outs.
    auto quiet = TestSocket::create();
    CountingPoll poll2("quiet");
    poll2.insertNewSocket(quiet);
    poll2.poll(0);
    poll2.poll(0);
    EXPECT_EQ(1, quiet->handled);
    EXPECT_EQ(0, quiet->lastEvents);
}

// Sockets handed over before the poll's turn share one wake byte, one by one or as a batch
// (its empty places skipped, the caller's list left empty).
TEST(SocketPollTest, SocketsInsertedTogetherAreAdoptedAfterOneWakeByte)
{
    CountingPoll poll("adopt_many");
    std::vector<std::shared_ptr<TestSocket>> sockets;
    for (int i = 0; i < 20; ++i)
        sockets.push_back(TestSocket::create());

    std::thread other([&]() {
        for (int i = 0; i < 10; ++i)
            poll.insertNewSocket(sockets[i]);
        std::vector<std::shared_ptr<Socket>> batch(sockets.begin() + 10, sockets.end());
        batch.insert(batch.begin() + 3, nullptr);
        poll.insertNewSockets(batch);
        EXPECT_TRUE(batch.empty());
    });
    other.join();

    poll.poll(0);
    EXPECT_EQ(sockets.size(), poll.getSocketCount());
    EXPECT_EQ(1, poll.wakeups);
    for (const auto& socket : sockets)
        EXPECT_EQ(std::this_thread::get_id(), socket->getThreadOwner());

    // Twenty wake bytes would have left more turns to wake.
    poll.poll(0);
    poll.poll(0);
    EXPECT_EQ(1, poll.wakeups);

    // Once adopted, the next hand-over wakes the poll again.
    std::vector<std::shared_ptr<Socket>> late{ TestSocket::create() };
    poll.insertNewSockets(late);
    poll.poll(0);
    EXPECT_EQ(2, poll.wakeups);
    EXPECT_EQ(sockets.size() + 1, poll.getSocketCount());
    poll.removeSockets();
}

TEST(SocketPollTest, NullSocketIsIgnored)
{
    CountingPoll poll("null");
    poll.insertNewSocket(nullptr);
    poll.poll(0);
    EXPECT_EQ(0u, poll.getSocketCount());
    EXPECT_EQ(0, poll.wakeups);
}

TEST(SocketPollTest, SocketsClosingThemselvesAreRemovedLastFirst)
{
    CountingPoll poll("closeall");
    std::vector<int> order;
    auto closer = [&order](TestSocket& self, SocketDisposition& disposition, int) {
        order.push_back(self.getFD());
        disposition.setClosed();
    };
    auto first = TestSocket::create(closer);
    auto second = TestSocket::create(closer);
    poll.insertNewSocket(first);
    poll.insertNewSocket(second);
    poll.poll(0);
    poll.poll(0);

    EXPECT_EQ(0u, poll.getSocketCount());
    EXPECT_EQ((std::vector<int>{ second->getFD(), first->getFD() }), order);
}

TEST(SocketPollTest, MovedSocketLeavesTheFirstPollBeforeTheMoveRuns)
{
    SocketPoll source("move_src");
    SocketPoll target("move_dst");
    ASSERT_TRUE(source.startThread());
    ASSERT_TRUE(target.startThread());

    std::promise<void> moved;
    std::atomic<bool> goneFromSource(false);
    std::atomic<bool> ownerless(false);
    std::atomic<bool> movedOnce(false);
    auto socket = TestSocket::create(
        [&](TestSocket&, SocketDisposition& disposition, int)
        {
            if (movedOnce.exchange(true))
                return;
            disposition.setMove(
                [&](const std::shared_ptr<Socket>& self)
                {
                    goneFromSource = !source.hasSocket(self);
                    ownerless = self->getThreadOwner() == std::thread::id();
                    target.insertNewSocket(self);
                    moved.set_value();
                });
        });
    std::weak_ptr<TestSocket> weak = socket;
    writeByte(socket->peer()); // an event, so the turn after adoption dispatches at once
    source.insertNewSocket(std::move(socket));

    ASSERT_EQ(std::future_status::ready, moved.get_future().wait_for(Patience));
    EXPECT_TRUE(goneFromSource);
    EXPECT_TRUE(ownerless);

    const std::thread::id targetThread =
        onPollThread<std::thread::id>(target, []() { return std::this_thread::get_id(); });
    const bool adopted = onPollThread<bool>(target, [&]() {
        auto s = weak.lock();
        return s && target.hasSocket(s) && s->getThreadOwner() == targetThread;
    });
    EXPECT_TRUE(adopted);

    target.joinThread();
    source.joinThread();
    EXPECT_TRUE(weak.expired());
}

TEST(SocketPollTest, JoinThreadRemovesSocketsOnThePollThread)
{
    LogCapture log;
    SocketPoll poll("joiner");
    ASSERT_TRUE(poll.startThread());
    EXPECT_TRUE(poll.isAlive());

    const std::thread::id pollThread =
        onPollThread<std::thread::id>(poll, []() { return std::this_thread::get_id(); });

    std::atomic<bool> destroyedOnPollThread(false);
    auto socket = TestSocket::create();
    socket->onDestroy = [&]() { destroyedOnPollThread = std::this_thread::get_id() == pollThread; };
    poll.insertNewSocket(std::move(socket));

    poll.joinThread();
    EXPECT_FALSE(poll.isAlive());
    EXPECT_TRUE(destroyedOnPollThread);
    EXPECT_TRUE(log.contains("Stopping joiner."));
    EXPECT_TRUE(log.contains("Finished polling thread [joiner]."));

    log.clear();
    poll.joinThread();
    EXPECT_FALSE(log.contains("Stopping joiner."));
}

TEST(SocketPollTest, JoiningFromThePollsOwnThreadIsRefused)
{
    LogCapture log;
    SocketPoll poll("selfjoin");
    ASSERT_TRUE(poll.startThread());
    onPollThread<bool>(poll, [&]() { poll.joinThread(); return true; });
    EXPECT_TRUE(log.contains("DEADLOCK PREVENTED: joining own thread!"));
    // The refused join still stopped the loop; joining from here now ends it.
    poll.joinThread();
    EXPECT_FALSE(poll.isAlive());
}

TEST(SocketPollTest, PollsNameTheirThreads)
{
    LogCapture log;
    SocketPoll poll("named_poll");
    ASSERT_TRUE(poll.startThread());
    EXPECT_FALSE(poll.startThread());

    const std::string cached =
        onPollThread<std::string>(poll, []() { return std::string(Util::getThreadName()); });
    const std::string kernel = onPollThread<std::string>(poll, []() {
        char name[17] = {};
        ::prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);
        return std::string(name);
    });
    poll.joinThread();

    EXPECT_EQ("named_poll", cached);
    EXPECT_EQ("named_poll", kernel);
    EXPECT_TRUE(log.contains("Starting polling thread [named_poll] with thread affinity set to 0x"));
}

TEST(SocketPollTest, RestartAfterJoinRunsAgain)
{
    SocketPoll poll("restart");
    ASSERT_TRUE(poll.startThread());
    poll.joinThread();
    ASSERT_TRUE(poll.startThread());
    EXPECT_TRUE(onPollThread<bool>(poll, []() { return true; }));
    poll.joinThread();
}

namespace
{
/// Holds its thread at the loop's check once asked to, until the poll is stopping: the thread
/// then ends before it takes what joinThread posted.
class LateStoppingPoll : public SocketPoll
{
public:
    explicit LateStoppingPoll(const std::string& name)
        : SocketPoll(name)
    {
    }

    bool continuePolling() override
    {
        if (hold)
        {
            held = true;
            while (!isStopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            hold = false;
        }
        return SocketPoll::continuePolling();
    }

    std::atomic<bool> hold{ false };
    std::atomic<bool> held{ false };
};
} // namespace

TEST(SocketPollTest, JoinThatEndsBeforeItsRemovalLeavesTheNextRunAlone)
{
    LateStoppingPoll poll("late_stop");
    ASSERT_TRUE(poll.startThread());
    poll.hold = true;
    poll.wakeup();
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!poll.held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(poll.held);
    poll.joinThread();
    EXPECT_FALSE(poll.isAlive());

    // Queued before the restart: the new run's first turn adopts it.
    auto socket = TestSocket::create();
    poll.insertNewSocket(socket);
    ASSERT_TRUE(poll.startThread());
    std::weak_ptr<Socket> weak = socket;
    socket.reset();
    EXPECT_TRUE(onPollThread<bool>(poll, [&]() { return !weak.expired(); }));
    EXPECT_TRUE(onPollThread<bool>(poll, [&]() { return poll.getSocketCount() == 1; }));

    // Its own join still removes the socket on the poll thread.
    poll.joinThread();
    EXPECT_TRUE(weak.expired());
}

TEST(SocketPollTest, ForeignCallsToALivePollAreReported)
{
    {
        LogCapture log;
        SocketPoll poll("affinity");
        // Never started (like the main loop's poll): no complaint, from any thread.
        poll.poll(0);
        NamedThread("sp-early").run([&]() { poll.assertCorrectThread(); });
        EXPECT_TRUE(noForeignCallReported(log)) << log.all();
    }

    expectForeignCallReported(
        []()
        {
            SocketPoll poll("affinity");
            ASSERT_TRUE(poll.startThread());
            onPollThread<bool>(poll, []() { return true; });
            NamedThread("sp-caller").run([&]() { poll.assertCorrectThread(); });
            poll.joinThread();
        },
        "poll \\[affinity]", "affinity", "sp-caller");
}

TEST(SocketPollTest, InhibitedAndFinishedPollsAreNotChecked)
{
    LogCapture log;
    SocketPoll poll("affinity");
    ASSERT_TRUE(poll.startThread());
    onPollThread<bool>(poll, []() { return true; });
    SocketPoll::InhibitThreadChecks = true;
    NamedThread("sp-dump").run([&]() { poll.assertCorrectThread(); });
    SocketPoll::InhibitThreadChecks = false;

    poll.joinThread();
    NamedThread("sp-late").run([&]() { poll.assertCorrectThread(); });
    EXPECT_TRUE(noForeignCallReported(log)) << log.all();
}

TEST(SocketPollTest, WakeupOfADeadPollWarnsAndStillWakes)
{
    LogCapture log;
    CountingPoll poll("deadpoll");
    poll.wakeup();
    EXPECT_TRUE(log.contains("Waking up dead poll thread [deadpoll], started: 0, finished: 0"));
    poll.poll(-5); // a negative time-out does not block
    EXPECT_EQ(1, poll.wakeups);

    // A full pipe: further bytes are dropped silently.
    log.clear();
    for (int i = 0; i < 100000; ++i)
        SocketPoll::wakeupWorld();
    EXPECT_FALSE(log.contains("is closed at wakeup"));
}

TEST(SocketPollTest, WakeupWorldWakesEveryPollIncludingUnstartedOnes)
{
    std::vector<std::unique_ptr<CountingPoll>> polls;
    for (int i = 0; i < 5; ++i)
        polls.push_back(std::make_unique<CountingPoll>("world" + std::to_string(i)));
    // Made and gone again: their slots must not be woken.
    for (int i = 0; i < 20; ++i)
        CountingPoll transient("transient");

    SocketPoll::wakeupWorld();
    for (auto& poll : polls)
    {
        poll->poll(0);
        EXPECT_EQ(1, poll->wakeups) << poll->name();
    }
}

TEST(SocketPollTest, WakeupWorldIsSafeWhilePollsComeAndGo)
{
    std::atomic<bool> done(false);
    std::thread churn([&]() {
        while (!done)
            CountingPoll transient("churn");
    });
    CountingPoll steady("steady");
    for (int i = 0; i < 2000; ++i)
    {
        SocketPoll::wakeupWorld();
        steady.poll(0);
    }
    done = true;
    churn.join();
    EXPECT_EQ(2000, steady.wakeups);
}

TEST(SocketPollTest, TerminatingPollEndsItsLoopOnTermination)
{
    TerminatingPoll terminating("terminating");
    SocketPoll plain("plain");
    ASSERT_TRUE(terminating.startThread());
    ASSERT_TRUE(plain.startThread());
    EXPECT_TRUE(onPollThread<bool>(terminating, []() { return true; }));

    SigUtil::setTerminationFlag();
    SocketPoll::wakeupWorld();

    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (terminating.isAlive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(terminating.isAlive());
    EXPECT_TRUE(plain.isAlive());
    EXPECT_TRUE(onPollThread<bool>(plain, []() { return true; }));
    plain.joinThread();
    terminating.joinThread();
}

TEST(SocketPollTest, DumpStateListsSocketsAndWaitingCallbacks)
{
    CountingPoll poll("dumper");
    auto a = TestSocket::create();
    auto b = TestSocket::create();
    poll.insertNewSocket(a);
    poll.insertNewSocket(b);
    poll.poll(0);
    poll.addCallback([]() {});

    std::ostringstream os;
    poll.dumpState(os);
    const std::string text = os.str();
    EXPECT_EQ(0u, text.find(" Poll [2] - wakeup r: "));
    EXPECT_NE(std::string::npos, text.find("\n\tcallbacks: 1\n\tfd\tevents\trsize\twsize\n"));
    EXPECT_NE(std::string::npos, text.find("\tsocket " + std::to_string(a->getFD()) + "\n\tsocket " +
                                           std::to_string(b->getFD()) + "\n"));
}

// A callback that swaps one socket for another leaves the count as it was: the events of the
// turn belong to the socket that left and must not reach the one that came.
TEST(SocketPollTest, SocketSwappedByACallbackGetsNoEventsOfTheOneItReplaced)
{
    CountingPoll poll("swap");
    auto leaving = TestSocket::create();
    auto coming = TestSocket::create();
    poll.insertNewSocket(leaving);
    poll.poll(0);
    ASSERT_EQ(1u, poll.getSocketCount());

    writeByte(leaving->peer());
    poll.addCallback(
        [&]()
        {
            poll.removeSockets();
            poll.insertNewSocket(coming);
            // Adopted at once by a turn of its own.
            poll.poll(0);
        });
    poll.poll(0);
    ASSERT_EQ(1u, poll.getSocketCount());
    EXPECT_EQ(0, coming->handled) << "got the events of socket #" << leaving->getFD();

    poll.poll(0);
    EXPECT_EQ(1, coming->handled);
    EXPECT_EQ(0, coming->lastEvents);
}

namespace
{
/// A test socket that asks for the events the test sets.
class WantingSocket : public TestSocket
{
public:
    static std::shared_ptr<WantingSocket> create()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        return std::make_shared<WantingSocket>(fds[0], fds[1]);
    }

    WantingSocket(int fd, int peer)
        : TestSocket(fd, peer, nullptr)
    {
    }

    int getPollEvents(TimePoint, int64_t&) override { return wanted; }

    int wanted = POLLIN;
};

void readAll(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof(buffer)) > 0)
    {
    }
}
} // namespace

// Among many idle sockets each turn reaches every socket, and the events of the turn only the
// socket they belong to, whichever it is and however many are ready.
TEST(SocketPollTest, EventsReachOnlyTheirSocketsAmongManyIdleOnes)
{
    CountingPoll poll("many");
    std::vector<std::shared_ptr<TestSocket>> sockets;
    for (int i = 0; i < 300; ++i)
    {
        sockets.push_back(TestSocket::create());
        poll.insertNewSocket(sockets.back());
    }
    poll.poll(0);
    ASSERT_EQ(sockets.size(), poll.getSocketCount());

    const std::vector<std::vector<std::size_t>> turns = {
        {}, { 0 }, { 299 }, { 150 }, { 1, 2, 3, 298 }, {}, { 7 }
    };
    std::vector<int> handled(sockets.size(), 0);
    for (const std::vector<std::size_t>& active : turns)
    {
        for (const std::size_t i : active)
            writeByte(sockets[i]->peer());
        poll.poll(0);
        for (std::size_t i = 0; i < sockets.size(); ++i)
        {
            const bool ready = std::find(active.begin(), active.end(), i) != active.end();
            EXPECT_EQ(++handled[i], sockets[i]->handled) << "socket " << i << " left unserved";
            EXPECT_EQ(ready ? POLLIN : 0, sockets[i]->lastEvents & POLLIN) << "socket " << i;
        }
        // Read, so that the level does not carry into the next turn.
        for (const std::size_t i : active)
            readAll(sockets[i]->getFD());
    }
}

// A poll that grows past the count for its epoll set and shrinks below half of it again
// serves every socket, and only the ready ones get events, on either side of the switch.
TEST(SocketPollTest, SocketsAreServedAcrossTheSwitchToTheEpollSetAndBack)
{
    CountingPoll poll("switching", 8);
    std::vector<std::shared_ptr<TestSocket>> sockets;
    const auto turn = [&](std::size_t count, std::size_t ready)
    {
        std::size_t kept = sockets.size();
        if (kept > count)
        {
            // The leaving ones go with the rest; the staying ones come back.
            sockets.resize(count);
            poll.addCallback([&poll] { poll.removeSockets(); });
            poll.poll(0);
            kept = 0;
        }
        while (sockets.size() < count)
            sockets.push_back(TestSocket::create());
        for (std::size_t i = kept; i < count; ++i)
            poll.insertNewSocket(sockets[i]);
        poll.poll(0);
        ASSERT_EQ(count, poll.getSocketCount());

        std::vector<int> handled;
        for (const auto& socket : sockets)
            handled.push_back(socket->handled);
        writeByte(sockets[ready]->peer());
        poll.poll(0);
        for (std::size_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(handled[i] + 1, sockets[i]->handled)
                << count << " sockets: socket " << i << " left unserved";
            EXPECT_EQ(i == ready ? POLLIN : 0, sockets[i]->lastEvents & POLLIN)
                << count << " sockets: socket " << i;
        }
        readAll(sockets[ready]->getFD());
    };

    // Count, then the socket made ready: below 8, at 8 and above, between 4 and 8 (still in
    // the set), below 4 (out of it), and in again.
    const std::vector<std::pair<std::size_t, std::size_t>> steps = {
        { 3, 1 }, { 8, 7 }, { 12, 0 }, { 6, 5 }, { 3, 2 }, { 9, 8 }, { 2, 0 }
    };
    for (const auto& step : steps)
        turn(step.first, step.second);
}

// An event not read stays reported turn after turn: nothing is lost between turns.
TEST(SocketPollTest, UnreadInputIsReportedAgainNextTurn)
{
    CountingPoll poll("level");
    auto socket = TestSocket::create();
    poll.insertNewSocket(socket);
    poll.poll(0);
    writeByte(socket->peer());
    for (int turn = 0; turn < 3; ++turn)
    {
        poll.poll(0);
        EXPECT_TRUE(socket->lastEvents & POLLIN) << "turn " << turn;
    }
}

// A socket that closes itself leaves; one made in the same turn (often with the number the
// closed one had) comes in and gets its events.
TEST(SocketPollTest, SocketsRemovedAndAddedInOneTurnAreServed)
{
    CountingPoll poll("churn");
    std::shared_ptr<TestSocket> added;
    auto closing = TestSocket::create(
        [&](TestSocket&, SocketDisposition& disposition, int events)
        {
            if (!(events & POLLIN))
                return;
            disposition.setClosed();
            added = TestSocket::create();
            poll.insertNewSocket(added);
        });
    auto staying = TestSocket::create();
    poll.insertNewSocket(staying);
    poll.insertNewSocket(closing);
    poll.poll(0);
    writeByte(closing->peer());
    closing.reset();

    poll.poll(0);
    ASSERT_TRUE(added);
    // The closed socket is gone with its descriptor: its number is free for the next one.
    poll.poll(0);
    ASSERT_EQ(2u, poll.getSocketCount());
    auto reused = TestSocket::create();
    poll.insertNewSocket(reused);
    poll.poll(0);

    for (const auto& socket : { staying, added, reused })
    {
        writeByte(socket->peer());
        const int before = socket->handled;
        poll.poll(0);
        EXPECT_EQ(before + 1, socket->handled);
        EXPECT_TRUE(socket->lastEvents & POLLIN) << "socket #" << socket->getFD();
        readAll(socket->getFD());
    }
}

// A socket that moved to another poll is served there and no longer here, though its
// descriptor stays open.
TEST(SocketPollTest, MovedSocketIsServedByItsNewPollOnly)
{
    CountingPoll source("from");
    CountingPoll target("to");
    auto socket = TestSocket::create(
        [&](TestSocket& self, SocketDisposition& disposition, int events)
        {
            if ((events & POLLIN) && self.handled == 2)
                disposition.setMove([&](const std::shared_ptr<Socket>& moved)
                                    { target.insertNewSocket(moved); });
        });
    auto other = TestSocket::create();
    source.insertNewSocket(socket);
    source.insertNewSocket(other);
    source.poll(0);
    source.poll(0);
    writeByte(socket->peer());
    source.poll(0);
    ASSERT_EQ(1u, source.getSocketCount());
    target.poll(0);
    ASSERT_EQ(1u, target.getSocketCount());

    // Input for the moved socket: the target hands it out, the source has no socket for it.
    const int handled = socket->handled;
    source.poll(0);
    EXPECT_EQ(handled, socket->handled);
    target.poll(0);
    EXPECT_EQ(handled + 1, socket->handled);
    EXPECT_TRUE(socket->lastEvents & POLLIN);
    EXPECT_EQ(0, source.poll(0)) << "the moved socket's input woke its old poll";

    // The socket that stayed is served as before.
    writeByte(other->peer());
    source.poll(0);
    EXPECT_TRUE(other->lastEvents & POLLIN);
    target.removeSockets();
    source.removeSockets();
}

// Output is asked for only while wanted; asked together with input, both are reported.
TEST(SocketPollTest, OutputIsReportedWhileWantedWithInputAlongside)
{
    CountingPoll poll("output");
    auto socket = WantingSocket::create();
    auto idle = WantingSocket::create();
    poll.insertNewSocket(socket);
    poll.insertNewSocket(idle);
    poll.poll(0);

    struct Case
    {
        int wanted;
        bool input;
        int expected;
    };
    const std::vector<Case> cases = {
        { POLLIN, false, 0 },
        { POLLIN | POLLOUT, false, POLLOUT },
        { POLLIN | POLLOUT, true, POLLIN | POLLOUT },
        { POLLIN, true, POLLIN },
        { POLLOUT, true, POLLOUT },
        { POLLIN | POLLOUT, true, POLLIN | POLLOUT },
        { POLLIN, false, 0 },
    };
    for (const Case& c : cases)
    {
        socket->wanted = c.wanted;
        if (c.input)
            writeByte(socket->peer());
        poll.poll(0);
        EXPECT_EQ(c.expected, socket->lastEvents & (POLLIN | POLLOUT))
            << "wanted " << c.wanted << (c.input ? " with input" : "");
        EXPECT_EQ(0, idle->lastEvents);
        readAll(socket->getFD());
    }
    poll.removeSockets();
}

// Destroyed on its own thread, a poll would leave that thread running in freed memory.
TEST(SocketPollTest, PollDestroyedOnItsOwnThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto poll = std::make_shared<SocketPoll>("selfdestroy");
            poll->startThread();
            std::promise<void> never;
            poll->addCallback([&poll]() { poll.reset(); });
            never.get_future().wait_for(Patience);
        },
        "Poll \\[selfdestroy\\] destroyed on its own thread.");
}
