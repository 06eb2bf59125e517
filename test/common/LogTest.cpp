/*
 * Exercises the logging layer from its digit and prefix writers up to the log statements, stream
 * loggers and start-up. Formatting is checked by direct calls with fixed input, while statements
 * run under a LogCapture set to a chosen level, joined by a StderrCapture where text must bypass
 * the channel. Initialisation and shutdown change state of the whole process, so those tests run
 * in a child process and judge it by exit code, standard error and log file. Process ids, times
 * and thread names vary between runs, so most checks on whole lines compare a tail or a pattern.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>

#include "ConsoleChannel.hpp"
#include "Log.hpp"
#include "../support/Subprocess.hpp"
#include "../support/LogCapture.hpp"
#include "../support/StderrCapture.hpp"
#include "ProcUtil.hpp"


namespace
{
/// Streams nothing, but records that the message text was built.
struct BuildProbe
{
    // Points to a flag owned by the caller, which must outlive the statement that streams the
    // probe.
    bool* built;
};

// A missing log line alone would not show whether its text was still put together. This side
// effect does, so tests can tell a skipped stream expression from a discarded result.
std::ostream& operator<<(std::ostream& os, const BuildProbe& probe)
{
    *probe.built = true;
    return os;
}

// Also checks on each call that writePrefix returns the address of the terminating NUL, where a
// caller can go on appending, and that no earlier NUL cuts the text short.
std::string prefixOf(const Log::PrefixParts& parts, const char* level)
{
    char buffer[1023];
    char* end = Log::writePrefix(buffer, parts, level);
    EXPECT_EQ('\0', *end);
    EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(end - buffer));
    return buffer;
}

// The process id keeps test runs at the same time from sharing a file. Call it in the parent and
// hand the result to the child, because the child has a different id and would get another name.
std::string tempPath(const std::string& name)
{
    return "/tmp/sorvane-logtest-" + std::to_string(::getpid()) + '-' + name;
}

// A file that cannot be opened gives an empty list, so callers must check the size before they
// index the lines.
std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

// Searches anywhere in the text, so a pattern needs ^ or $ to be tied to an end.
bool matches(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}
} // namespace

TEST(LogTest, LineIdentifierPadsTheProcessId)
{
    // Five digits are a minimum, not a fixed width: 42 is padded to 00042, while 123456 is kept
    // whole.
    const std::vector<std::pair<long, std::string>> cases = {
        { 42, "wsd-00042" },       { 1234, "wsd-01234" }, { 99999, "wsd-99999" },
        { 123456, "wsd-123456" }, { 4194304, "wsd-4194304" }, { 0, "wsd-00000" },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.second, Log::lineIdentifier("wsd", entry.first));
}

TEST(LogTest, PrefixLayout)
{
    Log::PrefixParts parts;
    const std::string id = Log::lineIdentifier("wsd", 1234);
    parts.id = id.c_str();
    parts.threadId = 1240;
    parts.threadName = "websrv_poll";
    parts.year = 2024;
    parts.month = 3;
    parts.day = 5;
    parts.hour = 7;
    parts.minute = 8;
    parts.second = 9;
    parts.microsecond = 5;
    // Numbers are padded with zeros on the left. For microseconds this affects the value shown: 5
    // must read .000005, since .5 would be half a second. Two spaces follow the level.
    EXPECT_EQ("wsd-01234-01240 2024-03-05 07:08:09.000005 [ websrv_poll ] INF  ",
              prefixOf(parts, "INF"));

    // The same parts are used again, so thread id 1240 carries over. An empty thread name leaves
    // just the two spaces between the brackets, and the year 987 is padded to four digits.
    parts.id = "<shutdown>";
    parts.threadName = "";
    parts.year = 987;
    parts.month = 12;
    parts.day = 31;
    parts.hour = 23;
    parts.minute = 59;
    parts.second = 59;
    parts.microsecond = 999999;
    EXPECT_EQ("<shutdown>-01240 0987-12-31 23:59:59.999999 [  ] SIG  ", prefixOf(parts, "SIG"));
}

TEST(LogTest, PrefixPadsThreadIds)
{
    // The values lie on both sides of 99999, where padding ends, and of 999999, so that no digit
    // of a longer id gets lost.
    const std::vector<std::pair<long, std::string>> cases = {
        { 42, "00042" },     { 99999, "99999" },     { 100000, "100000" },
        { 999999, "999999" }, { 1000000, "1000000" }, { 1234567, "1234567" },
    };
    for (const auto& entry : cases)
    {
        Log::PrefixParts parts;
        parts.id = "wsd-00042";
        parts.threadId = entry.first;
        const std::string prefix = prefixOf(parts, "DBG");
        // 11 counts the ten characters of "wsd-00042-" and the space after the thread id. For id
        // 42 that compares 16 characters, and the space proves that no further digit follows.
        EXPECT_EQ("wsd-00042-" + entry.second + ' ', prefix.substr(0, 11 + entry.second.size()));
    }
}

TEST(LogTest, PrefixOfALocalTimeNamesTheCallingThread)
{
    // The last two arguments are 123 milliseconds and 456 microseconds, which the prefix joins
    // into .123456.
    const Poco::LocalDateTime time(2024, 1, 2, 3, 4, 5, 123, 456);
    char buffer[1023];
    // For char pointers EXPECT_EQ compares addresses, so this requires prefix to return the start
    // of the buffer, whereas writePrefix returns the end.
    EXPECT_EQ(buffer, Log::prefix(time, buffer, "WRN"));
    // to_ascii_fixed writes exactly five digits and returns the position after them, without a
    // NUL, so the terminator is stored through the returned pointer.
    char tid[16];
    *Log::to_ascii_fixed<5>(tid, static_cast<std::size_t>(Util::getThreadId())) = '\0';
    // The five-digit form drops the leading digits of ids from 100000 up, so such an id is left
    // out here and only the part after it is looked for below.
    const std::string tail = std::string("-") + (Util::getThreadId() < 100000 ? tid : "") +
                             " 2024-01-02 03:04:05.123456 [ " + Util::getThreadName() +
                             " ] WRN  ";
    const std::string prefix = buffer;
    ASSERT_GE(prefix.size(), tail.size());
    if (Util::getThreadId() < 100000)
        EXPECT_EQ(tail, prefix.substr(prefix.size() - tail.size()));
    else
        EXPECT_NE(std::string::npos, prefix.find(" 2024-01-02 03:04:05.123456 [ "));

    // The current-time form has the same layout.
    const std::string now = Log::prefix<1023>(buffer, "TRC");
    EXPECT_TRUE(matches(now, "-[0-9]{5,} [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                             "\\.[0-9]{6} \\[ .* \\] TRC  $"))
        << now;
}

TEST(LogTest, DigitWriters)
{
    char buffer[32];
    const std::vector<std::pair<std::size_t, std::string>> decimal = {
        { 0, "0" }, { 7, "7" }, { 10, "10" }, { 1234567, "1234567" },
        { UINT64_MAX, "18446744073709551615" },
    };
    // The writers return the end of the digits and the buffer is not cleared between cases, so
    // each string is built from the two pointers.
    for (const auto& entry : decimal)
        EXPECT_EQ(entry.second, std::string(buffer, Log::to_ascii(buffer, entry.first)));

    // A fixed width keeps the lowest digits: 1234567 in six places becomes 234567.
    const std::vector<std::pair<std::size_t, std::string>> fixed = {
        { 0, "000000" }, { 5, "000005" }, { 999999, "999999" }, { 1234567, "234567" },
    };
    for (const auto& entry : fixed)
        EXPECT_EQ(entry.second, std::string(buffer, Log::to_ascii_fixed<6>(buffer, entry.first)));

    // Filling the buffer first makes a stray terminator visible, since the byte after "abc" must
    // still be 'x'.
    std::memset(buffer, 'x', sizeof(buffer));
    char* end = Log::strcopy("abc", buffer);
    EXPECT_EQ(buffer + 3, end);
    EXPECT_EQ('x', *end); // no NUL written
    // Copying an empty string returns the destination itself, so calls can be chained without a
    // special case.
    EXPECT_EQ(end, Log::strcopy("", end));
}

TEST(LogTest, SignalWritersGoToStandardError)
{
    StderrCapture capture;
    Log::signalLog("text ");
    Log::signalLogNumber(UINT64_MAX);
    Log::signalLog(" ");
    Log::signalLogNumber(0);
    Log::signalLog("\n");
    // Written last because its content varies. The fixed text before it can then be compared
    // exactly and cut off by its length.
    Log::signalLogPrefix();
    const std::string out = capture.text();

    const std::string first = "text 18446744073709551615 0\n";
    // Must be an ASSERT: if the output were shorter than the expected text, the substr call below
    // would throw.
    ASSERT_EQ(first, out.substr(0, first.size()));
    const std::string prefix = out.substr(first.size());
    EXPECT_TRUE(matches(prefix, "^[^\n]*-[0-9]{5,} [0-9]{4}-[0-9]{2}-[0-9]{2} "
                                "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} \\[ .* \\] SIG  $"))
        << prefix;
    EXPECT_NE(std::string::npos, prefix.find(std::string(" [ ") + Util::getThreadName() + " ] "));
}

TEST(LogTest, ThreadIdToString)
{
    // A default-constructed id stands for no thread and is written as a plain 0, without the 0x of
    // real ids.
    EXPECT_EQ("0", Log::to_string(std::thread::id()));
    const std::string self = Log::to_string(std::this_thread::get_id());
    EXPECT_TRUE(matches(self, "^0x[0-9a-f]+$")) << self;

    std::string other;
    // The main thread is still running, so the new thread cannot have been given the same id. The
    // join makes its write to the string visible before the string is read.
    std::thread thread([&other] { other = Log::to_string(std::this_thread::get_id()); });
    thread.join();
    EXPECT_TRUE(matches(other, "^0x[0-9a-f]+$")) << other;
    EXPECT_NE(self, other);
}

TEST(LogTest, LevelGatesEveryStatement)
{
    struct Statement
    {
        // Poco numbers priorities from 1 for fatal to 8 for trace, so a smaller number is more
        // severe and a statement passes when its priority is at most the level.
        int priority;
        std::function<void(bool*)> run;
    };
    // LOG_FTL is not in this list because it builds its text at every level; it has its own test
    // below.
    const std::vector<Statement> statements = {
        { 8, [](bool* built) { LOG_TRC("trc" << BuildProbe{ built }); } },
        { 7, [](bool* built) { LOG_DBG("dbg" << BuildProbe{ built }); } },
        { 6, [](bool* built) { LOG_INF("inf" << BuildProbe{ built }); } },
        { 4, [](bool* built) { LOG_WRN("wrn" << BuildProbe{ built }); } },
        { 4, [](bool* built) { LOG_WRN_SYS("wrnsys" << BuildProbe{ built }); } },
        { 3, [](bool* built) { LOG_ERR("err" << BuildProbe{ built }); } },
        { 3, [](bool* built) { LOG_SYS("sys" << BuildProbe{ built }); } },
        { 3, [](bool* built) { LOG_SYS_ERRNO(EIO, "errno" << BuildProbe{ built }); } },
    };
    // Level 0 admits nothing, and level 1 admits only fatal messages, so none of these statements.
    for (const int level : { 0, 1, 3, 4, 6, 7, 8 })
    {
        LogCapture capture(level);
        for (const Statement& statement : statements)
        {
            bool built = false;
            statement.run(&built);
            const bool admitted = statement.priority <= level;
            EXPECT_EQ(admitted, built) << "level " << level << " priority " << statement.priority;
        }
        // Counted from the table so that a new statement needs no other change. At level 4 the two
        // warnings and three errors pass, which makes 5.
        std::size_t expected = 0;
        for (const Statement& statement : statements)
            expected += statement.priority <= level ? 1 : 0;
        ASSERT_EQ(expected, capture.messages().size()) << "level " << level;
        for (const auto& message : capture.messages())
            EXPECT_LE(message.first, level);
    }
}

TEST(LogTest, StatementLineFormat)
{
    LogCapture capture(Poco::Message::PRIO_TRACE);
    LOG_INF("value=" << 7);
    // Refers to the statement directly above, so nothing may be put between the two lines.
    const int line = __LINE__ - 1;
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_EQ(Poco::Message::PRIO_INFORMATION, capture.messages()[0].first);
    const std::string text = capture.messages()[0].second;
    // Only the end of the line is compared, because the process id, thread id and time before it
    // change from run to run. The expected path is this file's own, so moving the file means
    // changing the text.
    const std::string tail = std::string(" [ ") + Util::getThreadName() +
                             " ] INF  value=7| test/common/LogTest.cpp:" +
                             std::to_string(line);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
}

TEST(LogTest, SystemCallStatementsCarryTheErrnoSuffix)
{
    LogCapture capture(Poco::Message::PRIO_TRACE);
    errno = EINVAL;
    LOG_SYS("open failed");
    // Building the message must not change the error reported.
    errno = EACCES;
    // The message sets errno to 0 while it is being built. The suffix must still say EACCES, so
    // the statement has to save errno before it evaluates its text.
    LOG_WRN_SYS("no access " << (errno = 0));
    LOG_SYS_ERRNO(ENOENT, "missing");
    // Linux assigns no error name to 41, so the number itself takes the place of the name.
    LOG_SYS_ERRNO(41, "unassigned");
    errno = EPIPE;
    // The error argument has to be evaluated before the message, or the suffix would report the 0
    // assigned there instead of EPIPE.
    LOG_SYS_ERRNO(errno, "given errno " << (errno = 0));

    const auto messages = capture.messages();
    ASSERT_EQ(5u, messages.size());
    // The descriptions come from strerror, so the test does not depend on the C library's wording.
    // The closing bracket and bar show that the suffix stands after the message and before the
    // source position.
    const std::vector<std::pair<int, std::string>> expected = {
        { 3, "ERR  open failed (EINVAL: " + std::string(std::strerror(EINVAL)) + ")| " },
        { 4, "WRN  no access 0 (EACCES: " + std::string(std::strerror(EACCES)) + ")| " },
        { 3, "ERR  missing (ENOENT: " + std::string(std::strerror(ENOENT)) + ")| " },
        { 3, "ERR  unassigned (41: " + std::string(std::strerror(41)) + ")| " },
        { 3, "ERR  given errno 0 (EPIPE: " + std::string(std::strerror(EPIPE)) + ")| " },
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(expected[i].first, messages[i].first);
        EXPECT_NE(std::string::npos, messages[i].second.find(expected[i].second))
            << messages[i].second;
    }
}

TEST(LogTest, FatalStatementReachesStandardErrorOnce)
{
    for (const int level : { 0, 1, 8 })
    {
        LogCapture capture(level);
        StderrCapture err;
        int count = 0;
        // The text goes to two places but must be built once. Building it again would raise count
        // to 2.
        LOG_FTL("fatal " << ++count);
        EXPECT_EQ(1, count);
        // Standard error gets the bare text and a newline, with no prefix or source position, and
        // gets it even at level 0.
        EXPECT_EQ("fatal 1\n", err.text());
        const auto messages = capture.messages();
        // Level 0 shuts out even priority 1, so the channel receives nothing there, while levels 1
        // and 8 deliver one message each.
        ASSERT_EQ(level >= 1 ? 1u : 0u, messages.size()) << "level " << level;
        if (!messages.empty())
        {
            EXPECT_EQ(Poco::Message::PRIO_FATAL, messages[0].first);
            EXPECT_NE(std::string::npos, messages[0].second.find(" FTL  fatal 1| "));
        }
    }
}

TEST(LogTest, StreamLoggerLogsOnceWhenFinished)
{
    LogCapture capture(Poco::Message::PRIO_TRACE);
    Log::StreamLogger logger = Log::trace();
    ASSERT_TRUE(logger.enabled());
    logger << "part one, " << 2;
    // The operator and getStream() feed the same text, so the parts must come out in the order
    // they were written.
    logger.getStream() << " and three";
    EXPECT_TRUE(capture.messages().empty());
    LOG_END(logger);
    // The reported position is that of LOG_END, not of the place where the logger was created.
    const int line = __LINE__ - 1;

    const auto messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(Poco::Message::PRIO_TRACE, messages[0].first);
    const std::string tail = " TRC  part one, 2 and three| test/common/LogTest.cpp:" +
                             std::to_string(line);
    const std::string& text = messages[0].second;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
}

TEST(LogTest, StreamLoggerFollowsTheLevel)
{
    LogCapture capture(Poco::Message::PRIO_INFORMATION);
    Log::StreamLogger trace = Log::trace();
    EXPECT_FALSE(trace.enabled());
    bool built = false;
    // A disabled logger must skip the insertion itself, not merely drop the finished text.
    trace << BuildProbe{ &built };
    EXPECT_FALSE(built);
    LOG_END(trace);

    Log::StreamLogger info = Log::info();
    EXPECT_TRUE(info.enabled());
    info << "shown";
    LOG_END(info);

    // Lowered in between: the finished text is dropped.
    Log::StreamLogger late = Log::info();
    late << "dropped";
    // Warning is 4 and information is 6, so the logger that was enabled on creation no longer
    // passes. LOG_END therefore has to look at the level again.
    Log::logger().setLevel(Poco::Message::PRIO_WARNING);
    LOG_END(late);

    const auto messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(Poco::Message::PRIO_INFORMATION, messages[0].first);
    EXPECT_NE(std::string::npos, messages[0].second.find(" INF  shown| "));
}

TEST(LogTest, InitializeToFileThenShutDown)
{
    const std::string path = tempPath("file.log");
    ::unlink(path.c_str());
    const ChildResult child = runInChild(
        [&path]
        {
            // Before initialisation nothing is written, neither to standard error nor to the file.
            LOG_ERR("before initialisation");
            // The two flags choose colour and file output, in that order. At level information the
            // statements with priority 7 and above stay hidden.
            Log::initialize("wsd", "information", false, true,
                            { { "path", path }, { "rotation", "never" } });
            LOG_INF("before");
            LOG_DBG("hidden");
            Log::shutdown();
            // The return value becomes the child's exit code, so a separate number tells the
            // parent which check failed.
            if (!Log::IsShutdown)
                return 2;
            LOG_ERR("after");
            // Fatal text still reaches standard error after shutdown, while the error above leaves
            // no trace. That is why the parent expects exactly one line there.
            LOG_FTL("fatal after shutdown");
            return 0;
        });
    ASSERT_EQ(0, child.exitCode) << child.err;
    EXPECT_EQ("fatal after shutdown\n", child.err);

    // The file is read and deleted before its lines are asserted on, because a failing ASSERT
    // leaves the test at once.
    const std::vector<std::string> lines = fileLines(path);
    ::unlink(path.c_str());
    // One line is the greeting written by initialize and the other is "before". The debug line and
    // everything logged before start-up or after shutdown must be absent.
    ASSERT_EQ(2u, lines.size());
    // The lines carry the id of the process that wrote them, so the child's id is used and not the
    // parent's.
    const std::string id = Log::lineIdentifier("wsd", child.pid);
    EXPECT_EQ(id + '-', lines[0].substr(0, id.size() + 1));
    // Level 6 is information. The line number is left open because the greeting is logged from
    // another source file, whose lines may shift.
    EXPECT_TRUE(matches(lines[0], " INF  Initializing wsd\\. Local time: [A-Z][a-z]{2} "
                                  "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                  "[-+][0-9]{4}\\. Log level is \\[6\\]\\.\\| "
                                  "common/Log\\.cpp:[0-9]+$"))
        << lines[0];
    EXPECT_TRUE(matches(lines[1], " INF  before\\| test/common/LogTest\\.cpp:[0-9]+$"))
        << lines[1];
}

TEST(LogTest, PropertiesTheLogFileDoesNotTakeAreIgnoredWithAWarning)
{
    const std::string path = tempPath("props.log");
    ::unlink(path.c_str());
    const ChildResult child = runInChild(
        [&path]
        {
            // The built-in "archive" and "rotationOnOpen" are among them.
            Log::initialize("wsd", "information", false, true,
                            { { "path", path }, { "archive", "false" },
                              { "rotationOnOpen", "true" }, { "purgeCount", "10" } });
            LOG_INF("started");
            Log::shutdown();
            return 0;
        });
    ASSERT_EQ(0, child.exitCode) << child.err;
    const std::vector<std::string> lines = fileLines(path);
    ::unlink(path.c_str());
    // The warning stands between the greeting and the first ordinary line. It names just the two
    // refused properties, so purgeCount must have been accepted.
    ASSERT_EQ(3u, lines.size()) << child.err;
    EXPECT_NE(std::string::npos,
              lines[1].find(" WRN  The log file does not take the properties [archive=false] "
                            "[rotationOnOpen=true]; they are ignored.| "))
        << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find(" INF  started| ")) << lines[2];
}

TEST(LogTest, InitializeChoosesTheConsoleChannel)
{
    // Colour: traceColor and warningColor set, the level from an empty text is trace.
    const ChildResult color = runInChild(
        []
        {
            Log::initialize("wsd", "", true, false, {});
            // The cast gives null for any other kind of channel, so it has to be tested before the
            // channel is used.
            auto* channel = dynamic_cast<Log::ConsoleChannel*>(Log::logger().getChannel().get());
            if (!channel || !channel->withColor())
                return 1;
            if (channel->getProperty("traceColor") != "green" ||
                channel->getProperty("warningColor") != "magenta")
                return 2;
            return Log::logger().getLevel() == 8 ? 0 : 3;
        });
    EXPECT_EQ(0, color.exitCode) << color.err;
    EXPECT_NE(std::string::npos, color.err.find("Log level is [8]."));

    // Plain: lines go to standard error; a numeric level is accepted.
    const ChildResult plain = runInChild(
        []
        {
            // 7 is debug, so the debug line appears and the trace line, with priority 8, does not.
            Log::initialize("kit", "7", false, false, {});
            auto* channel = dynamic_cast<Log::ConsoleChannel*>(Log::logger().getChannel().get());
            if (!channel || channel->withColor())
                return 1;
            LOG_DBG("plain line");
            LOG_TRC("not shown");
            return Log::logger().getLevel() == 7 ? 0 : 2;
        });
    EXPECT_EQ(0, plain.exitCode) << plain.err;
    const std::string id = Log::lineIdentifier("kit", plain.pid);
    // The output starts with the identifier itself, so no colour sequence may come before it.
    EXPECT_EQ(id + '-', plain.err.substr(0, id.size() + 1)) << plain.err;
    EXPECT_NE(std::string::npos, plain.err.find("Initializing kit."));
    EXPECT_NE(std::string::npos, plain.err.find("Log level is [7]."));
    EXPECT_NE(std::string::npos, plain.err.find(" DBG  plain line| "));
    EXPECT_EQ(std::string::npos, plain.err.find("not shown"));
}

TEST(LogTest, InitializeFailuresPropagate)
{
    const ChildResult badLevel = runInChild(
        []
        {
            // The exception is caught inside the child and reported as exit code 0. If initialize
            // returns normally, the child ends with 1 instead.
            try
            {
                Log::initialize("wsd", "chatty", false, false, {});
            }
            catch (const Poco::InvalidArgumentException&)
            {
                return 0;
            }
            return 1;
        });
    EXPECT_EQ(0, badLevel.exitCode) << badLevel.err;

    const ChildResult badFile = runInChild(
        []
        {
            try
            {
                // The parent directory does not exist, so the file cannot be created.
                // FileException is the base of Poco's more specific file errors, and those are
                // caught as well.
                Log::initialize("wsd", "trace", false, true,
                                { { "path", "/nonexistent-dir/sub/sorvane.log" } });
            }
            catch (const Poco::FileException&)
            {
                return 0;
            }
            return 1;
        });
    EXPECT_EQ(0, badFile.exitCode) << badFile.err;
}

namespace
{
struct EpochCase
{
    // Seconds since the start of 1970 in UTC, negative for earlier times. Month and day count from
    // 1, unlike the month in std::tm.
    long long seconds;
    int year, month, day, hour, minute, second;
};
} // namespace

TEST(LogSignalTime, SplitsEpochSecondsLikeTheCalendar)
{
    // Negative input must round down to the earlier day: -1 is the last second of 1969, not a
    // negative second of 1 January 1970. 2147483648 is 2^31, the first value that does not fit a
    // signed 32-bit integer.
    const EpochCase cases[] = {
        { 0, 1970, 1, 1, 0, 0, 0 },
        { -1, 1969, 12, 31, 23, 59, 59 },
        { 951782400, 2000, 2, 29, 0, 0, 0 },      // leap day of a 400-year leap year
        { 4107542399LL, 2100, 2, 28, 23, 59, 59 }, // 2100 is not a leap year
        { 4107542400LL, 2100, 3, 1, 0, 0, 0 },
        { 1798761599, 2026, 12, 31, 23, 59, 59 },
        { 2147483648LL, 2038, 1, 19, 3, 14, 8 },
        { -2208988800LL, 1900, 1, 1, 0, 0, 0 },
    };
    for (const EpochCase& c : cases)
    {
        Log::PrefixParts parts;
        Log::splitEpochSeconds(c.seconds, parts);
        EXPECT_EQ(c.year, parts.year) << c.seconds;
        EXPECT_EQ(c.month, parts.month) << c.seconds;
        EXPECT_EQ(c.day, parts.day) << c.seconds;
        EXPECT_EQ(c.hour, parts.hour) << c.seconds;
        EXPECT_EQ(c.minute, parts.minute) << c.seconds;
        EXPECT_EQ(c.second, parts.second) << c.seconds;
    }
}

TEST(LogSignalTime, AgreesWithTheLibraryOverManyDays)
{
    // Covers roughly 158 years on each side of 1970. A step is 90 days and 1777 seconds, so the
    // time of day moves along with the date instead of repeating.
    for (long long seconds = -5000000000LL; seconds < 5000000000LL; seconds += 7777777)
    {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm = {};
        // ASSERT is used in this loop so that the first mismatch ends the test instead of filling
        // the output with more than a thousand reports.
        ASSERT_NE(nullptr, ::gmtime_r(&t, &tm));
        Log::PrefixParts parts;
        Log::splitEpochSeconds(seconds, parts);
        // std::tm counts years from 1900 and months from 0, so both are shifted before they are
        // compared.
        ASSERT_EQ(tm.tm_year + 1900, parts.year) << seconds;
        ASSERT_EQ(tm.tm_mon + 1, parts.month) << seconds;
        ASSERT_EQ(tm.tm_mday, parts.day) << seconds;
        ASSERT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec,
                  parts.hour * 3600 + parts.minute * 60 + parts.second)
            << seconds;
    }
}
