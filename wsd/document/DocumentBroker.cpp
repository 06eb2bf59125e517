// The broker's core: construction, its thread, the loop's periodic checks and its end.
#include "DocumentBroker.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <Poco/Path.h>

#include "BrokerSettings.hpp"
#include "DocumentUri.hpp"
#include "Admin.hpp"
#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "DocBrokerRegistry.hpp"
#include "FileUtil.hpp"
#include "KitAcquisition.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "ProxyProtocolHandler.hpp"
#include "RandomUtil.hpp"
#include "SigUtil.hpp"
#include "SpareKitPool.hpp"
#include "Storage.hpp"
#include "StreamSocket.hpp"
#include "TileCache.hpp"
#include "TimeUtil.hpp"
#include "UriText.hpp"
#include "ZORVWSD.hpp"

// Shared by all brokers of the process and raised atomically, so brokers made on different threads
// get different ids. The id also names the poll, as "docbroker_" plus the id.
std::atomic<std::uint64_t> DocumentBroker::DocBrokerId{ 0 };

namespace
{
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds TrafficReportInterval{ 5000 };
constexpr std::chrono::milliseconds SaveReplyWait{ 5000 };
constexpr std::chrono::seconds AutosaveCheckInterval{ 30 };
// Counted from the last clipboard rotation and not from the last check. With the 300 s rotation
// below, stale sessions are looked for on every turn from 120 s to 300 s, then not again until 120
// s after the rotation.
constexpr std::chrono::seconds StaleSessionCheckAfter{ 120 };
constexpr std::chrono::seconds ClipboardRotation{ 300 };
// Bounds one call of flushSockets. finishThread makes two, so clients that never drain can hold an
// ending broker for about 4 s.
constexpr std::chrono::microseconds FlushLimit{ 2000000 };
constexpr std::chrono::microseconds FlushStep{ 200000 };

long long wholeSeconds(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

long long wholeMillis(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}
} // namespace

void DocumentBroker::DocumentBrokerPoll::pollingThread()
{
    _docBroker.pollThread();
}

// The last save request is set 5 s back while the last reply stays at the clock's epoch. A new
// broker therefore looks as if it awaited a reply, but one whose SaveReplyWait has already run
// out, so checkTurn is not held up on its first turns. The poll gets a reference to a broker still
// under construction; its thread must not start before startThread.
DocumentBroker::DocumentBroker(ChildType type, const std::string& uri, const Poco::URI& uriPublic,
                               const std::string& docKey, unsigned mobileAppDocId)
    : _limitLifeSeconds(0)
    , _uriOrig(uri)
    , _childType(type)
    , _uriPublic(uriPublic)
    , _docKey(docKey)
    , _docId(Util::encodeId(DocBrokerId++, 3))
    , _mobileAppDocId(mobileAppDocId)
    , _documentChangedInStorage(false)
    , _lastStorageSaveSuccessful(true)
    , _kitSaveFailed(false)
    , _lastSaveTime(Clock::now())
    , _lastSaveRequestTime(Clock::now() - std::chrono::seconds(5))
    , _lastSaveResponseTime()
    , _failedAutosaveUploads(0)
    , _lastFailedAutosaveUpload()
    , _documentLastModifiedTime()
    , _markToDestroy(false)
    , _closeRequested(false)
    , _isLoaded(false)
    , _isModified(false)
    , _cursorPosX(0)
    , _cursorPosY(0)
    , _cursorWidth(0)
    , _cursorHeight(0)
    , _poll(new DocumentBrokerPoll("docbroker_" + _docId, *this))
    , _stop(false)
    , _closeReason("stopped")
    , _tileVersion(0)
    , _debugRenderedTileCount(0)
    , _lastActivityTime()
    , _lastAdminActivity()
    , _threadStart()
    , _loadDuration(0)
    , _wopiDownloadDuration(0)
    , _kitPid(0)
    , _alertCount(0)
    , _threadStarted(false)
    , _sessionMade(false)
    , _loadLimitSecs(0)
    , _finishing(false)
{
    LOG_INF("DocumentBroker [" << FileUtil::anonymizeUrl(UriText::withoutQuery(_uriPublic))
                               << "] created with docKey [" << _docKey << "]");
}

DocumentBroker::~DocumentBroker()
{
    LOG_INF("~DocumentBroker [" << _docKey << "] destroyed with " << _sessions.size()
                                << " sessions left.");
    // Does not happen on the normal path: pollThread holds a reference of its own and hands it to
    // the retired list, which keeps the broker until its thread is joined.
    if (_poll->isAlive())
    {
        // The thread may be in a subclass's override, whose part of the object is gone.
        const std::string message =
            "DocumentBroker [" + _docKey + "] destroyed before its thread was joined.";
        LOG_ERR(message);
        if (ThreadChecker::AbortsOnForeignCall)
        {
            std::fprintf(stderr, "%s\n", message.c_str());
            std::abort();
        }
    }
    joinThread();
    if (!_sessions.empty())
        LOG_WRN("Destroying DocumentBroker [" << _docKey << "] while having unremoved sessions.");
}

Poco::URI DocumentBroker::sanitizeURI(const std::string& uri)
{
    return DocumentUri::sanitize(uri);
}

std::string DocumentBroker::getDocKey(const Poco::URI& uri)
{
    return DocumentUri::docKey(uri);
}

std::string DocumentBroker::getJailRoot() const
{
    return Poco::Path(ZORVWSD::ChildRoot, _jailId).toString();
}

bool DocumentBroker::startThread()
{
    std::lock_guard<std::mutex> lock(_threadMutex);
    // A repeated start reports success without a second thread. A failed start leaves the flag
    // false, so a later call tries again.
    if (_threadStarted)
        return true;
    _threadStarted = _poll->startThread();
    return _threadStarted;
}

void DocumentBroker::joinThread()
{
    // The thread may end, and be joined by housekeeping, before its starter has stored it.
    std::lock_guard<std::mutex> lock(_threadMutex);
    _poll->joinThread();
    // A task posted as the thread ended holds the broker: left in the poll it would keep the
    // broker, and so the poll, alive for ever.
    if (!_poll->isAlive())
    {
        _poll->discardCallbacks();
        // The thread's own hold, handed over as it ended, goes here: the caller still has one.
        std::shared_ptr<DocumentBroker> retired = takeRetiredDocBroker(this);
    }
}

void DocumentBroker::stop(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(_reasonMutex);
        LOG_DBG("Stopping DocumentBroker for docKey [" << _docKey << "] with reason: " << reason);
        // Written before _stop is raised, so a loop that ends on the flag finds this reason in
        // finishThread. A later stop overwrites it. The wake-up cuts short a poll that would
        // otherwise sleep until its time-out.
        _closeReason = reason;
    }
    _stop = true;
    _poll->wakeup();
}

