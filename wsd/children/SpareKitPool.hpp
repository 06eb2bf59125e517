// The spare kits waiting for a document, and the bookkeeping of kits asked of the forkit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class ChildProcess;

/// Oldest first; added at the end and handed out from the end. Guarded by NewChildrenMutex; no
/// code calls out (socket writes, callbacks, ending a child) while holding it.
extern std::vector<std::shared_ptr<ChildProcess>> NewChildren;
extern std::mutex NewChildrenMutex;
/// Notified once for each kit added.
extern std::condition_variable NewChildrenCV;
/// Kits asked for and not yet arrived.
extern std::atomic<int> OutstandingForks;
/// Guarded by NewChildrenMutex.
extern std::chrono::steady_clock::time_point LastForkRequestTime;
/// 20 s until the server is ready, then 5 s.
extern std::atomic<int> ChildSpawnTimeoutMs;

/// What a rebalance decided under NewChildrenMutex, carried out once the lock is released: the
/// request to the forkit is a socket write, and a dead spare's end closes its socket.
// Thread: the one that planned it; a value.
struct KitRequest
{
    /// Kits to ask for, counted as outstanding already.
    int count = 0;
    std::vector<std::shared_ptr<ChildProcess>> deadSpares;

    /// Sends the request and lets the dead spares go. Caller does not hold NewChildrenMutex.
    void send();
};

/// Removes the dead spares and counts the kits missing to reach wanted as outstanding; the
/// returned request is sent after the lock. Caller holds NewChildrenMutex.
KitRequest planRebalance(int wanted);

/// Plans under NewChildrenMutex (taken here) and sends after it; returns how many kits were
/// asked for.
int rebalanceChildren(int wanted);

/// A live spare kit, or empty after waiting at most half the spawn time-out.
std::shared_ptr<ChildProcess> getNewChild_Blocks(unsigned requestId = 0);

/// Hands a freshly connected kit to the pool.
void addNewChild(const std::shared_ptr<ChildProcess>& child);
