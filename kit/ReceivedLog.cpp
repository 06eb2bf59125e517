/*
 * Appends what the kit receives to a log file of its own process, one line per message, after
 * passing each word through Util::hideSecretQueryValues(). record() keeps only a message's first
 * line, recordFrame() all of them joined into one. Without a directory or an open file both do
 * nothing, and a failed write is only logged.
 */
#include "ReceivedLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "Anonymizer.hpp"
#include "Log.hpp"

ReceivedLog::ReceivedLog(const std::string& dir, const std::string& name)
    : _fd(-1)
{
    if (dir.empty())
        return;
    const std::string path = dir + '/' + name + '-' + std::to_string(::getpid()) + ".log";
    // Readable and writable by the owner only, and closed on exec so that a started program does
    // not inherit it.
    _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (_fd < 0)
        LOG_WRN_SYS("Kit: cannot open [" << path << "] to record what it receives");
}

ReceivedLog::~ReceivedLog()
{
    if (_fd >= 0)
        ::close(_fd);
}

std::string ReceivedLog::redact(const std::string& line)
{
    std::string result;
    std::size_t start = 0;
    // The <= gives a trailing space an empty last word, so spacing is kept exactly.
    while (start <= line.size())
    {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        result += Util::hideSecretQueryValues(line.substr(start, end - start));
        if (end < line.size())
            result += ' ';
        start = end + 1;
    }
    return result;
}

void ReceivedLog::record(const std::string& message)
{
    if (_fd < 0)
        return;
    // One write per line: a reader never sees half a line, and a crash right after keeps it.
    writeLine(redact(message.substr(0, message.find('\n'))) + '\n');
}

void ReceivedLog::recordFrame(const std::string& message)
{
    if (_fd < 0)
        return;
    std::string line;
    std::size_t start = 0;
    while (start <= message.size())
    {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos)
            end = message.size();
        // Split at newlines first, since redact() separates words only at spaces and would join a
        // line's last word to the next line's first.
        line += redact(message.substr(start, end - start));
        if (end < message.size())
            line += "\\n";
        start = end + 1;
    }
    writeLine(line + '\n');
}

void ReceivedLog::writeLine(const std::string& line)
{
    if (::write(_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        LOG_WRN_SYS("Kit: cannot record a received line");
}