std::string DocumentBroker::getCloseReason() const
{
    std::lock_guard<std::mutex> lock(_reasonMutex);
    return _closeReason;
}

bool DocumentBroker::isAlive() const
{
    // A broker nobody has stopped counts as alive even when its thread never started, so
    // housekeeping leaves it alone. One that never starts has to be stopped explicitly, as
    // abandonUnused does.
    if (!_stop || _poll->isAlive())
        return true;

    // Stopped, and the poll thread is not running: the kit was last touched by that thread.
    return _childProcess && _childProcess->isAlive();
}

void DocumentBroker::abandonUnused(const std::string& reason)
{
    // Once a thread runs or a session exists, the broker ends through its own loop and must not be
    // cut off here. Before that there is neither thread nor kit, so the stop below is enough to
    // make isAlive false, and the housekeeping it asks for can remove the broker.
    if (_threadStarted || _sessionMade)
        return;
    LOG_INF("DocumentBroker [" << _docKey << "] got no session and never started: " << reason);
    _markToDestroy = true;
    stop(reason);
    ZORVWSD::doHousekeeping();
}

void DocumentBroker::assertCorrectThread() const
{
    _poll->assertCorrectThread();
}

void DocumentBroker::addCallback(SocketPoll::CallbackFn fn)
{
    // A finished thread runs nothing more, and a task holding this broker would keep it forever.
    if (_threadStarted && !_poll->isAlive())
    {
        LOG_DBG("DocumentBroker [" << _docKey << "] has finished; task dropped.");
        return;
    }
    _poll->addCallback(std::move(fn));
}

