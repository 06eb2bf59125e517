#include "TimeUtil.hpp"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include "Log.hpp"

namespace Util
{
namespace
{
using std::chrono::system_clock;

/// Splits a time point, already at microsecond resolution, into a UTC calendar time and
/// the microseconds within its second.
void breakDown(std::chrono::microseconds sinceEpoch, std::tm& tm, long& micros)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    micros = static_cast<long>((sinceEpoch - seconds).count());
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    if (!::gmtime_r(&t, &tm))
        tm = std::tm();
}

std::string formatIso8601(std::chrono::microseconds sinceEpoch)
{
    std::tm tm;
    long micros = 0;
    breakDown(sinceEpoch, tm, micros);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%d-%02d-%02dT%02d:%02d:%02d.%06ldZ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, micros);
    return buffer;
}

Poco::Timestamp toPocoTimestamp(system_clock::time_point time)
{
    const auto micros =
        std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count();
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(micros));
}

/// Microseconds of a fraction's digits: ".5" is half a second; digits past the sixth are dropped.
long fractionMicros(const char* digits, std::size_t count)
{
    long micros = 0;
    for (std::size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < count ? digits[i] - '0' : 0);
    return micros;
}
} // namespace

std::string getHttpTimeNow()
{
    return Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::HTTP_FORMAT);
}

std::string getHttpTime(system_clock::time_point time)
{
    // Poco's names are always English, whatever the process locale.
    return Poco::DateTimeFormatter::format(toPocoTimestamp(time), "%w, %d %b %Y %H:%M:%S");
}

std::string getIso8601FracformatTime(system_clock::time_point time)
{
    return formatIso8601(std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()));
}

std::string time_point_to_iso8601(system_clock::time_point time)
{
    // Round the whole time point, so that a carry reaches the seconds, minutes and beyond
    // instead of producing "60.000000" seconds.
    return formatIso8601(std::chrono::round<std::chrono::microseconds>(time.time_since_epoch()));
}

system_clock::time_point iso8601ToTimestamp(const std::string& iso8601Time,
                                            const std::string& logName)
{
    std::tm tm = std::tm();
    const char* rest = ::strptime(iso8601Time.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (rest == nullptr)
    {
        LOG_WRN(logName << " [" << iso8601Time << "] is in invalid format."
                        << "Returning " << 0);
        return system_clock::time_point();
    }

    const system_clock::time_point seconds = system_clock::from_time_t(::timegm(&tm));
    if (*rest == '\0')
        return seconds;

    std::size_t count = 0;
    if (*rest == '.')
    {
        while (rest[1 + count] >= '0' && rest[1 + count] <= '9')
            ++count;
    }

    if (count == 0)
    {
        LOG_WRN(logName << " [" << iso8601Time << "] is in invalid format."
                        << ". Returning "
                        << std::chrono::duration_cast<std::chrono::nanoseconds>(
                               seconds.time_since_epoch())
                               .count());
        return seconds;
    }

    // Anything after the digits (such as the zone letter "Z") is not read.
    return seconds + std::chrono::microseconds(fractionMicros(rest + 1, count));
}

system_clock::time_point getFileTimestamp(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        LOG_WRN_SYS("Failed to stat [" << path << ']');
        return system_clock::time_point();
    }
    return system_clock::from_time_t(st.st_mtim.tv_sec);
}

std::string getSteadyClockAsString(std::chrono::steady_clock::time_point time)
{
    const auto wallNow = system_clock::now();
    const auto steadyNow = std::chrono::steady_clock::now();
    const auto wall =
        wallNow + std::chrono::duration_cast<system_clock::duration>(time - steadyNow);
    const std::time_t t = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(wall.time_since_epoch()).count());
    char buffer[64];
    if (!::ctime_r(&t, buffer))
        return std::string();
    return buffer;
}
} // namespace Util
