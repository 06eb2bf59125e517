// The process-wide logger: one line format for every log line of the system.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>

namespace Log
{
/// Set by shutdown(); every log statement is skipped once it is set.
extern bool IsShutdown;

/// Collects one long text piece by piece and logs it once when finished.
// Thread: the logging thread; one line being built, not shared.
class StreamLogger
{
public:
    StreamLogger(std::function<void(const std::string&)> func, bool enabled);
    StreamLogger(StreamLogger&& other) noexcept;
    ~StreamLogger();

    bool enabled() const { return _enabled; }
    std::ostringstream& getStream() { return _stream; }
    /// Hands the collected text to the callback.
    void flush() const;

    template <typename T> StreamLogger& operator<<(const T& value)
    {
        if (_enabled)
            _stream << value;
        return *this;
    }

private:
    std::function<void(const std::string&)> _func;
    std::ostringstream _stream;
    bool _enabled;
};

void initialize(const std::string& name, const std::string& logLevel, bool withColor,
                bool logToFile, const std::map<std::string, std::string>& logProperties);
Poco::Logger& logger();
void shutdown();

/// True when a statement of this priority would be written.
bool isEnabled(int priority);
/// Hands one finished line to the logger.
void log(int priority, const std::string& text);

/// Writes the text to standard error at once (see ConsoleChannel.hpp).
void writeConsole(std::string_view text);

/// What one line prefix is made of, so that it can be written for any process, thread and time.
// Thread: any; a value.
struct PrefixParts
{
    const char* id = ""; ///< The line identifier, or "<shutdown>".
    long threadId = 0;
    const char* threadName = "";
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long microsecond = 0; ///< Within the second.
};

/// Fills the date and time fields of parts from seconds since the epoch, as a calendar in
/// which those seconds are local time: pure arithmetic, so signal handlers can use it.
void splitEpochSeconds(long long seconds, PrefixParts& parts);

/// Writes a prefix byte by byte, without allocating; returns the position of its NUL.
char* writePrefix(char* buffer, const PrefixParts& parts, const char* level);

/// The name part of every line: name, "-", the process id with at least 5 digits.
std::string lineIdentifier(const std::string& name, long pid);

/// Writes the line prefix for the given local time into buffer, NUL-terminated.
char* prefix(const Poco::LocalDateTime& time, char* buffer, const char* level);

/// The prefix for now, into a buffer of Size bytes.
template <std::size_t Size> char* prefix(char* buffer, const char* level)
{
    static_assert(Size >= 128, "prefix buffer too small");
    return prefix(Poco::LocalDateTime(), buffer, level);
}

StreamLogger trace();
StreamLogger info();

std::string to_string(const std::thread::id& id);

// Signal-safe writers: no allocation, no locks.
void signalLog(const char* message);
/// Writes all bytes to standard error, retrying after EINTR and partial writes.
void signalLogBytes(const char* data, std::size_t length);
/// The prefix for now with the given level tag, written into a buffer of at least
/// SignalPrefixSize bytes without the C library's time functions; returns the position of its NUL.
constexpr std::size_t SignalPrefixSize = 1024;
char* writeSignalPrefix(char* buffer, const char* level);
void signalLogNumber(std::size_t number);
void signalLogPrefix();
char* strcopy(const char* source, char* destination);
char* to_ascii(char* destination, std::size_t number);
template <int Width> char* to_ascii_fixed(char* destination, std::size_t number)
{
    for (int i = Width - 1; i >= 0; --i)
    {
        destination[i] = static_cast<char>('0' + number % 10);
        number /= 10;
    }
    return destination + Width;
}

/// " (ENAME: text)" for an errno value.
std::string errnoSuffix(int err);

enum Priority : int
{
    PrioFatal = 1,
    PrioError = 3,
    PrioWarning = 4,
    PrioInformation = 6,
    PrioDebug = 7,
    PrioTrace = 8
};
} // namespace Log

#define LOG_BODY_(PRIO, LVL, X, SUFFIX)                                                            \
    do                                                                                             \
    {                                                                                              \
        if (!Log::IsShutdown && Log::isEnabled(PRIO))                                              \
        {                                                                                          \
            char log_buffer_[1023];                                                                \
            std::ostringstream log_oss_;                                                           \
            log_oss_ << Log::prefix<sizeof(log_buffer_)>(log_buffer_, LVL);                        \
            log_oss_ << X;                                                                         \
            SUFFIX;                                                                                \
            log_oss_ << "| " << __FILE__ << ':' << __LINE__;                                       \
            Log::log(PRIO, log_oss_.str());                                                        \
        }                                                                                          \
    } while (false)

#define LOG_NO_SUFFIX_ (void)0
#define LOG_ERRNO_SUFFIX_(ERR) log_oss_ << Log::errnoSuffix(ERR)

#define LOG_TRC(X) LOG_BODY_(Log::PrioTrace, "TRC", X, LOG_NO_SUFFIX_)
#define LOG_DBG(X) LOG_BODY_(Log::PrioDebug, "DBG", X, LOG_NO_SUFFIX_)
#define LOG_INF(X) LOG_BODY_(Log::PrioInformation, "INF", X, LOG_NO_SUFFIX_)
#define LOG_WRN(X) LOG_BODY_(Log::PrioWarning, "WRN", X, LOG_NO_SUFFIX_)
#define LOG_ERR(X) LOG_BODY_(Log::PrioError, "ERR", X, LOG_NO_SUFFIX_)

/// A fatal statement reaches standard error whatever the level; its text is built once.
#define LOG_FTL(X)                                                                                 \
    do                                                                                             \
    {                                                                                              \
        std::ostringstream log_ftl_;                                                               \
        log_ftl_ << X;                                                                             \
        const std::string log_ftl_text_ = log_ftl_.str();                                          \
        Log::writeConsole(log_ftl_text_ + '\n');                                                   \
        LOG_BODY_(Log::PrioFatal, "FTL", log_ftl_text_, LOG_NO_SUFFIX_);                           \
    } while (false)

/// Statements about a failed system call: the errno suffix follows the message.
/// The error value is taken before anything else runs, so building the line cannot change it.
#define LOG_SYS_ERRNO(ERR, X)                                                                      \
    do                                                                                             \
    {                                                                                              \
        const int log_err_ = (ERR);                                                                \
        LOG_BODY_(Log::PrioError, "ERR", X, LOG_ERRNO_SUFFIX_(log_err_));                          \
    } while (false)
#define LOG_SYS(X) LOG_SYS_ERRNO(errno, X)
#define LOG_WRN_SYS(X)                                                                             \
    do                                                                                             \
    {                                                                                              \
        const int log_err_ = errno;                                                                \
        LOG_BODY_(Log::PrioWarning, "WRN", X, LOG_ERRNO_SUFFIX_(log_err_));                        \
    } while (false)

/// Finishes a Log::StreamLogger: appends the source location and logs it once.
#define LOG_END(LOGGER)                                                                            \
    do                                                                                             \
    {                                                                                              \
        if ((LOGGER).enabled())                                                                    \
        {                                                                                          \
            (LOGGER).getStream() << "| " << __FILE__ << ':' << __LINE__;                           \
            (LOGGER).flush();                                                                      \
        }                                                                                          \
    } while (false)