void DocumentBroker::addSocketToPoll(const std::shared_ptr<StreamSocket>& socket)
{
    _poll->insertNewSocket(socket);
}

void DocumentBroker::setLoaded()
{
    // Only the first report counts, so a repeated one does not stretch the duration. The time runs
    // from the start of the thread and so includes the wait for a kit.
    if (_isLoaded)
        return;
    _isLoaded = true;
    _loadDuration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - _threadStart);
    LOG_TRC("Document loaded in " << _loadDuration.count() << "ms");
}

void DocumentBroker::updateLastActivityTime()
{
    _lastActivityTime = Clock::now();
    // The broker's own time moves on every call, but the admin side is told at most once per
    // AdminActivityInterval. The epoch value means it was never told, so the first activity always
    // gets through.
    if (_lastAdminActivity == Clock::time_point()
        || _lastActivityTime - _lastAdminActivity >= AdminActivityInterval)
    {
        _lastAdminActivity = _lastActivityTime;
        Admin::instance().updateLastActivityTime(_docKey);
    }
}

bool DocumentBroker::isInitialSettingSet(const std::string& name) const
{
    return _initialSettings.count(name) != 0;
}

void DocumentBroker::setInitialSetting(const std::string& name)
{
    _initialSettings.insert(name);
}

void DocumentBroker::setCursor(int x, int y, int width, int height)
{
    _cursorPosX = x;
    _cursorPosY = y;
    _cursorWidth = width;
    _cursorHeight = height;
}

// Only marks the broker, unlike stop: the loop keeps running, and checkTurn saves what may be
// modified before it stops with this reason.
void DocumentBroker::closeDocument(const std::string& reason)
{
    assertCorrectThread();
    LOG_DBG("Closing DocumentBroker for docKey [" << _docKey << "] with reason: " << reason);
    {
        std::lock_guard<std::mutex> lock(_reasonMutex);
        _closeReason = reason;
    }
    _closeRequested = true;
}

void DocumentBroker::childSocketTerminated()
{
    assertCorrectThread();
    if (!_childProcess || !_childProcess->isAlive())
        LOG_ERR("Child for doc [" << _docKey << "] terminated prematurely.");
    shutdownClients("terminated");
}

void DocumentBroker::terminateChild(const std::string& closeReason)
{
    assertCorrectThread();
    _finishing = true;
    LOG_INF("Terminating doc [" << _docKey << "] with reason: " << closeReason);
    shutdownClients(closeReason);
    if (_childProcess)
    {
        LOG_INF("Terminating child [" << _kitPid << "] of doc [" << _docKey << "].");
        _childProcess->close();
    }
    stop(closeReason);
}

StateReport::Part DocumentBroker::askState()
{
    // The poll runs only while this broker exists: the task need not hold it.
    return StateReport::ask(*_poll, [this](std::ostream& os) { dumpState(os); });
}

