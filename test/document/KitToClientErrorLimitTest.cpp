// The limit of a kit's "errortoall:" alerts: a few per kind and a few more in all in each
// window, with one warning for what it drops; the broker's relay applies it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/LogCapture.hpp"
#include "TestBroker.hpp"

#include "DocumentBroker.hpp"
#include "KitErrorLimit.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// A clock the test moves.
class KitToClientErrorLimitTest : public ::testing::Test
{
protected:
    KitErrorLimit::Clock clock()
    {
        return [this] { return start + elapsed; };
    }

    const Clock::time_point start = Clock::now();
    milliseconds elapsed{ 0 };
};
} // namespace

TEST_F(KitToClientErrorLimitTest, EachKindHasItsShareOfAWindowAndAllShareALargerOne)
{
    struct Step
    {
        long at;
        const char* cmd;
        const char* kind;
        /// How many of this alert are raised at once, and how many go out.
        std::size_t raised;
        std::size_t allowed;
    };
    const Step steps[] = {
        { 0, "internal", "diskfull", 7, 5 },
        // Another kind, or the same kind of another command, has its own share.
        { 1, "internal", "other", 3, 3 },
        { 2, "storage", "diskfull", 5, 5 },
        { 3, "internal", "third", 6, 5 },
        // 18 went out: two more in all.
        { 4, "internal", "fourth", 5, 2 },
        { 9999, "internal", "fifth", 1, 0 },
        // A new window.
        { 10000, "internal", "diskfull", 6, 5 },
        { 19999, "internal", "diskfull", 1, 0 },
        { 20000, "internal", "diskfull", 1, 1 },
        // A window starts with the first alert after the last one ended.
        { 45000, "internal", "diskfull", 5, 5 },
        { 54999, "internal", "diskfull", 1, 0 },
    };
    KitErrorLimit limit(clock());
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.at) + ' ' + step.cmd + ' ' + step.kind);
        elapsed = milliseconds(step.at);
        std::size_t allowed = 0;
        for (std::size_t i = 0; i < step.raised; ++i)
            allowed += limit.allow(step.cmd, step.kind) ? 1 : 0;
        EXPECT_EQ(step.allowed, allowed);
    }
}

TEST_F(KitToClientErrorLimitTest, OneWarningPerWindowForWhatIsDropped)
{
    KitErrorLimit limit(clock());
    LogCapture log;
    for (int i = 0; i < 50; ++i)
        limit.allow("internal", i % 2 ? "diskfull" : "other");
    EXPECT_EQ(1u, log.countLevel("WRN", "The kit raises too many alerts"));
    EXPECT_EQ(40u, limit.droppedInWindow());

    elapsed = milliseconds(10000);
    EXPECT_TRUE(limit.allow("internal", "diskfull"));
    EXPECT_TRUE(log.contains("40 dropped"));
    EXPECT_EQ(0u, limit.droppedInWindow());
    for (int i = 0; i < 10; ++i)
        limit.allow("internal", "diskfull");
    EXPECT_EQ(2u, log.countLevel("WRN", "The kit raises too many alerts"));
}

TEST_F(KitToClientErrorLimitTest, TheRelayDropsAKitsAlertsOverTheLimit)
{
    const std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("alerts");
    broker->getKitErrorLimitForTest().setClock(clock());
    const auto kitSays = [&broker](const std::string& text)
    { return broker->handleKitMessage(std::vector<char>(text.begin(), text.end())); };

    LogCapture log;
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(kitSays("errortoall: cmd=internal kind=diskfull"));
    EXPECT_EQ(5u, log.count("Alerting all users: [error: cmd=internal kind=diskfull]"));
    EXPECT_EQ(1u, log.countLevel("WRN", "The kit raises too many alerts"));

    elapsed = milliseconds(10000);
    EXPECT_TRUE(kitSays("errortoall: cmd=internal kind=diskfull"));
    EXPECT_EQ(6u, log.count("Alerting all users: [error: cmd=internal kind=diskfull]"));

    // Another broker's kit has its own limit.
    const std::shared_ptr<DocumentBroker> other = testsupport::makeBroker("other");
    const std::string text = "errortoall: cmd=internal kind=diskfull";
    EXPECT_TRUE(other->handleKitMessage(std::vector<char>(text.begin(), text.end())));
    EXPECT_EQ(7u, log.count("Alerting all users: [error: cmd=internal kind=diskfull]"));
}
