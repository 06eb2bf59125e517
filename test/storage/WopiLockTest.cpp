// The document's WOPI lock state: its token and when a held lock is due for a refresh.
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/Subprocess.hpp"
#include "LockContext.hpp"
#include "WopiTestApp.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
} // namespace

// LockContext is driven directly here, without a host or a storage. A new context has no support
// and an empty token; initSupportsLocks turns support on and makes the token in one step, and
// repeating it changes nothing.
TEST(WopiLockTest, TokenIsMadeOnceWithTheLockPrefixAndEightHexDigits)
{
    LockContext lock;
    EXPECT_FALSE(lock.supportsLocks());
    EXPECT_EQ("", lock.lockToken());

    lock.initSupportsLocks();
    EXPECT_TRUE(lock.supportsLocks());
    EXPECT_TRUE(std::regex_match(lock.lockToken(), std::regex("quilix-lock[0-9a-f]{8}")))
        << lock.lockToken();

    // A second session loading the same document keeps the first token.
    const std::string token = lock.lockToken();
    lock.initSupportsLocks();
    EXPECT_EQ(token, lock.lockToken());

    // Tokens belong to a context, so the locks of two documents can be told apart.
    LockContext other;
    other.initSupportsLocks();
    EXPECT_NE(token, other.lockToken());
}

// A refresh needs four things at once: lock support, a held lock, a positive interval, and at
// least that many whole seconds since the lock time. The table breaks them one at a time.
TEST(WopiLockTest, RefreshIsDueOnlyForAHeldLockOnceTheIntervalPassed)
{
    struct Case
    {
        bool supports;
        bool locked;
        int interval;
        int elapsedMs;
        bool expected;
    };
    const std::vector<Case> cases = {
        { true, true, 900, 900000, true },    // exactly the interval
        { true, true, 900, 899999, false },   // whole seconds: 899 are not 900
        { true, true, 900, 3600000, true },   // long overdue
        { true, true, 0, 3600000, false },    // 0 turns refreshing off
        { true, true, -5, 3600000, false },   // so does a negative interval
        { true, false, 900, 3600000, false }, // unlocked: nothing to refresh
        { false, true, 900, 3600000, false }, // no lock support
        { true, true, 1, 1000, true },
    };
    // Lock time and query time are both passed in, so an hour can be tested without waiting and
    // the limits are exact.
    const Clock::time_point lockedAt = Clock::now();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.supports << c.locked << " interval " << c.interval
                                          << " elapsed " << c.elapsedMs);
        LockContext lock;
        // When this is skipped, setLocked(true) below still runs, which shows that a locked flag
        // alone does not make a refresh due.
        if (c.supports)
            lock.initSupportsLocks();
        lock.setLocked(c.locked, lockedAt);
        EXPECT_EQ(c.expected,
                  lock.needsRefresh(lockedAt + std::chrono::milliseconds(c.elapsedMs), c.interval));
    }
}

TEST(WopiLockTest, UnlockRestartsTheClockAndStopsRefreshes)
{
    LockContext lock;
    lock.initSupportsLocks();
    const Clock::time_point start = Clock::now();
    lock.setLocked(true, start);
    // Exactly 60 seconds have passed, which already counts as due.
    EXPECT_TRUE(lock.needsRefresh(start + seconds(60), 60));

    // Locking again moves the start of the interval: at 90 seconds only 30 have passed since this
    // lock, so nothing is due although the first lock is 90 seconds old.
    lock.setLocked(true, start + seconds(60));
    EXPECT_FALSE(lock.needsRefresh(start + seconds(90), 60));
    EXPECT_EQ(start + seconds(60), lock.lastLockTime());

    lock.setLocked(false, start + seconds(100));
    // 900 seconds after the unlock the interval of 60 is long over, but no lock is held.
    EXPECT_FALSE(lock.needsRefresh(start + seconds(1000), 60));
}

TEST(WopiLockTest, IntervalComesFromTheSettingReadOnce)
{
    struct Case
    {
        std::map<std::string, std::string> settings;
        int expected;
    };
    // With no setting the interval is 900 seconds. An explicit 0 must come through as 0 and not be
    // taken for a missing value.
    const std::vector<Case> cases = {
        { {}, 900 },
        { { { "storage.wopi.locking.refresh", "0" } }, 0 },
        { { { "storage.wopi.locking.refresh", "30" } }, 30 },
    };
    for (const Case& c : cases)
    {
        // A fresh process each time: the interval is read on the first call only.
        Subprocess child([&c]() {
            int first = 0;
            {
                // The inner scope ends the first application before the second one is created, so
                // the second call below runs under the other configuration.
                WopiTestApp app(c.settings);
                first = LockContext::getRefreshIntervalSecs();
            }
            // 7 differs from all the expected values, so reading the setting again would show up
            // as exit code 2.
            WopiTestApp later(std::map<std::string, std::string>{ { "storage.wopi.locking.refresh", "7" } });
            if (LockContext::getRefreshIntervalSecs() != first)
                return 2;

            LockContext lock;
            lock.initSupportsLocks();
            const Clock::time_point start = Clock::now();
            lock.setLocked(true, start);
            // Called without an interval, needsRefresh uses the configured one. 100000 seconds
            // exceed both 900 and 30, so the answer is false only for the 0 case.
            const bool dueLate = lock.needsRefresh(start + seconds(100000));
            if (dueLate != (first > 0))
                return 3;
            // The child reports through its exit code: 1 is a wrong interval, 2 a value that
            // changed between calls, 3 a needsRefresh that disagrees with the interval.
            return first == c.expected ? 0 : 1;
        });
        ASSERT_TRUE(child.waitExit());
        EXPECT_EQ(0, child.exitCode()) << "expected " << c.expected;
    }
}

TEST(WopiLockTest, StateDumpShowsTheLockOnlyWhenSupported)
{
    LockContext lock;
    std::ostringstream none;
    lock.dumpState(none);
    EXPECT_EQ("", none.str());

    lock.initSupportsLocks();
    lock.setLocked(true, Clock::now());
    std::ostringstream dump;
    lock.dumpState(dump);
    const std::string text = dump.str();
    // Position 0 means the dump starts with this text. The time after "last locked: " depends on
    // the clock and is left unchecked.
    EXPECT_EQ(0u, text.find("  lock:\n    locked: 1\n    token: '" + lock.lockToken() + "'\n"
                            "    last locked: "))
        << text;
    EXPECT_EQ('\n', text.back());
    // One line break at the end and no blank lines, so the block fits into a larger dump.
    EXPECT_EQ(std::string::npos, text.find("\n\n")) << text;
}