// Must run on the broker's thread, which getIOStats asserts; other threads go through askState. It
// takes _mutex itself, so a caller that already holds it would block for ever.
void DocumentBroker::dumpState(std::ostream& os)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = Clock::now();
    std::uint64_t sent = 0;
    std::uint64_t recv = 0;
    getIOStats(sent, recv);

    os << " Broker: " << FileUtil::anonymizeUrl(_filename) << " pid: " << _kitPid;
    os << (_markToDestroy ? " *** Marked to destroy ***" : " has live sessions");
    if (_isLoaded)
        os << "\n  loaded in: " << _loadDuration.count() << "ms";
    else
        os << "\n  still loading... " << wholeSeconds(now - _threadStart) << "s";
    os << "\n  sent: " << sent << "\n  recv: " << recv;
    os << "\n  modified?: " << _isModified;
    os << "\n  jail id: " << _jailId;
    os << "\n  filename: " << FileUtil::anonymizeUrl(_filename);
    os << "\n  public uri: " << FileUtil::anonymizeUrl(UriText::withoutQuery(_uriPublic));
    os << "\n  jailed uri: " << FileUtil::anonymizeUrl(_uriJailed);
    os << "\n  doc key: " << _docKey;
    os << "\n  doc id: " << _docId;
    os << "\n  num sessions: " << _sessions.size();
    os << "\n  thread start: " << Util::getSteadyClockAsString(_threadStart);
    os << "\n  last saved: " << Util::getSteadyClockAsString(_lastSaveTime);
    os << "\n  last save request: " << Util::getSteadyClockAsString(_lastSaveRequestTime);
    os << "\n  last save response: " << Util::getSteadyClockAsString(_lastSaveResponseTime);
    os << "\n  last storage save was successful: " << _lastStorageSaveSuccessful;
    os << "\n  last modified: " << Util::getHttpTime(_documentLastModifiedTime);
    os << "\n  file last modified: " << Util::getHttpTime(_lastFileState.modified);
    if (_limitLifeSeconds)
        os << "\n  life limit in seconds: " << _limitLifeSeconds;
    os << "\n  idle time: " << wholeSeconds(now - _lastActivityTime);
    os << "\n  cursor " << _cursorPosX << ", " << _cursorPosY << "( " << _cursorWidth << ","
       << _cursorHeight << ")\n";
    os << "  alerts: " << _alertCount << '\n';
    _lockCtx.dumpState(os);
    if (_tileCache)
        _tileCache->dumpState(os);
    _poll->dumpState(os);
    for (const auto& entry : _sessions)
    {
        const auto proxy =
            std::dynamic_pointer_cast<ProxyProtocolHandler>(entry.second->getProtocol());
        if (proxy)
            proxy->dumpProxyState(os);
    }
}

// Needs _kitPid, so it comes after takeKit. Only batch kits get the configured priority.
void DocumentBroker::setupPriorities()
{
    if (_childType != ChildType::Batch)
        return;
    const int prio = BrokerSettings::readInt("per_document.batch_priority", 5);
    Util::setProcessAndThreadPriorities(_kitPid, prio);
}

bool DocumentBroker::takeKit()
{
    assertCorrectThread();
    std::shared_ptr<ChildProcess> kit;
    KitAcquisition::Hooks hooks;
    // The kit lands in the local variable first. The members change only after the acquisition
    // reports success, so a failed one leaves _childProcess empty and _kitPid at 0.
    hooks.tryTake = [&kit]() { return (kit = getNewChild_Blocks(0)) != nullptr; };
    hooks.shouldStop = [this]()
    {
        return _stop || !_poll->continuePolling() || SigUtil::getTerminationFlag() ||
               SigUtil::getShutdownRequestFlag();
    };
    hooks.now = []() { return Clock::now(); };
    hooks.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };

    const KitAcquisition acquisition(BrokerSettings::kitWaitLimit(KitWaitLimit), KitRetryInterval);
    // The waiting time is measured from _threadStart, which serveDocument must set before it calls
    // takeKit.
    if (acquisition.run(hooks, _threadStart) != KitAcquisition::Outcome::Taken)
        return false;

    _childProcess = kit;
    _kitPid = kit->getPid();
    return true;
}

