/*
 * Builds log lines and passes them to a Poco logger, with a second path that writes straight to
 * stderr for signal handlers. initialize sets the process name, channel and level that ordinary
 * logging relies on. An ordinary line is collected in a StreamLogger that starts with the prefix,
 * and flush hands the text to log. Both paths format their prefix with writePrefix, but the signal
 * path takes the time zone from UtcOffsetSeconds, which the ordinary path keeps current. Once
 * shutdown has set IsShutdown, ordinary lines are dropped.
 */
#include "Log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/FileChannel.h>
#include <Poco/Message.h>
#include <Poco/Timestamp.h>

#include "ConsoleChannel.hpp"
#include "HexUtil.hpp"
#include "ProcUtil.hpp"

namespace Log
{
bool IsShutdown = false;

/// The process logging state; its destructor runs at final exit.
// Thread: any; _alive is atomic, the rest is set once at initialisation.
struct StaticNameHelper
{
    StaticNameHelper() { _alive.store(true); }
    ~StaticNameHelper()
    {
        _alive.store(false);
        // A signal handler on this thread must not see the names cleared while still alive.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        _name.clear();
        _id.clear();
    }

    bool alive() const { return _alive.load(); }

    // Not owned: Poco's registry keeps the logger. Null before initialize and again after
    // shutdown, when logger() looks the name up instead.
    Poco::Logger* _logger = nullptr;
    std::string _name;
    // Holds the pid taken in initialize, so a forked child shows its parent's until it initializes
    // again.
    std::string _id;
    std::atomic<bool> _alive{ false };
};

namespace
{
/// Seconds east of UTC, for the signal-safe prefix; set before any signal handler exists and
/// refreshed by every ordinary prefix.
long currentUtcOffset()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm = {};
    return ::localtime_r(&now, &tm) ? tm.tm_gmtoff : 0;
}

std::atomic<long> UtcOffsetSeconds{ currentUtcOffset() };

StaticNameHelper Static;

char* writeThreadId(char* pos, long tid)
{
    if (tid < 100000)
        return to_ascii_fixed<5>(pos, static_cast<std::size_t>(tid));
    if (tid < 1000000)
        return to_ascii_fixed<6>(pos, static_cast<std::size_t>(tid));
    return to_ascii(pos, static_cast<std::size_t>(tid));
}

/// The name part: the line identifier while the static state lives.
const char* namePart() { return Static.alive() ? Static._id.c_str() : "<shutdown>"; }
} // namespace

std::string lineIdentifier(const std::string& name, long pid)
{
    char digits[32];
    const std::size_t value = static_cast<std::size_t>(pid);
    char* end = pid < 100000 ? to_ascii_fixed<5>(digits, value) : to_ascii(digits, value);
    return name + '-' + std::string(digits, end);
}

char* writePrefix(char* buffer, const PrefixParts& parts, const char* level)
{
    // Nothing here checks a length: the caller's buffer must hold the identifier, the thread name,
    // the level and the fixed-width fields.
    char* pos = strcopy(parts.id, buffer);
    *pos++ = '-';
    pos = writeThreadId(pos, parts.threadId);
    *pos++ = ' ';
    pos = to_ascii_fixed<4>(pos, parts.year);
    *pos++ = '-';
    pos = to_ascii_fixed<2>(pos, parts.month);
    *pos++ = '-';
    pos = to_ascii_fixed<2>(pos, parts.day);
    *pos++ = ' ';
    pos = to_ascii_fixed<2>(pos, parts.hour);
    *pos++ = ':';
    pos = to_ascii_fixed<2>(pos, parts.minute);
    *pos++ = ':';
    pos = to_ascii_fixed<2>(pos, parts.second);
    *pos++ = '.';
    pos = to_ascii_fixed<6>(pos, parts.microsecond);
    pos = strcopy(" [ ", pos);
    pos = strcopy(parts.threadName, pos);
    pos = strcopy(" ] ", pos);
    pos = strcopy(level, pos);
    pos = strcopy("  ", pos);
    *pos = '\0';
    return pos;
}

StreamLogger::StreamLogger(std::function<void(const std::string&)> func, bool enabled)
    : _func(std::move(func))
    , _enabled(enabled)
{
}

