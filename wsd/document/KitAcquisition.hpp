// How a new broker waits for a spare kit: it asks, and asks again every interval, until one comes,
// the wait limit passes or it is told to stop.
#pragma once

#include <chrono>
#include <functional>

// Thread: the caller's (the broker thread); holds no state between runs.
class KitAcquisition
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome
    {
        Taken,
        TimedOut,
        Stopped
    };

    struct Hooks
    {
        /// One attempt; true when a kit was taken.
        std::function<bool()> tryTake;
        /// The broker is stopping, the process is shutting down or terminating.
        std::function<bool()> shouldStop;
        std::function<Clock::time_point()> now;
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    KitAcquisition(std::chrono::milliseconds limit, std::chrono::milliseconds interval)
        : _limit(limit)
        , _interval(interval)
    {
    }

    /// Tries at once, then after every interval; gives up once more than the limit has passed
    /// since started, or when told to stop after a pause.
    Outcome run(const Hooks& hooks, Clock::time_point started) const;

private:
    const std::chrono::milliseconds _limit;
    const std::chrono::milliseconds _interval;
};
