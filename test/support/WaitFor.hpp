// Waiting, within a bound, for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport
{
/// Polls every 10 ms until the condition holds or the limit has passed; returns the last result.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace testsupport
