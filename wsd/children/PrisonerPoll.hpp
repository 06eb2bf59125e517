// The poll of the forkit's and the kits' connections, and its housekeeping.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "SocketPoll.hpp"

class DocumentUpkeep;

class ForKitProcess;

/// The abstract name of the prisoner socket.
extern std::string MasterLocation;

// Thread: the "prisoner_poll" thread; others post with addCallback (sendMessageToForKit does).
// _forKitProc and _pendingForKitMessages are that thread's; the flags are atomic.
class PrisonerPoll final : public TerminatingPoll
{
public:
    /// Messages kept for a forkit that has not connected yet.
    static constexpr std::size_t MaxPendingForKitMessages = 256;

    static PrisonerPoll& instance();

    PrisonerPoll();
    ~PrisonerPoll() override;

    /// The housekeeping pass.
    void wakeupHook() override;
    void pollingThread() override;

    /// Poll thread only; a new forkit gets what was queued for it.
    void setForKitProcess(const std::weak_ptr<ForKitProcess>& forKitProc);
    bool isForKitConnected() const { return _forKitConnected; }

    /// Any thread.
    void sendMessageToForKit(const std::string& message);

    /// Tests drive the pool and the forkit themselves when this is off.
    void setHousekeeping(bool enable) { _housekeeping = enable; }

    /// Set once at start-up, before the poll runs; nullptr leaves documents alone.
    void setDocumentUpkeep(DocumentUpkeep* upkeep) { _documentUpkeep = upkeep; }

private:
    void sendOrQueue(const std::string& message);
    void logWakeup() const;

    /// The poll thread's, as is the queue.
    std::weak_ptr<ForKitProcess> _forKitProc;
    std::deque<std::string> _pendingForKitMessages;
    std::atomic<bool> _forKitConnected;
    std::atomic<bool> _housekeeping;
    std::atomic<DocumentUpkeep*> _documentUpkeep;
    std::atomic<std::thread::id> _pollThreadId;
};
