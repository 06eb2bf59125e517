#include "SpareKitPool.hpp"

#include <string>

#include "ChildProcess.hpp"
#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "ZORVWSD.hpp"

std::vector<std::shared_ptr<ChildProcess>> NewChildren;
std::mutex NewChildrenMutex;
std::condition_variable NewChildrenCV;
std::atomic<int> OutstandingForks{ 0 };
std::chrono::steady_clock::time_point LastForkRequestTime;
std::atomic<int> ChildSpawnTimeoutMs{ 20000 };

namespace
{
const char* childOrChildren(std::size_t count)
{
    return count == 1 ? "child" : "children";
}

long long msSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since)
        .count();
}

/// Moves the dead spares out of the pool; they end with the request, after the lock.
bool removeDeadSpares(std::vector<std::shared_ptr<ChildProcess>>& dead)
{
    const std::size_t before = NewChildren.size();
    for (std::size_t i = NewChildren.size(); i-- > 0;)
    {
        if (!NewChildren[i]->isAlive())
        {
            LOG_WRN("Removing dead spare child [" << NewChildren[i]->getPid() << "].");
            dead.push_back(std::move(NewChildren[i]));
            NewChildren.erase(NewChildren.begin() + i);
        }
    }
    return NewChildren.size() != before;
}
} // namespace

KitRequest planRebalance(int wanted)
{
    LOG_TRC("rebalance children to " << wanted);

    KitRequest request;
    const bool removed = removeDeadSpares(request.deadSpares);

    const long long elapsed = msSince(LastForkRequestTime);
    if (OutstandingForks != 0 && elapsed >= ChildSpawnTimeoutMs)
    {
        LOG_WRN("ForKit not responsive for " << elapsed << " ms forking " << OutstandingForks
                                             << " children. Resetting.");
        OutstandingForks = 0;
    }

    const int available = static_cast<int>(NewChildren.size());
    const int balance = wanted - available - OutstandingForks;
    if (balance <= 0 || (!removed && OutstandingForks != 0))
        return request;

    // A request that cannot reach a forkit would be counted as outstanding for nothing.
    if (!PrisonerPoll::instance().isForKitConnected())
    {
        LOG_DBG("No forkit connected: not requesting " << balance << " more children yet.");
        return request;
    }

    LOG_DBG("prespawnChildren: Have " << available << " spare " << childOrChildren(available)
                                      << ", and " << OutstandingForks << " outstanding, forking "
                                      << balance << " more.");
    // Counted now: a kit cannot arrive before the request is sent.
    OutstandingForks += balance;
    LastForkRequestTime = std::chrono::steady_clock::now();
    request.count = balance;
    return request;
}

void KitRequest::send()
{
    deadSpares.clear();
    if (count <= 0)
        return;

    LOG_TRC("Request forkit to spawn " << count << " new child(ren)");
    ZORVWSD::checkDiskSpaceAndWarnClients(false);

    const std::string message = "spawn " + std::to_string(count) + '\n';
    LOG_DBG("MasterToForKit: " << message.substr(0, message.size() - 1));
    ZORVWSD::sendMessageToForKit(message);
}

int rebalanceChildren(int wanted)
{
    KitRequest request;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        request = planRebalance(wanted);
    }
    request.send();
    return request.count;
}

std::shared_ptr<ChildProcess> getNewChild_Blocks(unsigned /*requestId*/)
{
    const auto start = std::chrono::steady_clock::now();

    LOG_DBG("getNewChild: Rebalancing children.");
    rebalanceChildren(static_cast<int>(ZORVWSD::NumPreSpawnedChildren) + 1);

    const std::chrono::milliseconds timeout(ChildSpawnTimeoutMs / 2);
    LOG_TRC("Waiting for a new child for a max of " << timeout.count() << " ms.");
    LOG_TRC("Waiting for NewChildrenCV");
    std::shared_ptr<ChildProcess> child;
    std::size_t left = 0;
    bool found;
    {
        std::unique_lock<std::mutex> lock(NewChildrenMutex);
        found = NewChildrenCV.wait_until(
            lock, std::chrono::steady_clock::now() + timeout,
            []
            {
                LOG_TRC("Predicate for NewChildrenCV wait: NewChildren.size()="
                        << NewChildren.size());
                return !NewChildren.empty();
            });
        if (found)
        {
            child = NewChildren.back();
            NewChildren.pop_back();
            left = NewChildren.size();
        }
    }

    // A dead kit ends here, after the lock: its socket closes with it.
    if (found)
    {
        LOG_TRC("NewChildrenCV wait successful");
        if (child && child->isAlive())
        {
            LOG_DBG("getNewChild: Have " << left << " spare " << childOrChildren(left)
                                         << " after poping [" << child->getPid()
                                         << "] to return in " << msSince(start) << "ms.");
            return child;
        }
        LOG_WRN("getNewChild: popped dead child, need to find another.");
    }
    else
    {
        LOG_TRC("NewChildrenCV wait failed");
        LOG_WRN("getNewChild: No child available. Sending spawn request to forkit and failing.");
    }

    LOG_DBG("getNewChild: Timed out while waiting for new child.");
    return nullptr;
}

void addNewChild(const std::shared_ptr<ChildProcess>& child)
{
    LOG_TRC("Calling addNewChild in disposition's move thing to add to NewChildren");
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        if (--OutstandingForks < 0)
            ++OutstandingForks;

        LOG_TRC("Adding one child to NewChildren");
        NewChildren.push_back(child);
        LOG_INF("Have " << NewChildren.size() << " spare " << childOrChildren(NewChildren.size())
                        << " after adding [" << child->getPid() << "].");
    }
    LOG_TRC("Notifying NewChildrenCV");
    NewChildrenCV.notify_one();
}
