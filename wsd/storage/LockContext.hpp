// The WOPI lock of one document: whether the host supports it, whether it is held, its token.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

// Thread: the document's broker thread; owned by the document's broker.
class LockContext
{
public:
    /// Marks lock support and makes the document's token; later calls change nothing, so every
    /// lock, refresh and unlock of the document carries the same token.
    void initSupportsLocks();

    /// True when the held lock is due for a refresh at now: locks supported and held, the
    /// configured interval ("storage.wopi.locking.refresh", read once) above 0 and reached.
    bool needsRefresh(std::chrono::steady_clock::time_point now) const;

    /// The rule of needsRefresh for a given interval in seconds.
    bool needsRefresh(std::chrono::steady_clock::time_point now, int intervalSecs) const;

    /// Records a successful lock (true) or unlock (false) at now.
    void setLocked(bool locked, std::chrono::steady_clock::time_point now);

    /// The host's reason as clients get it: one line of valid UTF-8, cut to MaxReasonBytes.
    void setLockFailureReason(const std::string& reason);
    static constexpr std::size_t MaxReasonBytes = 256;

    /// The lock lines of the broker's state dump; nothing when locks are not supported.
    void dumpState(std::ostream& os) const;

    bool supportsLocks() const { return _supportsLocks; }
    bool isLocked() const { return _isLocked; }
    const std::string& lockToken() const { return _lockToken; }
    std::chrono::steady_clock::time_point lastLockTime() const { return _lastLockTime; }
    /// The host's "X-WOPI-LockFailureReason" of the last refused request, for the client.
    const std::string& lockFailureReason() const { return _lockFailureReason; }

    /// "storage.wopi.locking.refresh" in seconds (default 900), read on the first call.
    static int getRefreshIntervalSecs();

private:
    bool _supportsLocks = false;
    bool _isLocked = false;
    std::string _lockToken;
    std::chrono::steady_clock::time_point _lastLockTime;
    std::string _lockFailureReason;
};
