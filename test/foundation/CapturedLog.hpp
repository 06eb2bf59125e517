// Test fixture helper: collects the lines the logger writes while it is alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "Log.hpp"

// Replaces the logger's channel with one that keeps lines in memory and lowers the level to trace,
// then puts both back on destruction. The old channel and level are read before anything is
// changed. The logger is shared by the whole process, so nested captures must end in reverse
// order; a local variable in the test does this.
class CapturedLog
{
public:
    CapturedLog()
        : _logger(Log::logger())
        , _oldChannel(_logger.getChannel())
        , _oldLevel(_logger.getLevel())
        , _channel(new LineChannel())
    {
        _logger.setChannel(_channel);
        _logger.setLevel(Poco::Message::PRIO_TRACE);
    }

    ~CapturedLog()
    {
        _logger.setChannel(_oldChannel);
        _logger.setLevel(_oldLevel);
    }

    // A copy would put the old channel back while the other object is still capturing.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const { return _channel->lines(); }

    /// Number of lines of the level tag ("WRN", ...) that contain text.
    std::size_t count(const std::string& level, const std::string& text) const
    {
        std::size_t found = 0;
        for (const std::string& line : lines())
        {
            // The tag is matched with one space before and two after, as in " WRN  ", so the same
            // letters inside a word do not count.
            if (line.find(' ' + level + "  ") != std::string::npos &&
                line.find(text) != std::string::npos)
                ++found;
        }
        return found;
    }

    /// Number of lines of the level tag, whatever their text.
    std::size_t count(const std::string& level) const { return count(level, std::string()); }

    void clear() { _channel->clear(); }

private:
    class LineChannel : public Poco::Channel
    {
    public:
        void log(const Poco::Message& msg) override
        {
            // Code under test may log from several threads.
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back(msg.getText());
        }

        std::vector<std::string> lines() const
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Returns a copy, so the caller can go through it without the lock while logging goes
            // on.
            return _lines;
        }

        void clear()
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.clear();
        }

    private:
        mutable std::mutex _mutex;
        std::vector<std::string> _lines;
    };

    Poco::Logger& _logger;
    Poco::AutoPtr<Poco::Channel> _oldChannel;
    int _oldLevel;
    Poco::AutoPtr<LineChannel> _channel;
};
