/*
 * Formats log messages through a Poco console channel into a string stream, then writes the
 * finished text to standard error in full. Each channel's mutex guards its formatter and stream,
 * while one shared mutex keeps texts from different channels from mixing; log takes the channel's
 * mutex first, then the shared one.
 */
#include "ConsoleChannel.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <Poco/ConsoleChannel.h>

namespace
{
std::mutex ConsoleMutex;

/// Waits until a non-blocking standard error takes bytes again.
void waitWritable()
{
    struct pollfd fd = { STDERR_FILENO, POLLOUT, 0 };
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR)
    {
    }
}
} // namespace

namespace Log
{
void writeConsole(std::string_view text)
{
    const int savedErrno = errno;
    std::lock_guard<std::mutex> lock(ConsoleMutex);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        // A write may take only part of the text, so the loop continues from the first unwritten
        // byte; errors other than EAGAIN and EINTR drop the rest.
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written >= 0)
        {
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        else if (errno == EAGAIN)
            waitWritable();
        else if (errno != EINTR)
            break;
    }
    // A log statement about a failed call may still read errno after logging.
    errno = savedErrno;
}

ConsoleChannel::ConsoleChannel(bool withColor)
    : _withColor(withColor)
{
    // The formatter writes into _formatted, so that stream must outlive its use.
    if (withColor)
        _format = new Poco::ColorConsoleChannel(_formatted);
    else
        _format = new Poco::ConsoleChannel(_formatted);
}

ConsoleChannel::~ConsoleChannel() = default;

void ConsoleChannel::log(const Poco::Message& msg)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // str() empties the previous message's text, whereas clear() only resets the stream's error
    // flags.
    _formatted.str(std::string());
    _formatted.clear();
    _format->log(msg);
    writeConsole(_formatted.str());
}

void ConsoleChannel::setProperty(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _format->setProperty(name, value);
}

std::string ConsoleChannel::getProperty(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _format->getProperty(name);
}
} // namespace Log
