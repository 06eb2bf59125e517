/*
 * Keeps the brokers of open documents in one map and ends them outside its lock. Housekeeping
 * moves dead brokers out under DocBrokersMutex, then disposes of them, joins their threads and
 * drops them once the mutex is free. A second list, under its own mutex, holds the reference a
 * broker thread gives up as it ends, so that the thread that joins it releases it. Work for a live
 * broker is posted to its poll by document key, while the limit check and the pid list read the
 * same map.
 */
#include "DocBrokerRegistry.hpp"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <sstream>

#include "ChildProcess.hpp"
#include "ConvertToBroker.hpp"
#include "DocumentBroker.hpp"
#include "HeapTrim.hpp"
#include "Alerts.hpp"
#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "SpareKitPool.hpp"
#include "ZORVWSD.hpp"

std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers;
std::mutex DocBrokersMutex;

namespace
{
/// Guards RetiredBrokers, a leaf: nothing else is locked or called while it is held.
std::mutex RetiredBrokersMutex;
std::vector<std::shared_ptr<DocumentBroker>> RetiredBrokers;
} // namespace

void retireDocBroker(std::shared_ptr<DocumentBroker> docBroker)
{
    std::lock_guard<std::mutex> lock(RetiredBrokersMutex);
    RetiredBrokers.push_back(std::move(docBroker));
}

std::shared_ptr<DocumentBroker> takeRetiredDocBroker(const DocumentBroker* docBroker)
{
    std::lock_guard<std::mutex> lock(RetiredBrokersMutex);
    for (auto it = RetiredBrokers.begin(); it != RetiredBrokers.end(); ++it)
    {
        if (it->get() == docBroker)
        {
            // Moved out and returned, so the reference is dropped after the lock is gone. A broker
            // destroyed under this lock would come back here through its destructor's joinThread
            // and block on the same mutex.
            std::shared_ptr<DocumentBroker> held = std::move(*it);
            RetiredBrokers.erase(it);
            return held;
        }
    }
    return nullptr;
}

void joinRetiredDocBrokers()
{
    // Collected under the lock but joined after it, because joinThread takes RetiredBrokersMutex
    // itself through takeRetiredDocBroker. That lookup finds nothing for these brokers, whose
    // holds are already in this list.
    std::vector<std::shared_ptr<DocumentBroker>> retired;
    {
        std::lock_guard<std::mutex> lock(RetiredBrokersMutex);
        // A broker thread never joins itself: its hold stays for the next pass.
        for (auto it = RetiredBrokers.begin(); it != RetiredBrokers.end();)
        {
            if ((*it)->isBrokerThread())
            {
                ++it;
                continue;
            }
            retired.push_back(std::move(*it));
            it = RetiredBrokers.erase(it);
        }
    }
    // Each thread has handed its hold over as its last act: the join is short.
    for (const std::shared_ptr<DocumentBroker>& docBroker : retired)
        docBroker->joinThread();
}

std::unordered_set<std::string> ZORVWSD::EditFileExtensions;
std::unordered_set<std::string> ZORVWSD::ViewWithCommentsFileExtensions;

namespace
{
/// Moves the dead brokers out of the registry. Caller holds DocBrokersMutex.
std::vector<std::shared_ptr<DocumentBroker>> takeDeadBrokers()
{
    std::vector<std::shared_ptr<DocumentBroker>> dead;
    for (auto it = DocBrokers.begin(); it != DocBrokers.end();)
    {
        if (it->second->isAlive())
        {
            ++it;
            continue;
        }
        LOG_INF("Removing DocumentBroker for docKey [" << it->first << "].");
        dead.push_back(std::move(it->second));
        it = DocBrokers.erase(it);
    }

    if (!dead.empty())
    {
        std::ostringstream oss;
        oss << "Have " << DocBrokers.size() << " DocBrokers after cleanup.\n";
        for (const auto& entry : DocBrokers)
            oss << "DocumentBroker [" << entry.first << "].\n";
        LOG_TRC(oss.str());
    }
    return dead;
}

void disposeOf(std::vector<std::shared_ptr<DocumentBroker>>& dead)
{
    for (const std::shared_ptr<DocumentBroker>& docBroker : dead)
    {
        docBroker->dispose();
        // Its thread has ended: joined here, it leaves no task behind that holds the broker.
        docBroker->joinThread();
    }
    // Noted before the list is emptied. HeapTrim hears of the end once per pass, and only after
    // the references held here are dropped.
    const bool ended = !dead.empty();
    dead.clear();
    if (ended)
        HeapTrim::brokersEnded();
}
} // namespace

std::vector<std::shared_ptr<DocumentBroker>> takeDeadDocBrokersLocked()
{
    return takeDeadBrokers();
}

