// Records the log lines written while it lives, so tests can check what was reported.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
        : _recorder(std::make_shared<Recorder>())
    {
        Poco::Logger& logger = Log::logger();
        _oldLevel = logger.getLevel();
        Switch::instance().attach(logger, _recorder);
        logger.setLevel(level);
    }

    /// The same at a level given by its name ("error", "trace", ...).
    explicit LogCapture(const std::string& level)
        : LogCapture(Poco::Logger::parseLevel(level))
    {
    }

    ~LogCapture()
    {
        Log::logger().setLevel(_oldLevel);
        Switch::instance().detach(_recorder);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Puts the process logger's channel through the switch; done before the first test runs.
    static void installSwitch() { Switch::instance().install(Log::logger()); }

    /// (priority, text) of every captured message, in order.
    std::vector<std::pair<int, std::string>> messages() const
    {
        std::lock_guard<std::mutex> lock(_recorder->mutex);
        return _recorder->messages;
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
        std::lock_guard<std::mutex> lock(_recorder->mutex);
        _recorder->messages.clear();
    }

private:
    struct Recorder
    {
        void record(const Poco::Message& msg)
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(msg.getPriority(), msg.getText());
        }

        mutable std::mutex mutex;
        std::vector<std::pair<int, std::string>> messages;
    };

    /// The logger's channel from the start of the tests on, for the whole process. Threads log
    /// while tests capture, and the logger's channel pointer is not safe to swap under them:
    /// so it is swapped once, before any test runs, and captures come and go here under a lock.
    class Switch : public Poco::Channel
    {
    public:
        static Switch& instance()
        {
            // Never destroyed: threads may still log while the process ends.
            static Switch* const only = new Switch();
            return *only;
        }

        void install(Poco::Logger& logger)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            installLocked(logger);
        }

        void attach(Poco::Logger& logger, const std::shared_ptr<Recorder>& recorder)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Again only when a test gave the logger a channel of its own since.
            installLocked(logger);
            _recorders.push_back(recorder);
        }

        void detach(const std::shared_ptr<Recorder>& recorder)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _recorders.erase(std::remove(_recorders.begin(), _recorders.end(), recorder),
                             _recorders.end());
        }

        void log(const Poco::Message& msg) override
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_recorders.empty())
                _recorders.back()->record(msg);
            else if (_fallback)
                _fallback->log(msg);
        }

    private:
        Switch() = default;

        void installLocked(Poco::Logger& logger)
        {
            Poco::Channel::Ptr current = logger.getChannel();
            if (current.get() == this)
                return;
            // Kept for good: a thread may still be writing to it.
            _fallback = current;
            logger.setChannel(Poco::Channel::Ptr(this, true));
        }

        std::mutex _mutex;
        Poco::Channel::Ptr _fallback;
        std::vector<std::shared_ptr<Recorder>> _recorders;
    };

    std::shared_ptr<Recorder> _recorder;
    int _oldLevel = 0;
};

namespace logcapture_detail
{
/// The switch goes in before the first test, while no thread of a test logs yet.
class SwitchEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { LogCapture::installSwitch(); }
};

inline ::testing::Environment* const Switch
    = ::testing::AddGlobalTestEnvironment(new SwitchEnvironment);
} // namespace logcapture_detail
