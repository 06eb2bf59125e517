// Date and time forms used towards browsers, storage hosts and state dumps.
#pragma once

#include <chrono>
#include <string>

namespace Util
{
/// A storage host's time: microseconds since the epoch, which span every year ISO 8601 text
/// can carry (the system clock's nanoseconds end before 1678 and after 2261).
using StorageTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

/// Now as an HTTP date (IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT").
std::string getHttpTimeNow();

/// The time in UTC as "Sun, 06 Nov 1994 08:49:37" (no zone name).
std::string getHttpTime(std::chrono::system_clock::time_point time);
std::string getHttpTime(StorageTime time);

/// UTC as YYYY-MM-DDTHH:MM:SS.ffffffZ, microseconds truncated.
std::string getIso8601FracformatTime(std::chrono::system_clock::time_point time);

std::string getIso8601FracformatTime(StorageTime time);

/// UTC as YYYY-MM-DDTHH:MM:SS.ffffffZ, rounded to the nearest microsecond.
std::string time_point_to_iso8601(std::chrono::system_clock::time_point time);

/// Reads YYYY-MM-DDTHH:MM:SS[.fraction] as UTC; the fraction is a decimal fraction of a
/// second, kept to microseconds. Invalid text logs a warning naming logName and gives the
/// epoch; trailing text other than a fraction gives the whole seconds, also with a warning.
std::chrono::system_clock::time_point iso8601ToTimestamp(const std::string& iso8601Time,
                                                         const std::string& logName);

/// Reads a storage host's YYYY-MM-DDTHH:MM:SS[.fraction][Z|+hh:mm|-hh:mm|+hhmm|-hhmm] of any
/// year from 1 to 9999: the fraction kept to microseconds, a zone's offset taken off (none
/// given: UTC). Anything else logs a warning naming logName and gives the epoch.
StorageTime iso8601ToStorageTime(const std::string& iso8601Time, const std::string& logName);

/// The file's last modification in whole seconds; the epoch when it cannot be examined.
std::chrono::system_clock::time_point getFileTimestamp(const std::string& path);

/// A steady-clock time point as local wall time in ctime form, with its trailing newline.
std::string getSteadyClockAsString(std::chrono::steady_clock::time_point time);
} // namespace Util
