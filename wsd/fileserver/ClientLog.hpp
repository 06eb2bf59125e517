// What a browser posts to "logging.html" before it reaches the server's log: bounded, one
// line without control characters or credentials, and at most a few lines per period.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ClientLog
{
/// Bytes of a posted body that reach the log; the rest is cut.
constexpr std::size_t MaxBytes = 4096;

/// The body as one log line: cut to MaxBytes, control bytes as "\xHH", credential values of
/// URLs hidden, and a note when it was cut.
std::string loggable(const std::string& body);

// Thread: the web-server thread (the client log's single caller); not shared.
class RateLimit
{
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(unsigned maxLines, std::chrono::seconds period)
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

/// The process's limit for posted client logs.
RateLimit& limit();
} // namespace ClientLog