// Comes after stop, with the poll loop never entered, so the poll has to be turned by hand here.
// Otherwise clients whose admission was already posted would get no answer before their sockets
// are removed.
void DocumentBroker::refuseWaitingClients()
{
    assertCorrectThread();
    _kitUnavailable = true;
    // The first turn runs the posted admissions, the second adopts the sockets they added.
    _poll->poll(0);
    _poll->poll(0);
    flushSockets();
}

void DocumentBroker::bindKit()
{
    // The kit is tied to the broker before the timers start, so the load limit covers only the
    // time with a kit.
    _childProcess->setDocumentBroker(shared_from_this());
    LOG_INF("Doc [" << _docKey << "] attached to child [" << _kitPid << "].");
    setupPriorities();

    startTimers(Clock::now());
}

void DocumentBroker::startTimers(Clock::time_point now)
{
    _loadLimitSecs = BrokerSettings::loadLimitSecs();
    // A limit of 0 or less gives a deadline of now, which checkTurn ignores because it tests the
    // limit first. With a limit of 100 and a kit that took 20 s to come, loading may run until 120
    // s after the thread began.
    _loadDeadline = now + std::chrono::seconds(_loadLimitSecs > 0 ? _loadLimitSecs : 0);
    _lastTrafficReport = now;
    _lastClipboardRotation = now;
    _lastAutosaveCheck = now;
    _traffic.reset();
}

void DocumentBroker::pollThread()
{
    // The thread's own hold: the broker outlives every task it runs, and the hold is handed to
    // housekeeping at the end, so the last reference never goes on this thread.
    std::shared_ptr<DocumentBroker> self = shared_from_this();
    serveDocument();
    retireDocBroker(std::move(self));
    // Asked for only after the hold is on the retired list. A pass that ran earlier would find
    // nothing to join, and the broker would stay until some later one.
    ZORVWSD::doHousekeeping();
}

void DocumentBroker::serveDocument()
{
    LOG_INF("Starting docBroker polling thread for docKey [" << _docKey << "].");
    _threadStart = Clock::now();

    // Without a kit there is no loop and no finishThread. This branch does the part of the ending
    // that still applies: it answers those who wait, then stops the poll and drops its sockets.
    if (!takeKit())
    {
        LOG_ERR("Failed to get new child.");
        stop("Failed to get new child.");
        refuseWaitingClients();
        _poll->stop();
        _poll->removeSockets();
        releaseAllRefused();
        LOG_INF("Finished docBroker polling thread for docKey [" << _docKey << "].");
        return;
    }

    bindKit();
    runPollLoop();
    finishThread();
}

void DocumentBroker::runPollLoop()
{
    assertCorrectThread();
    while (!_stop && _poll->continuePolling() && !SigUtil::getTerminationFlag())
    {
        int64_t timeoutMicroS = SocketPoll::DefaultPollTimeoutMicroS;
        // The poll must not sleep past the moment when held broadcasts are due. With 15 ms left
        // the time-out becomes 15000 microseconds; when the moment has passed, the negative rest
        // becomes 0 and the poll returns at once, so that checkTurn can release them.
        if (_heldBroadcastsUntil)
        {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                *_heldBroadcastsUntil - Clock::now());
            timeoutMicroS = std::max<int64_t>(0, std::min<int64_t>(timeoutMicroS, left.count()));
        }
        _poll->poll(timeoutMicroS);
        checkTurn(Clock::now());
    }
}

void DocumentBroker::lifeLimitReached()
{
    broadcastMessage("error: cmd=load kind=docexpired");
}

bool DocumentBroker::isPossiblyModified() const
{
    // Errs towards saving. Activity since the last save request counts as a possible change even
    // when the kit has not reported one; with no newer activity, _isModified alone decides.
    return _isModified || _lastActivityTime > _lastSaveRequestTime;
}

