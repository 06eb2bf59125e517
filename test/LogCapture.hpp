// Collects the log lines written while it exists, for tests that check what was logged.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include "Log.hpp"

// Swaps the logger's channel for one that stores lines in memory, and puts the old one back at the
// end. Nested captures must end in reverse order, as scopes do, for the right channel to return.
class LogCapture
{
public:
    LogCapture()
        : _channel(new Channel)
    {
        // A function-local static, so logging is initialized once per process however many
        // captures are made. It has to happen before the logger's channel is read below.
        static const bool initialized = []
        {
            Log::initialize("test", "trace", false, false, std::map<std::string, std::string>());
            return true;
        }();
        (void)initialized;
        _previous = Log::logger().getChannel();
        Log::logger().setChannel(_channel);
    }

    ~LogCapture() { Log::logger().setChannel(_previous); }

    // A copy would restore the previous channel a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// How many captured lines contain text.
    std::size_t count(const std::string& text) const
    {
        // Searches a copy, so threads that log meanwhile are not held up by the lock.
        const std::vector<std::string> lines = _channel->lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line)
                             { return line.find(text) != std::string::npos; });
    }

    bool contains(const std::string& text) const { return count(text) > 0; }

    /// Every captured line, joined, for failure messages.
    std::string all() const
    {
        std::string text;
        for (const std::string& line : _channel->lines())
            text += line + '\n';
        return text;
    }

private:
    class Channel : public Poco::Channel
    {
    public:
        void log(const Poco::Message& msg) override
        {
            // Lines may come from several threads while the test reads them.
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back(msg.getText());
        }

        std::vector<std::string> lines() const
        {
            std::lock_guard<std::mutex> lock(_mutex);
            return _lines;
        }

    private:
        mutable std::mutex _mutex;
        std::vector<std::string> _lines;
    };

    // Takes over the reference that new created, so the channel lives at least as long as the
    // capture.
    Poco::AutoPtr<Channel> _channel;
    Poco::Channel::Ptr _previous;
};
