/*
 * Admits lines until the period's count reaches the limit, then refuses.
 */
#include "LineRateLimit.hpp"

namespace Util
{
bool LineRateLimit::admit(Clock::time_point now, bool& dropNotice)
{
    dropNotice = false;
    if (!_started || now - _periodStart >= _period)
    {
        _started = true;
        _periodStart = now;
        _lines = 0;
    }
    if (_lines < _maxLines)
    {
        ++_lines;
        return true;
    }
    // With two lines allowed, the third call reports here, the fourth doesn't.
    dropNotice = _lines == _maxLines;
    if (dropNotice)
        ++_lines;
    return false;
}
} // namespace Util
