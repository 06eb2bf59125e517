#include "Log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/FileChannel.h>
#include <Poco/Message.h>
#include <Poco/Timestamp.h>

#include "HexUtil.hpp"
#include "ProcUtil.hpp"

namespace Log
{
bool IsShutdown = false;

namespace
{
/// The process logging state; its destructor runs at final exit.
struct StaticNameHelper
{
    StaticNameHelper() { _alive.store(true); }
    ~StaticNameHelper()
    {
        _alive.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        _name.clear();
        _id.clear();
    }

    bool alive() const { return _alive.load(); }

    Poco::Logger* _logger = nullptr;
    std::string _name;
    std::string _id;
    std::atomic<bool> _alive{ false };
};

StaticNameHelper Static;

char* writeThreadId(char* pos, long tid)
{
    if (tid < 100000)
        return to_ascii_fixed<5>(pos, static_cast<std::size_t>(tid));
    if (tid < 1000000)
        return to_ascii_fixed<6>(pos, static_cast<std::size_t>(tid));
    return to_ascii(pos, static_cast<std::size_t>(tid));
}

std::string makeLineId(const std::string& name)
{
    char digits[32];
    const long pid = ::getpid();
    char* end = pid < 100000 ? to_ascii_fixed<5>(digits, pid) : to_ascii(digits, pid);
    return name + '-' + std::string(digits, end);
}

/// The common tail of every prefix, after the name part.
char* writePrefixTail(char* pos, int year, int month, int day, int hour, int minute, int second,
                      long micros, const char* level)
{
    *pos++ = '-';
    pos = writeThreadId(pos, Util::getThreadId());
    *pos++ = ' ';
    pos = to_ascii_fixed<4>(pos, year);
    *pos++ = '-';
    pos = to_ascii_fixed<2>(pos, month);
    *pos++ = '-';
    pos = to_ascii_fixed<2>(pos, day);
    *pos++ = ' ';
    pos = to_ascii_fixed<2>(pos, hour);
    *pos++ = ':';
    pos = to_ascii_fixed<2>(pos, minute);
    *pos++ = ':';
    pos = to_ascii_fixed<2>(pos, second);
    *pos++ = '.';
    pos = to_ascii_fixed<6>(pos, micros);
    pos = strcopy(" [ ", pos);
    pos = strcopy(Util::getThreadName(), pos);
    pos = strcopy(" ] ", pos);
    pos = strcopy(level, pos);
    pos = strcopy("  ", pos);
    *pos = '\0';
    return pos;
}

char* writeNamePart(char* pos)
{
    if (Static.alive())
        return strcopy(Static._id.c_str(), pos);
    return strcopy("<shutdown>", pos);
}
} // namespace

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
    Static._id = makeLineId(name);

    Poco::AutoPtr<Poco::Channel> channel;
    if (logToFile)
    {
        channel = new Poco::FileChannel("sorvane.log");
        for (const auto& pair : logProperties)
            channel->setProperty(pair.first, pair.second);
    }
    else if (withColor)
    {
        channel = new Poco::ColorConsoleChannel();
        channel->setProperty("traceColor", "green");
        channel->setProperty("warningColor", "magenta");
    }
    else
        channel = new Poco::ConsoleChannel();

    channel->open();
    Poco::Logger& logger = Poco::Logger::create(name, channel, Poco::Message::PRIO_TRACE);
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
}

Poco::Logger& logger()
{
    if (Static._logger)
        return *Static._logger;
    return Poco::Logger::get(Static._name);
}

void shutdown()
{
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
    char* pos = writeNamePart(buffer);
    writePrefixTail(pos, time.year(), time.month(), time.day(), time.hour(), time.minute(),
                    time.second(), time.millisecond() * 1000 + time.microsecond(), level);
    return buffer;
}

namespace
{
StreamLogger makeStreamLogger(int priority, const char* level)
{
    const bool enabled = isEnabled(priority);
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

void signalLog(const char* message)
{
    std::size_t length = std::strlen(message);
    while (length > 0)
    {
        const ssize_t written = ::write(STDERR_FILENO, message, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        message += written;
        length -= static_cast<std::size_t>(written);
    }
}

void signalLogNumber(std::size_t number)
{
    char buffer[32];
    *to_ascii(buffer, number) = '\0';
    signalLog(buffer);
}

void signalLogPrefix()
{
    char buffer[1024];
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    std::tm tm;
    ::localtime_r(&tv.tv_sec, &tm);
    char* pos = writeNamePart(buffer);
    writePrefixTail(pos, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec, tv.tv_usec, "SIG");
    signalLog(buffer);
}

char* strcopy(const char* source, char* destination)
{
    while (*source)
        *destination++ = *source++;
    return destination;
}

char* to_ascii(char* destination, std::size_t number)
{
    char digits[24];
    int count = 0;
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
    return " (" + Util::symbolicErrno(err) + ": " + std::strerror(err) + ')';
}
} // namespace Log
