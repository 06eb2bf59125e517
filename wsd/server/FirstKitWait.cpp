#include "FirstKitWait.hpp"

#include <algorithm>

#include "SigUtil.hpp"

namespace FirstKitWait
{
Result wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& arrived, std::chrono::milliseconds timeout,
            const std::function<void()>& housekeeping)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextHousekeeping = start + HousekeepingInterval;

    for (;;)
    {
        if (arrived())
            return Result::Arrived;
        if (SigUtil::getShutdownRequestFlag() || SigUtil::getTerminationFlag())
            return Result::Stopped;

        const Clock::time_point now = Clock::now();
        if (timeout.count() > 0 && now - start >= timeout)
            return Result::TimedOut;

        if (now >= nextHousekeeping)
        {
            lock.unlock();
            housekeeping();
            lock.lock();
            nextHousekeeping = Clock::now() + HousekeepingInterval;
            continue;
        }

        Clock::time_point until = std::min(now + FlagSlice, nextHousekeeping);
        if (timeout.count() > 0)
            until = std::min(until, start + timeout);
        cv.wait_until(lock, until);
    }
}
} // namespace FirstKitWait
