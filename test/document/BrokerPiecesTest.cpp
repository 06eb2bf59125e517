// The broker's small rules: traffic deltas, the kit wait, the load line to the kit and the
// document ids.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "KitAcquisition.hpp"
#include "LoadCommand.hpp"
#include "TestBroker.hpp"
#include "TrafficDelta.hpp"

using namespace std::chrono_literals;

TEST(TrafficDeltaTest, DeltasNeverGoNegative)
{
    // Each direction keeps its own base, the last total that was not a fall. At 40 sent the base
    // stays 150, so 120 still gives 0 and 160 gives 10, while 12 received against a base of 10
    // gives 2.
    struct Step
    {
        std::uint64_t sent, recv;
        std::uint64_t sentDelta, recvDelta;
    };
    // Totals are sums over the sessions there are: they fall when one leaves.
    const Step steps[] = {
        { 100, 10, 100, 10 },
        { 150, 10, 50, 0 },
        { 40, 5, 0, 0 },   // a session left
        { 120, 12, 0, 2 }, // measured from the last reported totals (150, 10)
        { 160, 12, 10, 0 },
        { 0, 0, 0, 0 },
    };
    // One object takes all steps in order; each expected delta depends on the steps before it.
    TrafficDelta traffic;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.sent) + "/" + std::to_string(step.recv));
        const TrafficDelta::Delta delta = traffic.update(step.sent, step.recv);
        EXPECT_EQ(delta.sent, step.sentDelta);
        EXPECT_EQ(delta.recv, step.recvDelta);
    }
}

namespace
{
/// A clock that moves only when the wait sleeps.
struct FakeWait
{
    KitAcquisition::Clock::time_point now{};
    int attempts = 0;
    // Number of the attempt that gets a kit, counted from 1; -1 means none does.
    int kitAt = -1;
    // Number of attempts after which a stop is reported; -1 means no stop.
    int stopAt = -1;
    std::vector<std::chrono::milliseconds> sleeps;

    // The hooks hold a pointer to this object, so it must outlive them and stay where it is.
    KitAcquisition::Hooks hooks()
    {
        KitAcquisition::Hooks h;
        h.tryTake = [this] { return ++attempts == kitAt; };
        h.shouldStop = [this] { return stopAt >= 0 && attempts >= stopAt; };
        h.now = [this] { return now; };
        // Moving the clock here lets a wait of many seconds pass at once and records each pause.
        h.sleep = [this](std::chrono::milliseconds pause)
        {
            sleeps.push_back(pause);
            now += pause;
        };
        return h;
    }
};
} // namespace

TEST(KitAcquisitionTest, RetriesEveryIntervalUntilAKitComes)
{
    FakeWait wait;
    wait.kitAt = 4;
    const KitAcquisition acquisition(25000ms, 50ms);
    EXPECT_EQ(acquisition.run(wait.hooks(), wait.now), KitAcquisition::Outcome::Taken);
    EXPECT_EQ(wait.attempts, 4);
    // Four attempts have three pauses between them; none follows the successful one.
    EXPECT_EQ(wait.sleeps, std::vector<std::chrono::milliseconds>(3, 50ms));
}

TEST(KitAcquisitionTest, GivesUpOnlyAfterTheWholeLimit)
{
    FakeWait wait;
    const KitAcquisition acquisition(1000ms, 50ms);
    EXPECT_EQ(acquisition.run(wait.hooks(), wait.now), KitAcquisition::Outcome::TimedOut);
    // Tries at 0, 50, ..., 1000 and once more at 1050, when more than the limit has passed.
    EXPECT_EQ(wait.attempts, 22);
    EXPECT_GT(wait.now - KitAcquisition::Clock::time_point{}, 1000ms);
}

TEST(KitAcquisitionTest, AStopEndsTheWaitAfterThePause)
{
    FakeWait wait;
    wait.stopAt = 2;
    const KitAcquisition acquisition(25000ms, 50ms);
    EXPECT_EQ(acquisition.run(wait.hooks(), wait.now), KitAcquisition::Outcome::Stopped);
    EXPECT_EQ(wait.attempts, 2);
    // The second attempt is still followed by its pause, and the stop seen then prevents a third
    // attempt.
    EXPECT_EQ(wait.sleeps.size(), 2u);
}

TEST(LoadCommandTest, JailOptionsComeAfterTheThirdWord)
{
    struct Case
    {
        const char* prefixed;
        bool isLoad;
        const char* withJail;
    };
    // Just the first line is used and runs of spaces shrink to one. The jail words go in after
    // prefix, command and url; with nothing behind them the line ends in a space, and a missing
    // third word leaves two spaces after "load". A load is recognised by its second word, matched
    // whole, so "loaded" and a line without a prefix are not loads.
    const Case cases[] = {
        { "child-0a1 load url=file:///d.odt", true,
          "child-0a1 load url=file:///d.odt jail=J xjail=X " },
        { "child-0a1 load  url=u   lang=en  clientAddr=::1", true,
          "child-0a1 load url=u jail=J xjail=X lang=en clientAddr=::1" },
        { "child-0a1 load url=u lang=en\nsecond line", true,
          "child-0a1 load url=u jail=J xjail=X lang=en" },
        { "child-0a1 load", true, "child-0a1 load  jail=J xjail=X " },
        { "child-0a1 loaded url=u", false, nullptr },
        { "child-0a1 useractive", false, nullptr },
        { "load url=u", false, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.prefixed);
        EXPECT_EQ(LoadCommand::isLoad(c.prefixed), c.isLoad);
        if (c.withJail)
        {
            EXPECT_EQ(LoadCommand::withJail(c.prefixed, "J", "X"), c.withJail);
        }
    }
}

TEST(DocumentIdTest, ConsecutiveBrokersCountInHexadecimal)
{
    // The counter is shared by all brokers and gives the next one its number. Ids are lower-case
    // hexadecimal, padded to three digits: 15 gives "00f", and 4096 simply grows to "1000".
    DocumentBroker::DocBrokerId = 15;
    auto first = testsupport::makeBroker("id-a");
    auto second = testsupport::makeBroker("id-b");
    EXPECT_EQ(first->getDocId(), "00f");
    EXPECT_EQ(second->getDocId(), "010");
    DocumentBroker::DocBrokerId = 4095;
    EXPECT_EQ(testsupport::makeBroker("id-c")->getDocId(), "fff");
    EXPECT_EQ(testsupport::makeBroker("id-d")->getDocId(), "1000");
}
