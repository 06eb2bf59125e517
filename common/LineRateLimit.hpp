// How many log lines of outside text one source may write: a few per period, so that a client
// cannot fill the log.
#pragma once

#include <chrono>

namespace Util
{
// Thread: its owner's (a connection's, or the single caller's); not shared.
class LineRateLimit
{
public:
    using Clock = std::chrono::steady_clock;

    LineRateLimit(unsigned maxLines, std::chrono::seconds period)
        : _maxLines(maxLines)
        , _period(period)
    {
    }

    /// Whether one more line may be written at now; the first refusal of a period says so
    /// in dropNotice.
    bool admit(Clock::time_point now, bool& dropNotice);

private:
    unsigned _maxLines;
    std::chrono::seconds _period;
    Clock::time_point _periodStart {};
    unsigned _lines = 0;
    bool _started = false;
};
} // namespace Util
