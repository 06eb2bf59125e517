#include "DocumentBroker.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ChildProcess.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "SigUtil.hpp"
#include "SpareKitPool.hpp"
#include "StreamSocket.hpp"
#include "Unit.hpp"
#include "ZORVWSD.hpp"

void DocumentBroker::DocumentBrokerPoll::pollingThread()
{
    _docBroker.pollThread();
}

DocumentBroker::DocumentBroker(const std::string& docKey, const std::string& docId)
    : _docKey(docKey)
    , _docId(docId)
    , _poll(new DocumentBrokerPoll("docbroker_" + docId, *this))
    , _kitPid(0)
    , _stop(false)
    , _closeRequested(false)
    , _alertCount(0)
    , _threadStarted(false)
{
    LOG_INF("DocumentBroker [" << _docKey << "] created with docId [" << _docId << "].");
}

DocumentBroker::~DocumentBroker()
{
    LOG_INF("~DocumentBroker [" << _docKey << "] destroyed.");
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
}

bool DocumentBroker::startThread()
{
    _threadStarted = _poll->startThread();
    return _threadStarted;
}

void DocumentBroker::joinThread()
{
    _poll->joinThread();
    // A task posted as the thread ended holds the broker: left in the poll it would keep the
    // broker, and so the poll, alive for ever.
    if (!_poll->isAlive())
        _poll->discardCallbacks();
}

void DocumentBroker::stop(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(_reasonMutex);
        LOG_DBG("Stopping DocumentBroker for docKey [" << _docKey << "] with reason: " << reason);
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
    if (!_stop || _poll->isAlive())
        return true;

    // Stopped, and the poll thread is not running: the kit was last touched by that thread.
    return _childProcess && _childProcess->isAlive();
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

bool DocumentBroker::autoSave(bool force, bool dontSaveIfUnmodified)
{
    assertCorrectThread();
    // Saving goes through a writable session; none exists yet.
    LOG_TRC("autoSave(" << force << ", " << dontSaveIfUnmodified << ") of [" << _docKey
                        << "]: no session to save through.");
    return false;
}

void DocumentBroker::alertAllUsers(const std::string& message)
{
    assertCorrectThread();
    LOG_DBG("Alerting all users of [" << _docKey << "]: " << message);
    if (UnitBase::Global && UnitBase::Global->filterAlertAllusers(message))
        return;
    ++_alertCount;
}

void DocumentBroker::handleInput(const std::vector<char>& message)
{
    assertCorrectThread();
    const std::string text(message.begin(), message.end());
    LOG_TRC("DocumentBroker [" << _docKey << "] kit message ["
                               << ZORVProtocol::getAbbreviatedMessage(text) << "].");
    _kitMessages.push_back(text);
}

StateReport::Part DocumentBroker::askState()
{
    // The poll runs only while this broker exists: the task need not hold it.
    return StateReport::ask(*_poll, [this](std::ostream& os) { dumpState(os); });
}

void DocumentBroker::dumpState(std::ostream& os)
{
    os << " Broker: " << FileUtil::anonymizeUrl(_docKey) << " pid: " << _kitPid
       << (_stop ? " stopped" : "") << (_closeRequested ? " closing" : "") << "\n  docId: " << _docId
       << "\n  alerts: " << _alertCount << '\n';
    _poll->dumpState(os);
}

bool DocumentBroker::shouldStopWaiting(std::chrono::steady_clock::time_point started) const
{
    return _stop || !_poll->continuePolling() || SigUtil::getShutdownRequestFlag() ||
           SigUtil::getTerminationFlag() || std::chrono::steady_clock::now() - started >= KitWaitLimit;
}

bool DocumentBroker::takeKit()
{
    assertCorrectThread();
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<ChildProcess> kit;
    while (!(kit = getNewChild_Blocks(0)))
    {
        if (shouldStopWaiting(started))
            return false;
        std::this_thread::sleep_for(KitRetryInterval);
    }

    _childProcess = kit;
    _kitPid = kit->getPid();
    kit->setDocumentBroker(shared_from_this());
    LOG_INF("DocumentBroker [" << _docKey << "] took kit [" << _kitPid << "], jailId "
                               << kit->getJailId() << '.');
    return true;
}

void DocumentBroker::pollThread()
{
    if (!takeKit())
    {
        LOG_ERR("Failed to get new child for [" << _docKey << "].");
        if (!_stop)
            stop("nokit");
    }

    runPollLoop();
    finishThread();
}

void DocumentBroker::runPollLoop()
{
    assertCorrectThread();
    bool recycling = false;
    // The poll's own stop (as joining it asks) ends the loop too, with the termination flag.
    while (!_stop && _poll->continuePolling())
    {
        if (SigUtil::getShutdownRequestFlag() && !recycling)
        {
            recycling = true;
            closeDocument("recycling");
        }
        if (_closeRequested)
        {
            stop(getCloseReason());
            break;
        }
        _poll->poll(SocketPoll::DefaultPollTimeoutMicroS);
    }
}

void DocumentBroker::finishThread()
{
    assertCorrectThread();
    if (_childProcess)
        _childProcess->close();
    _kitPid = 0;
    // The kit's socket and its handler belong to this thread: they end here rather than on the
    // thread that drops the broker (the prisoner poll, under the registry's lock).
    _childProcess.reset();

    LOG_INF("Finished docBroker polling thread for docKey [" << _docKey << "] with reason: "
                                                             << getCloseReason());
    ZORVWSD::doHousekeeping();
}

bool DocumentBroker::forwardToChild(const std::string& viewId, const std::string& message)
{
    assertCorrectThread();
    LOG_ERR("Child session [" << viewId << "] not found to forward message: "
                              << ZORVProtocol::getAbbreviatedMessage(message));
    return false;
}

void DocumentBroker::setLoaded()
{
    assertCorrectThread();
}

std::size_t DocumentBroker::removeSession(const std::string& /*id*/)
{
    assertCorrectThread();
    return 0;
}

void DocumentBroker::finalRemoveSession(const std::string& /*id*/)
{
    assertCorrectThread();
}