bool DocumentBroker::isIdle(Clock::time_point now) const
{
    // The idle time-out is compared as unsigned: a negative setting makes nothing idle.
    const auto idleSecs = wholeSeconds(now - _lastActivityTime);
    // A setting of 3600 makes a loaded document idle after an hour. A setting of -1 turns into
    // 4294967295 s, some 136 years. A document that is still loading is never idle.
    return _isLoaded && idleSecs >= 0 &&
           static_cast<unsigned long long>(idleSecs) >=
               static_cast<unsigned long long>(
                   static_cast<unsigned>(BrokerSettings::idleTimeoutSecs()));
}

bool DocumentBroker::isEnding() const
{
    return _markToDestroy || _stop || _closeRequested || SigUtil::getShutdownRequestFlag() ||
           SigUtil::getTerminationFlag() || isIdle(Clock::now());
}

void DocumentBroker::reportTraffic()
{
    std::uint64_t sent = 0;
    std::uint64_t recv = 0;
    getIOStats(sent, recv);
    const TrafficDelta::Delta delta = _traffic.update(sent, recv);
    LOG_TRC("Doc [" << _docKey << "] added stats sent: +" << delta.sent << ", recv: +"
                    << delta.recv << " bytes to totals.");
    // Nothing new wakes nobody.
    if (delta.sent > 0 || delta.recv > 0)
        Admin::instance().addBytes(_docKey, delta.sent, delta.recv);
}

// Runs after each poll, and the order matters. Exceeded time limits end the turn before any save
// is tried, since they kill the kit that would do it. A save still waiting for its reply then
// holds back everything below it, including autosave, idle closing and the ending itself.
void DocumentBroker::checkTurn(Clock::time_point now)
{
    assertCorrectThread();
    updateTileCacheSize();
    if (_heldBroadcastsUntil && now >= *_heldBroadcastsUntil)
        releaseHeldBroadcasts();

    if (!_isLoaded && _loadLimitSecs > 0 && now > _loadDeadline)
    {
        LOG_ERR("Doc [" << _docKey << "] is taking too long to load. Will kill process ["
                        << _kitPid << "]. per_document.limit_load_secs set to " << _loadLimitSecs
                        << " secs.");
        broadcastMessage("error: cmd=load kind=docloadtimeout");
        if (_childProcess)
            _childProcess->terminate();
        stop("Load timed out");
        return;
    }

    // Counts from the thread's start, so the wait for a kit uses up part of it, unlike the load
    // deadline. Whole seconds are compared with "greater than": a limit of 100 strikes at 101 s. A
    // limit of 0 switches the check off.
    if (_limitLifeSeconds > 0 && wholeSeconds(now - _threadStart) > _limitLifeSeconds)
    {
        LOG_WRN("Doc [" << _docKey << "] is taking too long to convert. Will kill process ["
                        << _kitPid << "]. per_document.limit_convert_secs set to "
                        << _limitLifeSeconds << " secs.");
        lifeLimitReached();
        if (_childProcess)
            _childProcess->terminate();
        stop("Load timed out");
        return;
    }

    if (now - _lastTrafficReport >= TrafficReportInterval)
    {
        reportTraffic();
        _lastTrafficReport = now;
    }

    if (_storage && _lockCtx.needsRefresh(now))
        refreshLock();

    const bool ending = SigUtil::getShutdownRequestFlag() || _closeRequested;
    // Set only on the first turn that sees the ending, so later turns do not restart the wait in
    // awaitSaveReply.
    if (ending && !_endingSince)
        _endingSince = now;
    // A request newer than the last reply is still unanswered. When awaitSaveReply returns false,
    // the turn goes on as if nothing were outstanding.
    if (_lastSaveRequestTime > _lastSaveResponseTime && awaitSaveReply(now, ending))
        return;

    if (ending)
    {
        const std::string reason =
            SigUtil::getShutdownRequestFlag() ? std::string("recycling") : getCloseReason();
        LOG_INF("Autosaving DocumentBroker for docKey [" << _docKey << "] for " << reason);
        // True means that a save is under way, so the loop goes on and later turns wait for its
        // reply. The broker stops on the first turn where there is nothing more to save.
        if (!autoSave(isPossiblyModified(), true, now))
        {
            LOG_INF("Terminating DocumentBroker for docKey [" << _docKey << "].");
            stop(reason);
        }
    }
    else if (BrokerSettings::autosaveEnabled() && !_stop &&
             now - _lastAutosaveCheck >= AutosaveCheckInterval)
    {
        LOG_TRC("Triggering an autosave.");
        autoSave(false, true, now);
        // Takes the time afresh, so the next interval starts after the autosave call and not at
        // the beginning of this turn.
        _lastAutosaveCheck = Clock::now();
    }

    if (now - _lastClipboardRotation >= StaleSessionCheckAfter)
        removeStaleSession(now);

    if (now - _lastClipboardRotation >= ClipboardRotation)
    {
        LOG_TRC("Rotating clipboard keys");
        rotateClipboardKeys();
        _lastClipboardRotation = now;
    }

    // An idle document is not dropped while a save is under way: the early return keeps the kit
    // running, and a later turn decides again.
    if (isIdle(now))
    {
        LOG_INF("Autosaving idle DocumentBroker for docKey [" << _docKey << "] to kill.");
        if (autoSave(isPossiblyModified(), true, now))
            return;
        LOG_INF("Terminating idle DocumentBroker for docKey [" << _docKey << "].");
        stop("idle");
    }
    else if (_sessions.empty() && (_isLoaded || _markToDestroy))
    {
        // Reached without any session left. A broker that has not loaded yet is spared, unless it
        // is marked to be destroyed, so a document without sessions can still finish loading.
        LOG_INF("Terminating dead DocumentBroker for docKey [" << _docKey << "].");
        stop("dead");
    }
}

