#include "LockContext.hpp"

#include "ClientText.hpp"
#include "RandomUtil.hpp"
#include "TimeUtil.hpp"
#include "WopiRequest.hpp"
#include "ZORVWSD.hpp"

namespace
{
const std::string LockTokenPrefix = "quilix-lock";
constexpr int DefaultRefreshSecs = 900;
} // namespace

void LockContext::initSupportsLocks()
{
    if (_supportsLocks)
        return;

    _supportsLocks = true;
    _lockToken = LockTokenPrefix + Util::rng::getHexString(8);
}

bool LockContext::needsRefresh(std::chrono::steady_clock::time_point now) const
{
    return needsRefresh(now, getRefreshIntervalSecs());
}

bool LockContext::needsRefresh(std::chrono::steady_clock::time_point now, int intervalSecs) const
{
    if (!_supportsLocks || !_isLocked || intervalSecs <= 0)
        return false;

    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - _lastLockTime);
    return elapsed.count() >= intervalSecs;
}

void LockContext::setLockFailureReason(const std::string& reason)
{
    _lockFailureReason = ClientText::oneLine(reason, MaxReasonBytes);
}

void LockContext::setLocked(bool locked, std::chrono::steady_clock::time_point now)
{
    _isLocked = locked;
    _lastLockTime = now;
}

void LockContext::dumpState(std::ostream& os) const
{
    if (!_supportsLocks)
        return;

    os << "  lock:\n";
    os << "    locked: " << _isLocked << '\n';
    os << "    token: '" << _lockToken << "'\n";
    // The clock text ends its own line.
    std::string lastLocked = Util::getSteadyClockAsString(_lastLockTime);
    if (lastLocked.empty() || lastLocked.back() != '\n')
        lastLocked += '\n';
    os << "    last locked: " << lastLocked;
}

int LockContext::getRefreshIntervalSecs()
{
    static const int interval = []() {
        const Poco::Util::LayeredConfiguration* config = Wopi::serverConfig();
        return config ? ZORVWSD::getConfigValue<int>(*config, "storage.wopi.locking.refresh",
                                                      DefaultRefreshSecs)
                      : DefaultRefreshSecs;
    }();
    return interval;
}
