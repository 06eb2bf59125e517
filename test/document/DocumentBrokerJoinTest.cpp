// Joining or destroying a broker whose poll thread is still serving ends that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../support/WaitFor.hpp"

#include "DocumentBroker.hpp"

namespace
{
/// A broker that serves without a kit until told otherwise.
class ServingBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

    std::atomic<bool> serving{ false };

protected:
    void pollThread() override
    {
        serving = true;
        runPollLoop();
        finishThread();
    }
};
} // namespace

TEST(DocumentBrokerJoinTest, JoiningOrDestroyingARunningBrokerEndsItsThread)
{
    for (const bool destroy : { false, true })
    {
        auto broker = std::make_shared<ServingBroker>("join-key", "join-id");
        ASSERT_TRUE(broker->startThread());
        ASSERT_TRUE(testsupport::waitFor([&] { return broker->serving.load(); }));

        // Kept so that a hanging join can be released and the test ends either way.
        DocumentBroker* const raw = broker.get();
        std::atomic<bool> done{ false };
        std::thread joiner(
            [&]
            {
                if (destroy)
                    broker.reset();
                else
                    broker->joinThread();
                done = true;
            });
        const bool ended = testsupport::waitFor([&] { return done.load(); });
        if (!ended)
            raw->stop("test release");
        joiner.join();
        EXPECT_TRUE(ended) << (destroy ? "destroy" : "join");
    }
}
