// Start-up's wait for the first kit: bounded, interruptible, and housekeeping goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace FirstKitWait
{
enum class Result
{
    Arrived,
    /// The shutdown or termination flag was seen.
    Stopped,
    TimedOut
};

/// How often the flags are looked at while waiting.
constexpr std::chrono::milliseconds FlagSlice{ 100 };
/// How often housekeeping is asked for while waiting.
constexpr std::chrono::milliseconds HousekeepingInterval{ 1000 };

/// Waits on cv under lock until arrived() holds, the process is told to stop, or timeout has
/// passed on the monotonic clock (a zero timeout waits without limit). housekeeping() runs
/// every HousekeepingInterval with the lock released, so that a forkit that died is
/// relaunched while start-up waits.
Result wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& arrived, std::chrono::milliseconds timeout,
            const std::function<void()>& housekeeping);
} // namespace FirstKitWait
