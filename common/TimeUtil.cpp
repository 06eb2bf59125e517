/*
 * Turns clock values into HTTP and ISO 8601 text and reads ISO 8601 text back into time points, in
 * UTC except for the ctime form, which is local. The ISO formatters differ only in how they reduce
 * a time to microseconds before formatIso8601 prints it. Of the two readers, iso8601ToTimestamp
 * relies on strptime and tolerates trailing text, while iso8601ToStorageTime walks one pointer
 * through date, fraction and zone and accepts nothing left over. An unreadable date is logged and
 * yields the epoch, which a caller cannot tell from a genuine epoch time by its value.
 */
#include "TimeUtil.hpp"

#include <cstdio>
#include <cstring>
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
    // Floor, not truncation, keeps micros within 0 to 999999 for times before 1970: -500000
    // microseconds becomes second -1 plus 500000, printed as 23:59:59.500000.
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
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, micros);
    return buffer;
}

Poco::Timestamp toPocoTimestamp(system_clock::time_point time)
{
    // Poco::Timestamp counts microseconds since the Unix epoch, so a finer system clock has to be
    // reduced first.
    const auto micros =
        std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count();
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(micros));
}

/// Microseconds of a fraction's digits: ".5" is half a second; digits past the sixth are dropped.
long fractionMicros(const char* digits, std::size_t count)
{
    // The loop runs six times whatever count is, padding with zeros: "25" goes 2, 25, 250, 2500,
    // 25000, 250000. A count of 0 gives 0.
    long micros = 0;
    for (std::size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < count ? digits[i] - '0' : 0);
    return micros;
}

/// The digits at text as a number, when there are exactly count of them.
bool readDigits(const char*& text, std::size_t count, int& value)
{
    // The pointer advances past each accepted digit and stops on the first other character. The
    // terminating zero is no digit, so short text fails here without being read beyond its end.
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++text)
    {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + (*text - '0');
    }
    return true;
}

/// The zone's offset east of UTC at text, which must end there: none is UTC.
bool readZone(const char* text, std::chrono::minutes& offset)
{
    offset = std::chrono::minutes(0);
    if (*text == '\0' || (text[0] == 'Z' && text[1] == '\0'))
        return true;
    if (*text != '+' && *text != '-')
        return false;
    // The sign is consumed here, before the digits: "-05:30" gives sign -1, hours 5 and minutes
    // 30, thus an offset of -330 minutes.
    const int sign = *text++ == '-' ? -1 : 1;
    int hours = 0;
    int minutes = 0;
    if (!readDigits(text, 2, hours))
        return false;
    if (*text == ':')
        ++text;
    if (!readDigits(text, 2, minutes) || *text != '\0' || hours > 23 || minutes > 59)
        return false;
    offset = std::chrono::minutes(sign * (hours * 60 + minutes));
    return true;
}

/// Whole seconds since the epoch of a valid proleptic Gregorian UTC date and time.
bool readDateTime(const char*& text, std::chrono::seconds& sinceEpoch)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order matters: each operand moves text on, and the first mismatch ends the chain, so
    // nothing after a terminating zero is read. On success text points just behind the seconds,
    // where the caller looks for a fraction or zone.
    if (!readDigits(text, 4, year) || *text++ != '-' || !readDigits(text, 2, month)
        || *text++ != '-' || !readDigits(text, 2, day) || *text++ != 'T'
        || !readDigits(text, 2, hour) || *text++ != ':' || !readDigits(text, 2, minute)
        || *text++ != ':' || !readDigits(text, 2, second))
        return false;
    // February has 29 here; the leap test below rejects that day in ordinary years. The month's
    // range is tested before it is used as an index.
    static const int monthDays[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Second 60 is let through for leap seconds, and timegm carries it over: 23:59:60 becomes
    // 00:00:00 of the next day.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]
        || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
        return false;

    std::tm tm = std::tm();
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would apply the process's time zone.
    sinceEpoch = std::chrono::seconds(::timegm(&tm));
    return true;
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

std::string getHttpTime(StorageTime time)
{
    return Poco::DateTimeFormatter::format(
        Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(time.time_since_epoch().count())),
        "%w, %d %b %Y %H:%M:%S");
}

std::string getIso8601FracformatTime(system_clock::time_point time)
{
    return formatIso8601(std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()));
}

std::string getIso8601FracformatTime(StorageTime time)
{
    return formatIso8601(time.time_since_epoch());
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
    // strptime returns the first character it did not consume, so rest shows whether a fraction or
    // other text follows the seconds.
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

    // Reached with text after the seconds that is not a fraction, such as a bare "Z" or a dot
    // without digits; the whole seconds are still used.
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

StorageTime iso8601ToStorageTime(const std::string& iso8601Time, const std::string& logName)
{
    const char* text = iso8601Time.c_str();
    std::chrono::seconds seconds;
    std::chrono::microseconds micros{ 0 };
    std::chrono::minutes offset;
    // Once valid is false the later steps are skipped by short-circuit, which matters because
    // seconds and offset have no initial value and are read only on full success.
    bool valid = readDateTime(text, seconds);
    if (valid && *text == '.')
    {
        std::size_t count = 0;
        while (text[1 + count] >= '0' && text[1 + count] <= '9')
            ++count;
        valid = count > 0;
        micros = std::chrono::microseconds(fractionMicros(text + 1, count));
        text += 1 + count;
    }
    // Parsing stops at the first zero byte, so comparing the lengths rejects a string that carries
    // more bytes behind one.
    if (!valid || iso8601Time.size() != std::strlen(iso8601Time.c_str()) || !readZone(text, offset))
    {
        LOG_WRN(logName << " [" << iso8601Time << "] is in invalid format. Returning 0");
        return StorageTime();
    }
    // Local time minus the offset east of UTC gives UTC: 12:00:00+02:00 becomes 10:00:00.
    return StorageTime(seconds - offset + micros);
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
    // A steady clock has no calendar meaning, so the distance from its present reading is applied
    // to the wall clock's: a point five seconds ago maps to wall time minus five seconds. Setting
    // the system clock therefore changes the text given for the same point.
    const auto wallNow = system_clock::now();
    const auto steadyNow = std::chrono::steady_clock::now();
    const auto wall =
        wallNow + std::chrono::duration_cast<system_clock::duration>(time - steadyNow);
    const std::time_t t = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(wall.time_since_epoch()).count());
    // ctime_r needs room for at least 26 bytes.
    char buffer[64];
    if (!::ctime_r(&t, buffer))
        return std::string();
    return buffer;
}
} // namespace Util
