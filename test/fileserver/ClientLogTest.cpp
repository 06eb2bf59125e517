/*
 * Checks the two limits on what clients can write to the server's log: a posted body becomes one
 * escaped line of bounded length, and a rate limit admits a fixed number of lines per period.
 */
#include <gtest/gtest.h>

#include "ClientLog.hpp"

TEST(ClientLogTest, PostedBodyBecomesOneBoundedLine)
{
    // The backslash is escaped as well, so a typed "\x0a" cannot be mistaken for an escaped
    // newline. The last case posts 4096 + 10 bytes: the first 4096 are kept and the note gives the
    // full size, 4106.
    const struct
    {
        std::string body;
        std::string line;
    } cases[] = {
        { "plain text", "plain text" },
        { "two\nlines\r\n", "two\\x0alines\\x0d\\x0a" },
        { std::string("nul\0esc\x1b[31m", 12), "nul\\x00esc\\x1b[31m" },
        { "back\\slash", "back\\x5cslash" },
        { "GET /x?access_token=secret&b=1", "GET /x?access_token=<hidden>&b=1" },
        { std::string(ClientLog::MaxBytes, 'a'), std::string(ClientLog::MaxBytes, 'a') },
        { std::string(ClientLog::MaxBytes + 10, 'a'),
          std::string(ClientLog::MaxBytes, 'a') + " [cut, 4106 bytes posted]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line, ClientLog::loggable(c.body)) << c.body.substr(0, 40);
}

TEST(ClientLogTest, RateLimitAdmitsSoManyLinesPerPeriod)
{
    using Clock = ClientLog::RateLimit::Clock;
    // Times are passed in, so ten seconds go by without sleeping. The notice starts as true to
    // prove that an admitted line clears it.
    ClientLog::RateLimit limit(3, std::chrono::seconds(10));
    const Clock::time_point start { std::chrono::hours(1) };
    bool notice = true;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(limit.admit(start + std::chrono::seconds(i), notice)) << i;
        EXPECT_FALSE(notice);
    }
    // The first refusal of a period says so, the later ones are silent.
    EXPECT_FALSE(limit.admit(start + std::chrono::seconds(5), notice));
    EXPECT_TRUE(notice);
    EXPECT_FALSE(limit.admit(start + std::chrono::seconds(9), notice));
    EXPECT_FALSE(notice);
    // A new period.
    EXPECT_TRUE(limit.admit(start + std::chrono::seconds(10), notice));
    EXPECT_FALSE(notice);
}
