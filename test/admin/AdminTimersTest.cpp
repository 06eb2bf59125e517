#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "AdminTimers.hpp"

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(AdminTimersTest, IntervalsRoundUpToFiftyAndSmallOrOutOfRangeOnesGiveFifty)
{
    const struct
    {
        unsigned requested;
        unsigned expected;
    } cases[] = { { 0, 50 },       { 49, 50 },     { 50, 50 },
                  { 51, 100 },     { 1000, 1000 }, { 1001, 1050 },
                  { 3000000000u, 50 }, { 2147483647u, 2147483650u } };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, AdminTimers::roundInterval(c.requested)) << c.requested;
}

TEST(AdminTimersTest, ATimerFiresUpToHalfTheGranularityEarly)
{
    const struct
    {
        int interval;
        std::chrono::steady_clock::duration since;
        int wait;
        bool due;
    } cases[] = {
        { 1000, milliseconds(0), 1000, false },
        { 1000, milliseconds(975), 25, true },
        { 1000, milliseconds(974), 26, false },
        // Whole milliseconds, truncated: 974.9 ms is still 26 to go.
        { 1000, microseconds(974900), 26, false },
        { 1000, milliseconds(1300), -300, true },
        { 10000, milliseconds(9975), 25, true },
    };
    for (const auto& c : cases)
    {
        const int wait = AdminTimers::waitMs(c.interval, c.since);
        EXPECT_EQ(c.wait, wait) << c.interval;
        EXPECT_EQ(c.due, AdminTimers::isDue(wait)) << c.interval << " " << wait;
    }
}

TEST(AdminTimersTest, ThePollSleepsForTheSmallestWaitInStepsOfFifty)
{
    // The defaults with nothing due: the CPU interval is the smallest.
    EXPECT_EQ(1000, AdminTimers::pollTimeoutMs({ 1000, 2000, 2000, 10000 }));
    // A wait of 26 ms did not fire; the next turn comes at the granularity.
    EXPECT_EQ(50, AdminTimers::pollTimeoutMs({ 26, 2000, 2000, 10000 }));
    EXPECT_EQ(50, AdminTimers::pollTimeoutMs({ 1000, -40, 2000, 10000 }));
    EXPECT_EQ(100, AdminTimers::pollTimeoutMs({ 1000, 51, 2000, 10000 }));
    EXPECT_EQ(1050, AdminTimers::pollTimeoutMs({ 1001, 2000, 2000, 10000 }));
    EXPECT_EQ(50, AdminTimers::pollTimeoutMs({ 50 }));
}
