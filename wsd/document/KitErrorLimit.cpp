#include "KitErrorLimit.hpp"

#include <utility>

#include "Log.hpp"

constexpr std::size_t KitErrorLimit::PerKind;
constexpr std::size_t KitErrorLimit::InAll;
constexpr std::chrono::milliseconds KitErrorLimit::Window;

KitErrorLimit::KitErrorLimit(Clock clock)
    : _clock(std::move(clock))
    , _started(false)
    , _sentInAll(0)
    , _dropped(0)
{
}

bool KitErrorLimit::allow(const std::string& cmd, const std::string& kind)
{
    const std::chrono::steady_clock::time_point now = _clock();
    if (!_started || now - _windowStart >= Window || now < _windowStart)
    {
        if (_dropped > 0)
            LOG_INF("The kit's alerts over the limit in the last window: " << _dropped
                                                                           << " dropped.");
        _started = true;
        _windowStart = now;
        _sent.clear();
        _sentInAll = 0;
        _dropped = 0;
    }

    const std::string key = cmd + ' ' + kind;
    const auto it = _sent.find(key);
    const std::size_t sent = it == _sent.end() ? 0 : it->second;
    if (sent >= PerKind || _sentInAll >= InAll)
    {
        if (_dropped++ == 0)
            LOG_WRN("The kit raises too many alerts: dropping \"error: cmd="
                    << cmd << " kind=" << kind << "\" and the rest until the window of "
                    << Window.count() << " ms ends.");
        return false;
    }

    ++_sent[key];
    ++_sentInAll;
    return true;
}
