// How many "errortoall:" alerts one document's kit may raise: a few per kind in each window,
// and a few more in all, so that a kit cannot flood every user of every document.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

// Thread: the document's broker thread.
class KitErrorLimit
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t PerKind = 5;
    static constexpr std::size_t InAll = 20;
    static constexpr std::chrono::milliseconds Window{ 10000 };

    explicit KitErrorLimit(Clock clock = &std::chrono::steady_clock::now);

    /// Whether this alert may go out; counts it when it may. The first one refused in a
    /// window logs a warning.
    bool allow(const std::string& cmd, const std::string& kind);

    /// Alerts refused in the current window.
    std::size_t droppedInWindow() const { return _dropped; }

    void setClock(Clock clock) { _clock = std::move(clock); }

private:
    Clock _clock;
    bool _started;
    std::chrono::steady_clock::time_point _windowStart;
    /// "cmd kind" to the alerts sent in the window; never more than InAll entries.
    std::map<std::string, std::size_t> _sent;
    std::size_t _sentInAll;
    std::size_t _dropped;
};
