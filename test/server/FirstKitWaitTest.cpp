/*
 * Tests the wait for the first kit process and the naming of the server's locale. The waiting
 * tests share a small holder of mutex, condition variable and flag, and end the wait in four ways:
 * by arrival, housekeeping, timeout or shutdown.
 */
#include <gtest/gtest.h>

#include <thread>

#include "FirstKitWait.hpp"
#include "ServerLocale.hpp"
#include "SigUtil.hpp"

namespace
{
struct Waiter
{
    std::mutex mutex;
    std::condition_variable cv;
    bool kit = false;

    FirstKitWait::Result wait(
        std::chrono::milliseconds timeout, const std::function<void()>& housekeeping = [] {})
    {
        // The lock is held on entry, and the predicate reads the flag under it.
        std::unique_lock<std::mutex> lock(mutex);
        return FirstKitWait::wait(
            lock, cv, [this] { return kit; }, timeout, housekeeping);
    }
};
} // namespace

TEST(FirstKitWaitTest, ArrivalWakesTheWait)
{
    Waiter waiter;
    std::thread kit(
        [&]
        {
            std::lock_guard<std::mutex> lock(waiter.mutex);
            waiter.kit = true;
            waiter.cv.notify_one();
        });
    // A timeout of 0 means no limit. The thread may set the flag before the wait begins; the
    // predicate then holds and the lost notification doesn't matter.
    EXPECT_EQ(FirstKitWait::Result::Arrived, waiter.wait(std::chrono::milliseconds(0)));
    kit.join();
}

TEST(FirstKitWaitTest, HousekeepingRunsWithoutTheLockWhileWaiting)
{
    // Only housekeeping brings the kit, as a relaunched forkit would.
    Waiter waiter;
    // Nothing is notified here, so the wait has to look at the flag again after housekeeping.
    const auto housekeeping = [&]
    {
        ASSERT_TRUE(waiter.mutex.try_lock());
        waiter.kit = true;
        waiter.mutex.unlock();
    };
    EXPECT_EQ(FirstKitWait::Result::Arrived, waiter.wait(std::chrono::minutes(1), housekeeping));
}

TEST(FirstKitWaitTest, GivesUpAfterTheTimeout)
{
    Waiter waiter;
    EXPECT_EQ(FirstKitWait::Result::TimedOut, waiter.wait(std::chrono::milliseconds(30)));
}

// The requester has neither the mutex nor the condition variable, so the wait must notice the
// request by itself.
TEST(FirstKitWaitTest, ShutdownRequestEndsAnUnlimitedWait)
{
    // The flags are process-wide: the request is made in a child process of its own.
    EXPECT_EXIT(
        {
            Waiter waiter;
            std::thread requester([] { SigUtil::requestShutdown(); });
            const FirstKitWait::Result result = waiter.wait(std::chrono::milliseconds(0));
            requester.join();
            std::_Exit(result == FirstKitWait::Result::Stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ServerLocaleTest, CodeSetBecomesUtf8)
{
    // Whatever follows the dot is replaced, a modifier included: sr_RS.UTF-8@latin becomes
    // sr_RS.UTF-8.
    const struct
    {
        const char* lang;
        const char* name;
    } cases[] = { { "de_DE.ISO-8859-1", "de_DE.UTF-8" },
                  { "de_DE", "de_DE.UTF-8" },
                  { "en_US.UTF-8", "en_US.UTF-8" },
                  { "sr_RS.UTF-8@latin", "sr_RS.UTF-8" },
                  { "", ".UTF-8" } };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, ServerLocale::utf8Name(c.lang)) << c.lang;
}
