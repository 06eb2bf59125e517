/*
 * Rounds timer intervals and poll timeouts up to steps of GranularityMs and works out how much of
 * an interval is left.
 */
#include "AdminTimers.hpp"

#include <algorithm>
#include <cstdint>

namespace AdminTimers
{
unsigned roundInterval(unsigned requested)
{
    if (static_cast<int32_t>(requested) < GranularityMs)
        return GranularityMs;
    // 120 gives 169 / 50 = 3 steps, so 150, while 100 stays 100.
    return ((requested + GranularityMs - 1) / GranularityMs) * GranularityMs;
}

int waitMs(int intervalMs, std::chrono::steady_clock::duration sinceLastRun)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(sinceLastRun);
    return static_cast<int>(intervalMs - elapsed.count());
}

int pollTimeoutMs(std::initializer_list<int> waits)
{
    // std::min must not be given an empty list.
    int timeout = waits.size() ? std::min(waits) : GranularityMs;
    if (timeout < GranularityMs)
        timeout = GranularityMs;
    return ((timeout + GranularityMs - 1) / GranularityMs) * GranularityMs;
}
} // namespace AdminTimers
