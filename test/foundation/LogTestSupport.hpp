// Test helpers: catch log lines, standard error, and run code in a child process.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include "Log.hpp"

namespace testsupport
{
/// A channel that keeps every message it gets.
class CaptureChannel : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.emplace_back(msg.getPriority(), msg.getText());
    }

    std::vector<std::pair<int, std::string>> messages() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _messages;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::pair<int, std::string>> _messages;
};

/// Sends the process logger to a CaptureChannel at a level; restores it when done.
class ScopedLogCapture
{
public:
    explicit ScopedLogCapture(int level = Poco::Message::PRIO_TRACE)
        : _channel(new CaptureChannel())
    {
        Poco::Logger& logger = Log::logger();
        _oldChannel = logger.getChannel();
        _oldLevel = logger.getLevel();
        logger.setChannel(_channel);
        logger.setLevel(level);
    }

    ~ScopedLogCapture()
    {
        Poco::Logger& logger = Log::logger();
        logger.setChannel(_oldChannel);
        logger.setLevel(_oldLevel);
    }

    std::vector<std::pair<int, std::string>> messages() const { return _channel->messages(); }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const auto& message : messages())
            result.push_back(message.second);
        return result;
    }

    /// The first text that contains part, or empty.
    std::string find(const std::string& part) const
    {
        for (const std::string& text : texts())
        {
            if (text.find(part) != std::string::npos)
                return text;
        }
        return std::string();
    }

private:
    Poco::AutoPtr<CaptureChannel> _channel;
    Poco::AutoPtr<Poco::Channel> _oldChannel;
    int _oldLevel = 0;
};

/// Reads everything from a descriptor until its end, then closes it.
inline std::string readAll(int fd)
{
    std::string result;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof(buffer))) > 0)
        result.append(buffer, static_cast<std::size_t>(count));
    ::close(fd);
    return result;
}

/// Sends descriptor 2 to a temporary file until text() is called.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _file = std::tmpfile();
        _saved = ::dup(2);
        ::dup2(::fileno(_file), 2);
    }

    ~StderrCapture() { text(); }

    std::string text()
    {
        if (!_file)
            return _text;
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        std::rewind(_file);
        _text = readAll(::dup(::fileno(_file)));
        std::fclose(_file);
        _file = nullptr;
        return _text;
    }

private:
    FILE* _file = nullptr;
    int _saved = -1;
    std::string _text;
};

struct ChildResult
{
    pid_t pid = -1;
    int exitCode = -1; ///< -1 when the child did not exit normally.
    std::string stderrText;
};

/// Runs body in a forked child whose standard error is collected; the child exits with
/// the value body returns, without running this process's exit handlers.
inline ChildResult runInChild(const std::function<int()>& body)
{
    ChildResult result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;

    std::fflush(nullptr);
    result.pid = ::fork();
    if (result.pid == 0)
    {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        int code = 100;
        try
        {
            code = body();
        }
        catch (...)
        {
            code = 101;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }

    ::close(fds[1]);
    if (result.pid < 0)
    {
        ::close(fds[0]);
        return result;
    }
    result.stderrText = readAll(fds[0]);
    int status = 0;
    if (::waitpid(result.pid, &status, 0) == result.pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
} // namespace testsupport