StreamLogger::StreamLogger(StreamLogger&& other) noexcept
    : _func(std::move(other._func))
    , _stream(std::move(other._stream))
    , _enabled(other._enabled)
{
    // The moved-from object must not write on flush, or one line could reach the log twice.
    other._enabled = false;
}

StreamLogger::~StreamLogger() = default;

void StreamLogger::flush() const
{
    if (_enabled && _func)
        _func(_stream.str());
}

void initialize(const std::string& name, const std::string& logLevel, bool withColor,
                bool logToFile, const std::map<std::string, std::string>& logProperties)
{
    Static._name = name;
    Static._id = lineIdentifier(name, ::getpid());

    Poco::AutoPtr<Poco::Channel> channel;
    // A property the file channel does not take must not keep the process from starting:
    // the built-in ones hold two that this channel refuses.
    std::string skipped;
    if (logToFile)
    {
        channel = new Poco::FileChannel("sorvane.log");
        for (const auto& pair : logProperties)
        {
            try
            {
                channel->setProperty(pair.first, pair.second);
            }
            catch (const Poco::Exception&)
            {
                // Only collected here: the logger is not set up yet, so the warning waits until
                // the end.
                skipped += " [" + pair.first + '=' + pair.second + ']';
            }
        }
    }
    else
    {
        channel = new ConsoleChannel(withColor);
        if (withColor)
        {
            channel->setProperty("traceColor", "green");
            channel->setProperty("warningColor", "magenta");
        }
    }

    channel->open();
    // A second initialisation (tests, tools) takes over the existing logger.
    Poco::Logger* existing = Poco::Logger::has(name);
    // Logger::create throws when the name is taken, so an existing logger gets the new channel
    // instead.
    if (existing)
    {
        existing->setChannel(channel);
        existing->setLevel(Poco::Message::PRIO_TRACE);
    }
    Poco::Logger& logger =
        existing ? *existing : Poco::Logger::create(name, channel, Poco::Message::PRIO_TRACE);
    Static._logger = &logger;

    logger.setLevel(logLevel.empty() ? std::string("trace") : logLevel);

    if (!IsShutdown && logger.getLevel() >= PrioInformation)
    {
        std::ostringstream oss;
        oss << "Initializing " << name << '.';
        char local[256];
        const std::time_t now = std::time(nullptr);
        std::tm tm;
        if (localtime_r(&now, &tm) && std::strftime(local, sizeof(local), "%a %F %T%z", &tm) > 0)
            oss << " Local time: " << local << '.';
        oss << " Log level is [" << logger.getLevel() << "].";
        LOG_INF(oss.str());
    }
    if (!skipped.empty())
        LOG_WRN("The log file does not take the properties" << skipped << "; they are ignored.");
}

Poco::Logger& logger()
{
    if (Static._logger)
        return *Static._logger;
    return Poco::Logger::get(Static._name);
}

