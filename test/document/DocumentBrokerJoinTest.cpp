// A broker's owner stops and joins it before letting it go: destruction must never meet a thread
// that still runs the subclass's overrides, nor leave tasks behind that keep the broker alive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../support/LogCapture.hpp"
#include "../support/WaitFor.hpp"

#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "TestBroker.hpp"
#include "ThreadCheck.hpp"

namespace
{
/// A broker that serves without a kit until told otherwise, and tells whether its override was
/// still running when destruction began.
class ServingBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

    ~ServingBroker() override { overrideRanIntoDestruction = serving && !ended; }

    std::atomic<bool> serving{ false };
    std::atomic<bool> ended{ false };
    /// Posts a task that holds the broker just before the thread ends.
    bool postAtEnd = false;

    static std::atomic<bool> overrideRanIntoDestruction;

protected:
    void pollThread() override
    {
        serving = true;
        runPollLoop();
        if (postAtEnd)
        {
            std::shared_ptr<DocumentBroker> self = shared_from_this();
            addCallback([self]() {});
        }
        finishThread();
        ended = true;
    }
};

std::atomic<bool> ServingBroker::overrideRanIntoDestruction{ false };

std::shared_ptr<ServingBroker> servingBroker(bool postAtEnd = false)
{
    auto broker = testsupport::makeBroker<ServingBroker>("join-key");
    broker->postAtEnd = postAtEnd;
    EXPECT_TRUE(broker->startThread());
    EXPECT_TRUE(testsupport::waitFor([&] { return broker->serving.load(); }));
    return broker;
}
} // namespace

TEST(DocumentBrokerJoinTest, OwnersStopAndJoinBeforeTheBrokerGoes)
{
    for (const bool stopFirst : { false, true })
    {
        SCOPED_TRACE(stopFirst ? "stop, then join" : "join");
        ServingBroker::overrideRanIntoDestruction = false;
        auto broker = servingBroker();

        // Kept so that a hanging join can be released and the test ends either way.
        DocumentBroker* const raw = broker.get();
        std::atomic<bool> done{ false };
        std::thread owner(
            [&]
            {
                if (stopFirst)
                    broker->stop("owner done");
                broker->joinThread();
                broker.reset();
                done = true;
            });
        const bool ended = testsupport::waitFor([&] { return done.load(); });
        if (!ended)
            raw->stop("test release");
        owner.join();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(ServingBroker::overrideRanIntoDestruction);
    }
}

TEST(DocumentBrokerJoinTest, TaskPostedAsTheThreadEndsDoesNotKeepTheBroker)
{
    auto broker = servingBroker(/*postAtEnd=*/true);
    broker->stop("done");
    ASSERT_TRUE(testsupport::waitFor([&] { return broker->ended.load(); }));

    std::weak_ptr<DocumentBroker> weak = broker;
    broker->joinThread();
    broker.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(DocumentBrokerJoinTest, DestroyingABrokerWhoseThreadRunsIsAFault)
{
    if (!ThreadChecker::AbortsOnForeignCall)
    {
        // The unchecked build reports it and joins what it can.
        LogCapture log;
        {
            // The plain broker's thread holds it while it runs; this one's does not.
            auto broker = servingBroker();
        }
        EXPECT_TRUE(
            log.contains("DocumentBroker [join-key] destroyed before its thread was joined."));
        return;
    }

#if defined(__SANITIZE_THREAD__)
    // The destructor runs under the broker's thread on purpose: the thread sanitizer reports that
    // race (the destructor's vtable write against the thread's virtual calls) and ends the child
    // before the check can speak.
    GTEST_SKIP() << "the fault this test makes is a data race the thread sanitizer stops first";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto broker = servingBroker();
            broker.reset();
        },
        "destroyed before its thread was joined");
}

namespace
{
/// A broker served by the plain thread body, without a kit.
class HeldBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

    std::atomic<bool> serving{ false };
    std::atomic<bool> served{ false };

protected:
    void serveDocument() override
    {
        serving = true;
        runPollLoop();
        finishThread();
        served = true;
    }
};
} // namespace

TEST(DocumentBrokerJoinTest, TheThreadHoldsItsBrokerUntilHousekeepingJoinsIt)
{
    auto broker = testsupport::makeBroker<HeldBroker>("held-key");
    ASSERT_TRUE(broker->startThread());
    ASSERT_TRUE(testsupport::waitFor([&] { return broker->serving.load(); }));

    // Every owner lets go while the thread still serves: the thread's hold keeps the broker.
    HeldBroker* const raw = broker.get();
    std::weak_ptr<DocumentBroker> weak = broker;
    broker.reset();
    ASSERT_FALSE(weak.expired());

    raw->stop("owners gone");
    ASSERT_TRUE(testsupport::waitFor([&] { return raw->served.load(); }));
    // Handed to housekeeping, not dropped on its own thread.
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            joinRetiredDocBrokers();
            return weak.expired();
        }));
}
