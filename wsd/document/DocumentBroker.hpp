// The smallest document broker the process management needs: a poll thread per document that
// takes a spare kit, owns the kit's socket and ends with it. The document work comes later.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "KitOwner.hpp"
#include "SocketPoll.hpp"
#include "StateReport.hpp"

class ChildProcess;
class StreamSocket;

// Thread: the document's broker thread; other threads post with addCallback. _closeReason is
// guarded by _reasonMutex; _kitPid, _stop, _closeRequested, _alertCount and _threadStarted are
// atomic; _mutex is held by the kit's connection while it stops the broker.
// Its owner stops it and joins it (stop, joinThread) before the last reference goes, on a thread
// other than the broker's: the thread runs the subclass's overrides, which destruction ends.
class DocumentBroker : public KitOwner, public std::enable_shared_from_this<DocumentBroker>
{
public:
    /// How long a new broker looks for a spare kit, and how often.
    static constexpr std::chrono::milliseconds KitWaitLimit{ 25000 };
    static constexpr std::chrono::milliseconds KitRetryInterval{ 50 };

    // Thread: the broker thread, which it runs.
    class DocumentBrokerPoll final : public TerminatingPoll
    {
    public:
        DocumentBrokerPoll(const std::string& threadName, DocumentBroker& docBroker)
            : TerminatingPoll(threadName)
            , _docBroker(docBroker)
        {
        }

        void pollingThread() override;

    private:
        DocumentBroker& _docBroker;
    };

    DocumentBroker(const std::string& docKey, const std::string& docId);
    ~DocumentBroker() override;

    DocumentBroker(const DocumentBroker&) = delete;
    DocumentBroker& operator=(const DocumentBroker&) = delete;

    const std::string& getDocKey() const { return _docKey; }
    const std::string& getDocId() const { return _docId; }

    /// Starts the broker's poll thread; false when it cannot be started.
    bool startThread();
    /// Not on the broker thread: ends the thread (its poll is stopped) and waits for it, then
    /// drops the tasks it will never run.
    void joinThread();

    /// Any thread: records the reason, sets the stop flag and wakes the poll.
    void stop(const std::string& reason) override;
    bool isStopped() const { return _stop; }
    std::string getCloseReason() const;

    /// Any thread.
    bool isAlive() const;

    void assertCorrectThread() const override;

    std::mutex& getMutex() override { return _mutex; }

    /// Any thread; runs on the broker thread.
    void addCallback(SocketPoll::CallbackFn fn);

    /// Any thread: the kit's socket joins the broker's poll.
    void addSocketToPoll(const std::shared_ptr<StreamSocket>& socket) override;

    /// Broker thread only.
    const std::shared_ptr<ChildProcess>& getChildProcess() const
    {
        assertCorrectThread();
        return _childProcess;
    }
    /// The kit's pid, 0 when none; safe from any thread.
    int getKitPid() const { return _kitPid; }

    /// Called before the registry forgets a dead broker.
    virtual void dispose() {}

    /// Broker thread: the document ends on the broker's own schedule.
    void closeDocument(const std::string& reason);
    bool isCloseRequested() const { return _closeRequested; }

    /// Broker thread; true when a save was sent to the kit.
    bool autoSave(bool force, bool dontSaveIfUnmodified);

    /// Broker thread: queues the message for every session.
    void alertAllUsers(const std::string& message);

    /// Broker thread: "child-" + viewId + " " + message to the kit; false without that session.
    bool forwardToChild(const std::string& viewId, const std::string& message);
    /// Broker thread: the document is loaded.
    virtual void setLoaded();
    /// Broker thread: starts removing the session; the number of sessions left.
    std::size_t removeSession(const std::string& id);
    /// Broker thread: the session leaves the broker and is disposed of.
    void finalRemoveSession(const std::string& id);

    /// Broker thread: one complete message from the kit.
    void handleInput(const std::vector<char>& message) override;

    /// Broker thread, or once the thread has ended; StateReport for the others (askState).
    virtual void dumpState(std::ostream& os);
    /// Any thread: the broker writes its state on its own thread.
    StateReport::Part askState();

    /// What the kit said, in order; broker thread (a development aid until sessions exist).
    const std::vector<std::string>& getKitMessages() const
    {
        assertCorrectThread();
        return _kitMessages;
    }
    /// How many alerts the broker queued; any thread.
    std::size_t getAlertCount() const { return _alertCount; }

protected:
    /// The broker thread: take a kit, serve until stopped, let the kit go.
    virtual void pollThread();
    /// Serves until stopped (the broker or its poll) or asked to close.
    void runPollLoop();
    /// Closes the kit and asks for housekeeping.
    void finishThread();

private:
    bool takeKit();
    bool shouldStopWaiting(std::chrono::steady_clock::time_point started) const;

    const std::string _docKey;
    const std::string _docId;
    std::unique_ptr<DocumentBrokerPoll> _poll;
    std::shared_ptr<ChildProcess> _childProcess;
    std::atomic<int> _kitPid;
    std::mutex _mutex;
    mutable std::mutex _reasonMutex;
    /// Guarded by _reasonMutex.
    std::string _closeReason;
    std::atomic<bool> _stop;
    std::atomic<bool> _closeRequested;
    std::atomic<std::size_t> _alertCount;
    std::atomic<bool> _threadStarted;
    /// The broker thread's.
    std::vector<std::string> _kitMessages;
};