void shutdown()
{
    // The order counts: the flag turns ordinary lines away before Poco lets its loggers go, and
    // the pointer is cleared so that logger() does not return one of them.
    IsShutdown = true;
    Poco::Logger::shutdown();
    Static._logger = nullptr;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

bool isEnabled(int priority)
{
    // The flag is tested first because logger() would create a logger anew after shutdown.
    return !IsShutdown && logger().getLevel() >= priority;
}

void log(int priority, const std::string& text)
{
    if (IsShutdown)
        return;
    Poco::Logger& log = logger();
    log.log(Poco::Message(log.name(), text, static_cast<Poco::Message::Priority>(priority)));
}

char* prefix(const Poco::LocalDateTime& time, char* buffer, const char* level)
{
    // Keeps the signal path's clock right across a change to summer time; a lone number needs no
    // stronger memory ordering.
    UtcOffsetSeconds.store(time.tzd(), std::memory_order_relaxed);
    PrefixParts parts;
    parts.id = namePart();
    parts.threadId = Util::getThreadId();
    parts.threadName = Util::getThreadName();
    parts.year = time.year();
    parts.month = time.month();
    parts.day = time.day();
    parts.hour = time.hour();
    parts.minute = time.minute();
    parts.second = time.second();
    // 12 milliseconds and 345 microseconds give 12345, printed in six digits.
    parts.microsecond = time.millisecond() * 1000L + time.microsecond();
    writePrefix(buffer, parts, level);
    return buffer;
}

namespace
{
StreamLogger makeStreamLogger(int priority, const char* level)
{
    const bool enabled = isEnabled(priority);
    // enabled is settled when the line begins, but the level is compared again at flush, since it
    // may have changed or logging may have shut down meanwhile.
    StreamLogger logger(
        [priority](const std::string& text)
        {
            if (IsShutdown)
                return;
            Poco::Logger& log = Log::logger();
            if (log.getLevel() >= priority && log.getChannel())
                Log::log(priority, text);
        },
        enabled);
    if (enabled)
    {
        char buffer[1023];
        logger.getStream() << prefix<sizeof(buffer)>(buffer, level);
    }
    return logger;
}
} // namespace

StreamLogger trace() { return makeStreamLogger(PrioTrace, "TRC"); }

StreamLogger info() { return makeStreamLogger(PrioInformation, "INF"); }

std::string to_string(const std::thread::id& id)
{
    if (id == std::thread::id())
        return "0";
    std::ostringstream oss;
    oss << "0x" << std::hex << id;
    return oss.str();
}

void signalLog(const char* message) { signalLogBytes(message, std::strlen(message)); }

void signalLogBytes(const char* data, std::size_t length)
{
    while (length > 0)
    {
        // write may take only part of the data, so the loop goes on with the rest. An interrupted
        // call is repeated; any other error ends the output silently, as stderr itself is what
        // failed.
        const ssize_t written = ::write(STDERR_FILENO, data, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void signalLogNumber(std::size_t number)
{
    char buffer[32];
    *to_ascii(buffer, number) = '\0';
    signalLog(buffer);
}

void splitEpochSeconds(long long seconds, PrefixParts& parts)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need this step: -1 gives day 0 and rest
    // -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rest < 0)
    {
        rest += 86400;
        --days;
    }
    parts.hour = static_cast<int>(rest / 3600);
    parts.minute = static_cast<int>(rest % 3600 / 60);
    parts.second = static_cast<int>(rest % 60);

    // Civil date from a day count, in 400-year eras starting on 1 March.
    days += 719468;
    // The subtraction makes the division round down for negative counts: -1 gives era -1, not 0,
    // so dayOfEra stays within 0 to 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Second 0 traced: days is 719468 by now, era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear
    // 306; monthIndex becomes 10, which gives day 1 of month 1.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    parts.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    parts.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Years counted from March end with February, so January and February belong to the next
    // calendar year: 369 + 1600 + 1 gives 1970.
    parts.year = static_cast<int>(yearOfEra + era * 400 + (parts.month <= 2 ? 1 : 0));
}

char* writeSignalPrefix(char* buffer, const char* level)
{
    // The C library's local-time functions take a lock that the interrupted thread may hold:
    // use the offset that ordinary log lines keep up to date.
    struct timeval tv = {};
    ::gettimeofday(&tv, nullptr);

    PrefixParts parts;
    parts.id = namePart();
    parts.threadId = Util::getThreadId();
    parts.threadName = Util::getThreadName();
    // The offset goes in before the split, so the parts come out as local time: second 0 with
    // offset 3600 becomes 01:00:00.
    splitEpochSeconds(static_cast<long long>(tv.tv_sec) + UtcOffsetSeconds.load(), parts);
    parts.microsecond = tv.tv_usec;
    return writePrefix(buffer, parts, level);
}

void signalLogPrefix()
{
    char buffer[SignalPrefixSize];
    signalLogBytes(buffer, static_cast<std::size_t>(writeSignalPrefix(buffer, "SIG") - buffer));
}

char* strcopy(const char* source, char* destination)
{
    // Copies no terminator, so that pieces can be chained; the caller adds it after the last one.
    while (*source)
        *destination++ = *source++;
    return destination;
}

char* to_ascii(char* destination, std::size_t number)
{
    char digits[24];
    int count = 0;
    // Digits come out lowest first: 305 is stored as 5, 0, 3 and copied back in reverse. Testing
    // at the end lets 0 yield one digit.
    do
    {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        *destination++ = digits[--count];
    return destination;
}

std::string errnoSuffix(int err)
{
    // For ENOENT this gives " (ENOENT: No such file or directory)".
    return " (" + Util::symbolicErrno(err) + ": " + std::strerror(err) + ')';
}
} // namespace Log
