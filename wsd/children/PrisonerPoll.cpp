#include "PrisonerPoll.hpp"

#include <mutex>

#include "DocumentUpkeep.hpp"
#include "ForKitProcess.hpp"
#include "Log.hpp"
#include "SpareKitPool.hpp"
#include "ZORVWSD.hpp"

std::string MasterLocation;

PrisonerPoll& PrisonerPoll::instance()
{
    static PrisonerPoll poll;
    return poll;
}

PrisonerPoll::PrisonerPoll()
    : TerminatingPoll("prisoner_poll")
    , _forKitConnected(false)
    , _housekeeping(true)
    , _documentUpkeep(nullptr)
{
}

PrisonerPoll::~PrisonerPoll()
{
    _forKitProc.reset();
}

void PrisonerPoll::pollingThread()
{
    _pollThreadId = std::this_thread::get_id();
    TerminatingPoll::pollingThread();
    _pollThreadId = std::thread::id();
}

void PrisonerPoll::logWakeup() const
{
    if (!Log::isEnabled(Log::PrioTrace))
        return;
    // Only peek: a busy lock means the sizes are in flux, and waiting here could deadlock.
    std::size_t children = 0;
    bool counted = false;
    {
        std::unique_lock<std::mutex> childrenLock(NewChildrenMutex, std::try_to_lock);
        counted = childrenLock.owns_lock();
        if (counted)
            children = NewChildren.size();
    }
    // The registry is asked after the pool's lock: one registry lock at a time.
    DocumentUpkeep* const upkeep = _documentUpkeep;
    std::size_t brokers = 0;
    if (counted && (!upkeep || upkeep->tryCountBrokers(brokers)))
        LOG_TRC("PrisonerPoll - wakes up with " << children << " new children and "
                                                << brokers << " brokers and "
                                                << OutstandingForks << " kits forking");
    else
        LOG_TRC("PrisonerPoll - wakes up with " << OutstandingForks << " kits forking");
}

void PrisonerPoll::wakeupHook()
{
    assertCorrectThread();
    logWakeup();
    if (!_housekeeping)
        return;

    if (!ZORVWSD::checkAndRestoreForKit())
    {
        KitRequest request;
        {
            std::unique_lock<std::mutex> lock(NewChildrenMutex, std::try_to_lock);
            if (lock.owns_lock())
                request = planRebalance(static_cast<int>(ZORVWSD::NumPreSpawnedChildren));
        }
        request.send();
    }

    DocumentUpkeep* const upkeep = _documentUpkeep;
    if (upkeep)
        upkeep->cleanupDeadBrokers();
}

void PrisonerPoll::setForKitProcess(const std::weak_ptr<ForKitProcess>& forKitProc)
{
    assertCorrectThread();
    _forKitProc = forKitProc;
    _forKitConnected = !forKitProc.expired();

    if (!_forKitConnected)
        return;

    // A pass soon asks the new forkit for what the pool lacks.
    wakeup();

    std::deque<std::string> pending;
    pending.swap(_pendingForKitMessages);
    for (const std::string& message : pending)
        sendOrQueue(message);
}

void PrisonerPoll::sendOrQueue(const std::string& message)
{
    assertCorrectThread();
    std::shared_ptr<ForKitProcess> forKitProc = _forKitProc.lock();
    if (forKitProc && forKitProc->sendTextFrame(message))
        return;

    if (_pendingForKitMessages.size() >= MaxPendingForKitMessages)
    {
        LOG_WRN("Too many messages waiting for the forkit; dropping the oldest.");
        _pendingForKitMessages.pop_front();
    }
    _pendingForKitMessages.push_back(message);
}

void PrisonerPoll::sendMessageToForKit(const std::string& message)
{
    if (std::this_thread::get_id() == _pollThreadId.load())
    {
        sendOrQueue(message);
        return;
    }
    addCallback([this, message]() { sendOrQueue(message); });
}

void ZORVWSD::sendMessageToForKit(const std::string& message)
{
    PrisonerPoll::instance().sendMessageToForKit(message);
}

void ZORVWSD::doHousekeeping()
{
    PrisonerPoll::instance().wakeup();
}
