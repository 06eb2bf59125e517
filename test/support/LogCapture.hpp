// Records the log lines written while it lives, so tests can check what was reported.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "Log.hpp"

class LogCapture
{
public:
    explicit LogCapture(const std::string& level = "trace")
        : _channel(new Recorder())
    {
        Poco::Logger& logger = Log::logger();
        _oldLevel = logger.getLevel();
        logger.setChannel(_channel);
        logger.setLevel(level);
    }

    ~LogCapture()
    {
        Poco::Logger& logger = Log::logger();
        logger.setChannel(nullptr);
        logger.setLevel(_oldLevel);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(_channel->mutex);
        return _channel->lines;
    }

    /// Lines that contain the text.
    std::size_t count(const std::string& text) const
    {
        std::size_t found = 0;
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                ++found;
        return found;
    }

    bool contains(const std::string& text) const { return count(text) > 0; }

    /// The first line containing the text, empty when none.
    std::string find(const std::string& text) const
    {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                return line;
        return std::string();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(_channel->mutex);
        _channel->lines.clear();
    }

private:
    struct Recorder : public Poco::Channel
    {
        void log(const Poco::Message& msg) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(msg.getText());
        }

        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    Poco::AutoPtr<Recorder> _channel;
    int _oldLevel;
};