// True tells checkTurn to go no further this turn. 3 s after the request it is always true. After
// 8 s a broker that is not ending gets false and carries on with its checks, while an ending one
// whose save is unanswered keeps waiting until EndingSaveWait has passed, then stops and logs the
// loss.
bool DocumentBroker::awaitSaveReply(Clock::time_point now, bool ending)
{
    if (now - _lastSaveRequestTime <= SaveReplyWait)
        return true;
    // A busy kit answers late but does answer; asking again would only queue another save.
    if (!ending || !_saveUnanswered)
        return false;
    // _endingSince holds a value here, because checkTurn sets it before the call whenever ending
    // is true. The wait runs from the start of the ending and not from the request.
    if (now - *_endingSince <= EndingSaveWait)
        return true;
    const std::string reason =
        SigUtil::getShutdownRequestFlag() ? std::string("recycling") : getCloseReason();
    LOG_ERR("Doc [" << _docKey << "] ends (" << reason << ") without the answer of its kit ["
                    << _kitPid << "] to the save asked " << wholeMillis(now - _lastSaveRequestTime)
                    << " ms ago; gave up after waiting " << wholeMillis(now - *_endingSince)
                    << " ms. Lost: the edits the kit holds unsaved, of " << _sessions.size()
                    << " views (modified: " << (_isModified ? "yes" : "unknown") << ").");
    stop(reason);
    return true;
}

void DocumentBroker::flushSockets()
{
    // Held broadcasts go out first, or they would miss the flush and be lost with the sockets.
    releaseHeldBroadcasts();
    const auto start = Clock::now();
    while (_poll->getSocketCount() > 0)
    {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        if (elapsed > FlushLimit)
            break;
        // Waits in steps of at most 200 ms, so that the loop notices when the last socket has
        // gone. After 1.9 s only the remaining 100 ms are waited.
        const auto wait = std::min(FlushLimit - elapsed, FlushStep);
        _poll->poll(wait.count());
    }
}

