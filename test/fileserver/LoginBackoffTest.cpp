/*
 * Drives LoginBackoff with times passed in by hand, so the results do not depend on the real clock
 * and no test sleeps. One test takes an address through its whole range of waits and back to zero,
 * the other fills the table of addresses past its bound.
 */
#include <gtest/gtest.h>

#include "LoginBackoff.hpp"

using std::chrono::milliseconds;

TEST(LoginBackoff, WaitsDoubleAfterTheFreeFailuresAndStopAtTheMost)
{
    LoginBackoff backoff;
    const auto t0 = LoginBackoff::Clock::time_point() + std::chrono::hours(1);
    // Three failures are free, the fourth costs 1000 ms, and the wait then doubles until 32000
    // would become 64000 and is cut to 60000.
    const milliseconds expected[] = { milliseconds(0),    milliseconds(0),    milliseconds(0),
                                      milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                      milliseconds(8000), milliseconds(16000), milliseconds(32000),
                                      milliseconds(60000), milliseconds(60000) };
    int failure = 0;
    for (const milliseconds wait : expected)
    {
        backoff.failed("10.0.0.1", t0);
        EXPECT_EQ(wait, backoff.waitFor("10.0.0.1", t0)) << "after failure " << ++failure;
    }
    // With 41 failures in all, the wait must stay at the limit and not overflow through further
    // doubling.
    for (int i = 0; i < 30; ++i)
        backoff.failed("10.0.0.1", t0);
    EXPECT_EQ(LoginBackoff::MaxDelay, backoff.waitFor("10.0.0.1", t0));

    // Other addresses are not held back, and the wait runs out.
    EXPECT_EQ(milliseconds(0), backoff.waitFor("10.0.0.2", t0));
    EXPECT_EQ(milliseconds(1), backoff.waitFor("10.0.0.1", t0 + LoginBackoff::MaxDelay - milliseconds(1)));
    EXPECT_EQ(milliseconds(0), backoff.waitFor("10.0.0.1", t0 + LoginBackoff::MaxDelay));

    backoff.succeeded("10.0.0.1");
    // Counts as a first, free failure again, because the success cleared the count.
    backoff.failed("10.0.0.1", t0);
    EXPECT_EQ(milliseconds(0), backoff.waitFor("10.0.0.1", t0));
}

TEST(LoginBackoff, RemembersABoundedNumberOfAddresses)
{
    LoginBackoff backoff;
    const auto t0 = LoginBackoff::Clock::time_point() + std::chrono::hours(1);
    // Runs once more than FreeFailures, so the victim has a wait to lose.
    for (int i = 0; i <= LoginBackoff::FreeFailures; ++i)
        backoff.failed("victim", t0 + std::chrono::seconds(100));
    for (std::size_t i = 0; i < LoginBackoff::MaxClients + 5; ++i)
        backoff.failed("a" + std::to_string(i), t0);
    // The longest wait is kept while the others make room.
    EXPECT_LT(milliseconds(0), backoff.waitFor("victim", t0 + std::chrono::seconds(100)));
}
