// The spare kits waiting for a document, and the bookkeeping of kits asked of the forkit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class ChildProcess;

/// Oldest first; added at the end and handed out from the end.
extern std::vector<std::shared_ptr<ChildProcess>> NewChildren;
extern std::mutex NewChildrenMutex;
/// Notified once for each kit added.
extern std::condition_variable NewChildrenCV;
/// Kits asked for and not yet arrived.
extern std::atomic<int> OutstandingForks;
extern std::chrono::steady_clock::time_point LastForkRequestTime;
/// 20 s until the server is ready, then 5 s.
extern std::atomic<int> ChildSpawnTimeoutMs;

/// Asks the forkit for the kits missing to reach wanted; returns how many. Caller holds
/// NewChildrenMutex.
int rebalanceChildren(int wanted);

/// A live spare kit, or empty after waiting at most half the spawn time-out.
std::shared_ptr<ChildProcess> getNewChild_Blocks(unsigned requestId = 0);

/// Hands a freshly connected kit to the pool.
void addNewChild(const std::shared_ptr<ChildProcess>& child);
