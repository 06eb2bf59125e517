// Records the log lines written while it lives, so tests can check what was reported.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "Log.hpp"

class LogCapture
{
public:
    /// Sends the process logger to the capture at the level; both are restored at the end.
    explicit LogCapture(int level = Poco::Message::PRIO_TRACE)
        : _channel(new Recorder())
    {
        Poco::Logger& logger = Log::logger();
        _oldChannel = logger.getChannel();
        _oldLevel = logger.getLevel();
        logger.setChannel(_channel);
        logger.setLevel(level);
    }

    /// The same at a level given by its name ("error", "trace", ...).
    explicit LogCapture(const std::string& level)
        : LogCapture(Poco::Logger::parseLevel(level))
    {
    }

    ~LogCapture()
    {
        Poco::Logger& logger = Log::logger();
        logger.setChannel(_oldChannel);
        logger.setLevel(_oldLevel);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// (priority, text) of every captured message, in order.
    std::vector<std::pair<int, std::string>> messages() const
    {
        std::lock_guard<std::mutex> lock(_channel->mutex);
        return _channel->messages;
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const auto& message : messages())
            result.push_back(message.second);
        return result;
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

    /// Lines of the level tag ("WRN", ...) that contain the text.
    std::size_t countLevel(const std::string& tag, const std::string& text = std::string()) const
    {
        std::size_t found = 0;
        for (const std::string& line : lines())
            if (line.find(' ' + tag + "  ") != std::string::npos
                && line.find(text) != std::string::npos)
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

    /// Every captured line, joined, for failure messages.
    std::string all() const
    {
        std::string text;
        for (const std::string& line : lines())
            text += line + '\n';
        return text;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(_channel->mutex);
        _channel->messages.clear();
    }

private:
    struct Recorder : public Poco::Channel
    {
        void log(const Poco::Message& msg) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(msg.getPriority(), msg.getText());
        }

        mutable std::mutex mutex;
        std::vector<std::pair<int, std::string>> messages;
    };

    Poco::AutoPtr<Recorder> _channel;
    Poco::AutoPtr<Poco::Channel> _oldChannel;
    int _oldLevel = 0;
};
