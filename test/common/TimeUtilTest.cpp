/*
 * Checks the conversions between clock times and their ISO 8601, HTTP and ctime texts, and the
 * reading of file times. Expected times come from utc(), which does not depend on the machine's
 * time zone, and LogCapture counts the warnings that parsing logs. The two ISO writers differ in
 * that one truncates to microseconds and the other rounds. The two parsers differ in result type
 * and in what they accept, so each has its own tables of good and bad texts, and round trips tie
 * writers and parsers together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/LogCapture.hpp"
#include "TimeUtil.hpp"

namespace
{
using std::chrono::system_clock;

// std::tm counts years from 1900 and months from 0, so January 2020 is stored as 120 and 0. timegm
// reads the fields as UTC, where mktime would apply the local zone. time_t holds whole seconds, so
// the nanoseconds are added afterwards, cut to the clock's own tick.
system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second,
                             long nanoseconds = 0)
{
    std::tm tm = std::tm();
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return system_clock::from_time_t(::timegm(&tm)) +
           std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanoseconds));
}
} // namespace

// Digits past the sixth are dropped: 123456789 ns is written as .123456, and 999999999 ns stays
// .999999 instead of carrying into the next year.
TEST(TimeUtilTest, Iso8601FracformatTruncatesToMicroseconds)
{
    const struct
    {
        system_clock::time_point time;
        const char* expected;
    } cases[] = {
        { system_clock::time_point(), "1970-01-01T00:00:00.000000Z" },
        { utc(2020, 1, 2, 3, 4, 5, 1000), "2020-01-02T03:04:05.000001Z" },
        { utc(2020, 1, 2, 3, 4, 5, 123456789), "2020-01-02T03:04:05.123456Z" },
        { utc(2020, 12, 31, 23, 59, 59, 999999999), "2020-12-31T23:59:59.999999Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::getIso8601FracformatTime(c.time));
}

// Here 123456400 ns rounds down to .123456 and 123456600 ns up to .123457. At 59.9999996 s the
// fraction becomes a full second, which has to move on through minute, day, month and year, and
// from 28 to 29 February in a leap year.
TEST(TimeUtilTest, Iso8601RoundsAndCarries)
{
    const struct
    {
        system_clock::time_point time;
        const char* expected;
    } cases[] = {
        { utc(2020, 1, 2, 3, 4, 5, 123456000), "2020-01-02T03:04:05.123456Z" },
        { utc(2020, 1, 2, 3, 4, 5, 123456400), "2020-01-02T03:04:05.123456Z" },
        { utc(2020, 1, 2, 3, 4, 5, 123456600), "2020-01-02T03:04:05.123457Z" },
        // Rounding up must carry into the minute, never write 60 seconds.
        { utc(2020, 1, 2, 3, 4, 59, 999999600), "2020-01-02T03:05:00.000000Z" },
        { utc(2020, 12, 31, 23, 59, 59, 999999900), "2021-01-01T00:00:00.000000Z" },
        { utc(2020, 2, 28, 23, 59, 59, 999999700), "2020-02-29T00:00:00.000000Z" },
        { utc(2020, 1, 2, 3, 4, 9, 999999600), "2020-01-02T03:04:10.000000Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::time_point_to_iso8601(c.time));
}

TEST(TimeUtilTest, Iso8601ToTimestamp)
{
    const struct
    {
        const char* text;
        system_clock::time_point expected;
        // Kept apart from the expected time because a warning does not imply the epoch:
        // "2020-01-02T03:04:05Z" warns and still gives its whole second.
        bool warns;
    } cases[] = {
        { "2020-01-02T03:04:05.123456Z", utc(2020, 1, 2, 3, 4, 5, 123456000), false },
        { "2020-01-02T03:04:05.123456", utc(2020, 1, 2, 3, 4, 5, 123456000), false },
        { "2020-01-02T03:04:05.000001Z", utc(2020, 1, 2, 3, 4, 5, 1000), false },
        // The fraction is a decimal fraction of a second, whatever its digit count.
        { "2020-01-02T03:04:05.5Z", utc(2020, 1, 2, 3, 4, 5, 500000000), false },
        { "2020-01-02T03:04:05.05", utc(2020, 1, 2, 3, 4, 5, 50000000), false },
        { "2020-01-02T03:04:05.123", utc(2020, 1, 2, 3, 4, 5, 123000000), false },
        { "2020-01-02T03:04:05.1234567Z", utc(2020, 1, 2, 3, 4, 5, 123456000), false },
        { "2020-01-02T03:04:05.999999999Z", utc(2020, 1, 2, 3, 4, 5, 999999000), false },
        { "2020-01-02T03:04:05", utc(2020, 1, 2, 3, 4, 5), false },
        { "2020-01-02T03:04:05Z", utc(2020, 1, 2, 3, 4, 5), true },
        { "2020-01-02T03:04:05.Z", utc(2020, 1, 2, 3, 4, 5), true },
        { "garbage", system_clock::time_point(), true },
        { "", system_clock::time_point(), true },
        { "2020-01-02", system_clock::time_point(), true },
    };
    for (const auto& c : cases)
    {
        // A new capture for each row keeps the warnings of earlier rows out of the count.
        LogCapture log;
        EXPECT_EQ(c.expected, Util::iso8601ToTimestamp(c.text, "LastModifiedTime")) << c.text;
        const std::string warning =
            std::string("LastModifiedTime [") + c.text + "] is in invalid format.";
        EXPECT_EQ(c.warns ? 1u : 0u, log.countLevel("WRN", warning)) << c.text;
    }
}

TEST(TimeUtilTest, Iso8601InvalidWarningsSayWhatIsReturned)
{
    LogCapture log;
    Util::iso8601ToTimestamp("nonsense", "Field");
    EXPECT_EQ(1u, log.countLevel("WRN", "Field [nonsense] is in invalid format.Returning 0|"));

    log.clear();
    // The warning gives the returned time in nanoseconds since the epoch, so 7 seconds appear as
    // 7000000000.
    const system_clock::time_point whole = Util::iso8601ToTimestamp("1970-01-01T00:00:07Z", "F");
    EXPECT_EQ(utc(1970, 1, 1, 0, 0, 7), whole);
    EXPECT_EQ(1u, log.countLevel("WRN", "] is in invalid format.. Returning 7000000000|"));
}

TEST(TimeUtilTest, Iso8601RoundTrips)
{
    // Only whole microseconds survive the six written digits, which is why the current time is cut
    // to them first. For such values truncating and rounding give the same text, so both writers
    // must read back exactly. 03:14:08 on 19 January 2038 is one second past the range of a signed
    // 32-bit time.
    const system_clock::time_point times[] = {
        system_clock::time_point(),
        utc(2020, 1, 2, 3, 4, 5, 1000),
        utc(1999, 12, 31, 23, 59, 59, 999999000),
        utc(2038, 1, 19, 3, 14, 8, 500000000),
        std::chrono::time_point_cast<std::chrono::microseconds>(system_clock::now()),
    };
    for (const auto& time : times)
    {
        EXPECT_EQ(time, Util::iso8601ToTimestamp(Util::getIso8601FracformatTime(time), "t"));
        EXPECT_EQ(time, Util::iso8601ToTimestamp(Util::time_point_to_iso8601(time), "t"));
    }

    // A time rounded up to the next minute reads back as that minute.
    const auto carried = utc(2020, 1, 2, 3, 4, 59, 999999999);
    EXPECT_EQ(utc(2020, 1, 2, 3, 5, 0),
              Util::iso8601ToTimestamp(Util::time_point_to_iso8601(carried), "t"));
}

// Fractions are dropped, not rounded, so 37.9 seconds stay 37. getHttpTime ends after the seconds,
// while getHttpTimeNow also appends GMT; regex_match demands that the whole text fits.
TEST(TimeUtilTest, HttpDates)
{
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37", Util::getHttpTime(utc(1994, 11, 6, 8, 49, 37, 900000000)));
    EXPECT_EQ("Thu, 01 Jan 1970 00:00:00", Util::getHttpTime(system_clock::time_point()));

    const std::regex imfFixdate(
        "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
    const std::string now = Util::getHttpTimeNow();
    EXPECT_TRUE(std::regex_match(now, imfFixdate)) << now;
}

TEST(TimeUtilTest, FileTimestampIsWholeSeconds)
{
    // mkstemp writes the generated name over the X characters, so the path must be a writable
    // array.
    char path[] = "/tmp/sorvane-time-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // The first entry is the access time and the second the modification time. They differ so that
    // the check below shows which one is used, with its nanoseconds dropped.
    const struct timespec times[2] = { { 1000000000, 0 }, { 1600000000, 987654321 } };
    ASSERT_EQ(0, ::futimens(fd, times));
    ::close(fd);

    EXPECT_EQ(system_clock::from_time_t(1600000000), Util::getFileTimestamp(path));
    ::unlink(path);

    LogCapture log;
    // The file has been unlinked, so a time that cannot be read is returned as the epoch.
    EXPECT_EQ(system_clock::time_point(), Util::getFileTimestamp(path));
}

/// True when text is the ctime text of a second within [from - 1, to + 1].
static bool isCtimeBetween(const std::string& text, std::time_t from, std::time_t to)
{
    // One second of slack on each side allows for rounding when a time is carried from one clock
    // to the other.
    for (std::time_t t = from - 1; t <= to + 1; ++t)
    {
        char buffer[64];
        if (::ctime_r(&t, buffer) && text == buffer)
            return true;
    }
    return false;
}

// A steady clock time has no calendar date of its own, so the text can only be checked against
// system time taken before and after the conversions. The time one hour ahead must fall in the
// same window moved by 3600 seconds.
TEST(TimeUtilTest, SteadyClockAsCtimeText)
{
    const std::time_t before = std::time(nullptr);
    const std::string now = Util::getSteadyClockAsString(std::chrono::steady_clock::now());
    const std::string ahead =
        Util::getSteadyClockAsString(std::chrono::steady_clock::now() + std::chrono::hours(1));
    const std::time_t after = std::time(nullptr);

    EXPECT_TRUE(isCtimeBetween(now, before, after)) << now;
    EXPECT_TRUE(isCtimeBetween(ahead, before + 3600, after + 3600)) << ahead;
    // Calling back() on an empty string is undefined, so the test stops here in that case.
    ASSERT_FALSE(now.empty());
    EXPECT_EQ('\n', now.back());
}

// Counted in microseconds, the range from year 1 to 9999 fits in 64 bits, while nanoseconds would
// run out in April 2262, just before the row of that year. Before the epoch the fraction still
// counts forward: second -6795364579 plus 128654 microseconds gives -6795364578871346. Offsets are
// subtracted, with or without a colon: 03:30 at -0430 is 08:00 UTC.
TEST(TimeUtilTest, StorageTimesOfEveryYearReadAndWriteBackUnchanged)
{
    struct Case
    {
        const char* text;
        long long micros; // since the epoch
        const char* written;
    };
    const Case cases[] = {
        { "0001-01-01T00:00:00Z", -62135596800000000LL, "0001-01-01T00:00:00.000000Z" },
        { "1754-08-30T22:43:41.128654Z", -6795364578871346LL, "1754-08-30T22:43:41.128654Z" },
        { "1969-12-31T23:59:59", -1000000LL, "1969-12-31T23:59:59.000000Z" },
        { "1970-01-01T00:00:00.000001Z", 1LL, "1970-01-01T00:00:00.000001Z" },
        { "2262-04-11T23:47:17Z", 9223372037000000LL, "2262-04-11T23:47:17.000000Z" },
        { "2999-12-31T23:59:59.9999999Z", 32503679999999999LL, "2999-12-31T23:59:59.999999Z" },
        { "9999-12-31T23:59:59Z", 253402300799000000LL, "9999-12-31T23:59:59.000000Z" },
        { "2020-02-29T08:00:00.5", 1582963200500000LL, "2020-02-29T08:00:00.500000Z" },
        // Zones: the offset is taken off, the time written back in UTC.
        { "2020-02-29T10:00:00.5+02:00", 1582963200500000LL, "2020-02-29T08:00:00.500000Z" },
        { "2020-02-29T03:30:00.5-0430", 1582963200500000LL, "2020-02-29T08:00:00.500000Z" },
        { "0001-01-01T01:00:00+01:00", -62135596800000000LL, "0001-01-01T00:00:00.000000Z" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        LogCapture log;
        const Util::StorageTime time = Util::iso8601ToStorageTime(c.text, "LastModifiedTime");
        EXPECT_EQ(c.micros, time.time_since_epoch().count());
        EXPECT_EQ(c.written, Util::getIso8601FracformatTime(time));
        EXPECT_EQ(time, Util::iso8601ToStorageTime(Util::getIso8601FracformatTime(time), "t"));
        // Covers both parses above. A Z directly after the seconds, which makes iso8601ToTimestamp
        // warn, is accepted here.
        EXPECT_EQ(0u, log.countLevel("WRN", "")) << log.all();
    }
    EXPECT_EQ("Mon, 01 Jan 0001 00:00:00",
              Util::getHttpTime(Util::iso8601ToStorageTime("0001-01-01T00:00:00Z", "t")));
}

TEST(TimeUtilTest, StorageTimesThatAreNoTimeGiveTheEpochWithAWarning)
{
    // Dates are checked against the calendar, not normalised, so 30 February does not become 1
    // March. Year 0, hour 24, a five-digit year, a one-digit offset hour, offset minute 60 and
    // trailing text are refused as well.
    for (const char* text :
         { "", "nonsense", "2020-02-30T00:00:00Z", "2021-02-29T00:00:00Z", "0000-01-01T00:00:00Z",
           "2020-13-01T00:00:00Z", "2020-01-01T24:00:00Z", "2020-01-01 00:00:00Z",
           "2020-01-01T00:00:00.Z", "2020-01-01T00:00:00ZZ", "2020-01-01T00:00:00+2:00",
           "2020-01-01T00:00:00+02:60", "2020-01-01T00:00:00 more", "20200-01-01T00:00:00Z" })
    {
        SCOPED_TRACE(text);
        LogCapture log;
        EXPECT_EQ(Util::StorageTime(), Util::iso8601ToStorageTime(text, "LastModifiedTime"));
        // The epoch is also a valid time, so only the warning tells a failed parse from a real
        // 1970-01-01T00:00:00Z.
        EXPECT_EQ(1u, log.countLevel("WRN", std::string("LastModifiedTime [") + text
                                               + "] is in invalid format."))
            << log.all();
    }
}
