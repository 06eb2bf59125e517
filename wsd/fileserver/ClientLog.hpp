// What a browser posts to "logging.html" before it reaches the server's log: bounded, one
// line without control characters or credentials, and at most a few lines per period.
#pragma once

#include <cstddef>
#include <string>

#include "LineRateLimit.hpp"

namespace ClientLog
{
/// Bytes of a posted body that reach the log; the rest is cut.
constexpr std::size_t MaxBytes = 4096;

/// The body as one log line: cut to MaxBytes, control bytes as "\xHH", credential values of
/// URLs hidden, and a note when it was cut.
std::string loggable(const std::string& body);

/// Lines of posted client logs: 20 a minute for the whole process.
using RateLimit = Util::LineRateLimit;

/// The process's limit for posted client logs.
RateLimit& limit();
} // namespace ClientLog