void DocumentBroker::finishThread()
{
    assertCorrectThread();
    // Copied before the flushes below, whose turns can run code that changes the stored reason.
    const std::string reason = getCloseReason();
    LOG_INF("Finished polling doc [" << _docKey << "]. stop: " << _stop
                                     << ", continuePolling: " << _poll->continuePolling()
                                     << ", ShutdownRequestFlag: " << SigUtil::getShutdownRequestFlag()
                                     << ", TerminationFlag: " << SigUtil::getTerminationFlag()
                                     << ", closeReason: " << reason << ". Flushing socket.");
    _finishing = true;
    // Before the clients go: their credentials carry the upload.
    uploadUnstoredSave();

    // Reports edits that are about to be lost and does not hold up the ending. Conversions stay
    // out of it, as they never store their document.
    if (_isModified && storesDocument())
    {
        std::ostringstream state;
        dumpState(state);
        LOG_ERR("DocumentBroker stopping although modified " << state.str());
    }

    LOG_INF("Flushing socket for doc [" << _docKey << "] for " << FlushLimit.count()
                                        << " us. Terminating child with reason: [" << reason
                                        << "].");
    // The clients' last messages ("error: cmd=load kind=docloadtimeout") leave before the kit.
    flushSockets();
    LOG_INF("Finished flushing socket for doc [" << _docKey << "]. Terminating child with reason: ["
                                                 << reason << "].");

    // The reason that ended the loop is the clients' close text: the kit's connection, which
    // ends during the flush when the kit was killed, does not replace it.
    terminateChild(reason);
    // The close frames of the clients and of the kit leave before their sockets go.
    flushSockets();
    // A view still waiting for the kit's answer to its disconnection will never get it.
    const auto waiting = _sessions;
    // Walks a copy, so that a removal can change _sessions without breaking the loop, and each
    // session stays alive until its own removal is done.
    for (const auto& entry : waiting)
        finalRemoveSession(entry.first, entry.second.get());
    // Here rather than at destruction: a new broker of the key may be registered once this one
    // is no longer alive, and its views must not go with this one.
    Admin::instance().rmDoc(_docKey);

    // getKitPids leaves out a pid of 0, so the ended kit is no longer listed through this broker.
    _kitPid = 0;
    _poll->stop();
    _poll->removeSockets();
    releaseAllRefused();
    // The kit's socket and its handler belong to this thread: they end here rather than on the
    // thread that drops the broker (the prisoner poll, under the registry's lock).
    _childProcess.reset();

    LOG_INF("Finished docBroker polling thread for docKey [" << _docKey << "].");
}

// Adds up the sessions present now, so the totals can fall when one leaves. The outputs are
// cleared first: a broker without sessions reports 0 and 0, whatever the caller passed in.
void DocumentBroker::getIOStats(std::uint64_t& sent, std::uint64_t& recv)
{
    sent = 0;
    recv = 0;
    assertCorrectThread();
    for (const auto& entry : _sessions)
    {
        std::uint64_t s = 0;
        std::uint64_t r = 0;
        entry.second->getIOStats(s, r);
        sent += s;
        recv += r;
    }
}

// A lower bound: only the fixed sizes of the objects are counted, not what they allocate, such as
// the tile cache.
std::size_t DocumentBroker::getMemorySize() const
{
    return sizeof(DocumentBroker) + _sessions.size() * sizeof(ClientSession);
}

// Neither locks nor checks the thread, so the caller must make sure that the broker's thread is
// not changing the sessions meanwhile.
std::vector<std::shared_ptr<ClientSession>> DocumentBroker::getSessionsTestOnlyUnsafe()
{
    std::vector<std::shared_ptr<ClientSession>> sessions;
    for (const auto& entry : _sessions)
        sessions.push_back(entry.second);
    return sessions;
}

void DocumentBroker::rotateClipboardKeys()
{
    for (const auto& entry : _sessions)
        entry.second->rotateClipboardKey(true);
}