void disposeOfDeadDocBrokers(std::vector<std::shared_ptr<DocumentBroker>>& dead)
{
    disposeOf(dead);
    joinRetiredDocBrokers();
}

void cleanupDocBrokers()
{
    std::vector<std::shared_ptr<DocumentBroker>> dead;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        dead = takeDeadBrokers();
    }
    disposeOf(dead);
    joinRetiredDocBrokers();
}

bool tryCleanupDocBrokers()
{
    std::vector<std::shared_ptr<DocumentBroker>> dead;
    {
        // Never waits for the registry. On a busy lock the retired brokers are not joined either,
        // so the caller has to come again.
        std::unique_lock<std::mutex> lock(DocBrokersMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        dead = takeDeadBrokers();
    }
    disposeOf(dead);
    joinRetiredDocBrokers();
    return true;
}

namespace
{
std::size_t convertToBrokerCount()
{
    return ConvertToBroker::getInstanceCount();
}

/// Beyond this the document limit means "no limit".
constexpr unsigned int UnlimitedDocuments = 10000;

// Runs a task on the thread of the broker with this key. An unknown key drops the task silently,
// and so does a broker that is gone by the time its poll gets to it.
template <typename Task> void postToBroker(const std::string& docKey, Task task)
{
    std::shared_ptr<DocumentBroker> docBroker;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        auto it = DocBrokers.find(docKey);
        if (it == DocBrokers.end())
            return;
        docBroker = it->second;
    }
    // Posting wakes the broker's poll: never while holding the registry. The task waits in the
    // broker's own poll, so it holds the broker weakly: a strong hold would keep it for ever
    // when its thread never runs the task.
    std::weak_ptr<DocumentBroker> weakBroker = docBroker;
    docBroker->addCallback(
        [weakBroker, task]()
        {
            if (std::shared_ptr<DocumentBroker> broker = weakBroker.lock())
                task(*broker);
        });
}

std::string toLower(std::string text)
{
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes above 127 have where char is signed. "ODT" and "Odt" both become "odt",
    // so the extension sets must hold lower-case names to match.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

void ZORVWSD::closeDocument(const std::string& docKey, const std::string& message)
{
    postToBroker(docKey, [message](DocumentBroker& docBroker) { docBroker.closeDocument(message); });
}

void ZORVWSD::autoSave(const std::string& docKey)
{
    postToBroker(docKey, [](DocumentBroker& docBroker) { docBroker.autoSave(true, true); });
}

std::vector<std::shared_ptr<DocumentBroker>> ZORVWSD::getBrokersTestOnly()
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    std::vector<std::shared_ptr<DocumentBroker>> brokers;
    brokers.reserve(DocBrokers.size());
    for (const auto& entry : DocBrokers)
        brokers.push_back(entry.second);
    return brokers;
}

bool ZORVWSD::IsViewFileExtension(const std::string& extension)
{
    // An extension missing from the edit set counts as view-only, so an unknown type is viewed and
    // not edited.
    return EditFileExtensions.count(toLower(extension)) == 0;
}

bool ZORVWSD::IsViewWithCommentsFileExtension(const std::string& extension)
{
    return ViewWithCommentsFileExtensions.count(toLower(extension)) != 0;
}

// The pool and the registry are read one after the other, never with both mutexes held, so no lock
// order between them is needed here. The result is not a picture of a single moment. A broker
// whose pid is 0 has no kit to list.
std::vector<int> ZORVWSD::getKitPids()
{
    std::vector<int> pids;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        for (const auto& child : NewChildren)
            pids.push_back(child->getPid());
    }
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        for (const auto& entry : DocBrokers)
        {
            const int pid = entry.second->getKitPid();
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    return pids;
}

void ZORVWSD::checkSessionLimitsAndWarnClients()
{
    std::size_t brokers;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        brokers = DocBrokers.size();
    }
    const std::size_t converters = convertToBrokerCount();
    // The two numbers are read at different moments, so the converters can briefly outnumber the
    // brokers read before. 12 brokers with 3 converters give 9 documents; 2 with 3 give 0, where
    // the unsigned subtraction would wrap to a huge number.
    const std::size_t documents = brokers > converters ? brokers - converters : 0;

    if (MaxDocuments >= UnlimitedDocuments)
        return;
    // The two limits are compared differently. With both set to 10, the tenth document is still
    // quiet and the eleventh warns, while the tenth connection already warns.
    if (documents <= MaxDocuments &&
        static_cast<unsigned int>(std::max(0, NumConnections.load())) < MaxConnections)
        return;

    char message[128];
    std::snprintf(message, sizeof(message), "info: cmd=socket kind=limitreached params=%u,%u",
                  MaxDocuments, MaxConnections);
    LOG_INF("Sending client 'limitreached' message: " << message);
    try
    {
        alertAllUsersInternal(message);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while shutting down socket on reaching limit: " << exc.what());
    }
}
