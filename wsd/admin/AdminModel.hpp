// The admin console's picture of the service: open and closed documents with their views,
// statistics rings, subscribers and their notifications, and the watchdog of kits that keep
// using resources while nobody works on their document.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AdminDocument.hpp"
#include "AdminStats.hpp"
#include "AdminSubscriber.hpp"
#include "StartupSettings.hpp"
#include "StatsRing.hpp"
#include "ThreadCheck.hpp"

class WebSocketHandler;

// Thread: the admin thread (setOwnerThread when it starts; the constructing thread before);
// owner-only methods assert it. No lock: others post to the admin poll. _forKitPid is atomic, as
// the state dump may read it while the admin thread runs.
class AdminModel
{
public:
    /// Expired documents kept; older ones are dropped, their figures kept in aggregates.
    static constexpr std::size_t MaxExpiredDocuments = 1000;

    /// Seconds since the epoch.
    using Clock = std::function<std::time_t()>;
    /// Sends a signal to a pid; true when delivered or the process is gone.
    using SignalSender = std::function<bool(int pid, int signal)>;
    using AutosaveHook = std::function<void(const std::string& docKey)>;

    /// procRoot is where /proc is read (a fake tree in tests).
    explicit AdminModel(const std::string& procRoot = "/proc");
    ~AdminModel();

    AdminModel(const AdminModel&) = delete;
    AdminModel& operator=(const AdminModel&) = delete;

    /// Makes the calling thread the owner; the admin thread calls it when it starts.
    void setOwnerThread();
    /// Reports a call from a thread other than the owner (aborts in checked builds).
    void assertCorrectThread() const;

    /// Set-up before the admin thread runs.
    void setClock(Clock clock);
    void setSignalSender(SignalSender sender);
    /// Asked to autosave a modified document the watchdog flagged; called on the admin thread.
    void setAutosaveHook(AutosaveHook hook);

    // Documents and views.

    /// Takes ownership of smapsFd (a copy made for the model; -1 for none) and closes it when
    /// the document's stream is replaced or the document is destroyed.
    void addDocument(const std::string& docKey, int pid, const std::string& fileName,
                     const std::string& sessionId, const std::string& userName,
                     const std::string& userId, int smapsFd);
    /// One view leaves.
    void removeDocument(const std::string& docKey, const std::string& sessionId);
    /// The whole document goes.
    void removeDocument(const std::string& docKey);
    void updateLastActivityTime(const std::string& docKey);
    void addBytes(const std::string& docKey, uint64_t sent, uint64_t recv);
    void modificationAlert(const std::string& docKey, int pid, bool modified);
    void setViewLoadDuration(const std::string& docKey, const std::string& sessionId,
                             std::chrono::milliseconds duration);
    void setDocWopiDownloadDuration(const std::string& docKey, std::chrono::milliseconds duration);
    void setDocWopiUploadDuration(const std::string& docKey, std::chrono::milliseconds duration);

    /// The "documents" answer.
    std::string getDocuments() const;
    /// The history answer.
    std::string getAllHistory() const;
    std::set<int> getDocumentPids() const;
    std::vector<std::string> getDocumentTokens() const;
    unsigned getTotalActiveViews() const;
    double getServerUptime() const;
    const std::map<std::string, std::unique_ptr<Document>>& getLiveDocuments() const;
    const std::map<std::string, std::unique_ptr<Document>>& getExpiredDocuments() const;
    /// Expired documents dropped from the history, and what their figures add up to.
    std::size_t getDroppedExpiredCount() const;
    const DroppedDocumentStats& getDroppedDocumentStats() const;
    /// The documents' aggregates, the dropped expired ones included.
    void CalcDocAggregateStats(DocumentAggregateStats& stats) const;

    // Statistics.

    void addMemStats(unsigned value);
    void addCpuStats(unsigned value);
    void addSentStats(uint64_t value);
    void addRecvStats(uint64_t value);
    /// A negative size is refused with a warning and changes nothing (false), as is one
    /// beyond 32 bits; callers hand the parsed number over unchecked.
    bool setMemStatsSize(int64_t size);
    bool setCpuStatsSize(int64_t size);
    unsigned getMemStatsSize() const;
    unsigned getCpuStatsSize() const;
    unsigned getNetStatsSize() const;
    /// The command set's reset when an interval changes; capacities stay.
    void clearMemStats();
    void clearCpuStats();
    std::string getMemStats() const;
    std::string getCpuStats() const;
    std::string getSentActivity() const;
    std::string getRecvActivity() const;
    uint64_t getSentBytesTotal() const;
    uint64_t getRecvBytesTotal() const;

    void addSegFaultCount(unsigned count);
    uint64_t getSegFaultCount() const;
    /// The model's copy of the forkit's pid (0 or -1: none); Admin posts it to the owner.
    void setForKitPid(int pid);
    int getForKitPid() const;

    /// Rereads each live document's smaps stream (throttled per document).
    void UpdateMemoryDirty();
    /// KB of private dirty memory of the live documents' kits.
    unsigned getKitsMemoryUsage() const;
    /// The kits' CPU ticks since the previous call.
    uint64_t getKitsJiffies();

    /// Processes whose comm matches pattern below the model's /proc root; -1 when it cannot be
    /// listed. With ourKitsOnly and a known forkit, only the forkit's children count.
    int getPidsFromProcName(const std::regex& pattern, std::vector<int>* pids = nullptr,
                            bool ourKitsOnly = false) const;
    /// Kits of our forkit: spare ones ("kit_spare_N") or those holding a document ("kit_N").
    int getKitPids(bool spare, std::vector<int>* pids = nullptr) const;

    // Subscribers and notifications.

    /// Registers a connection; an id already taken is refused with a warning.
    void subscribe(int id, const std::weak_ptr<WebSocketHandler>& handler);
    bool subscribe(int id, const std::string& command);
    std::size_t unsubscribe(int id, const std::string& command);
    /// Sends the message to every subscriber of its first word; forgets gone connections.
    void notify(const std::string& message);
    void notifyDocsMemDirtyChanged();
    /// The answer to a monitoring command; empty for a word the model does not answer.
    std::string query(const std::string& command) const;

    // Resource-consuming documents.

    /// The per-document limits the watchdog reads; before the admin thread runs, or on it.
    void setDefaultLimits(const PerDocumentLimits& limits);
    const PerDocumentLimits& getDefaultLimits() const;
    /// Flags, autosaves and finally signals the kits of idle documents over their limits.
    void cleanupResourceConsumingDocs();
    /// Live documents, the longest idle first.
    std::vector<DocBasicInfo> getDocumentsSortedByIdle() const;

    /// The live documents, their views, and a summary of the rest, for the state dump; it reads
    /// without asserting, so the dump must run it on the admin thread (or with it stopped).
    void dumpState(std::ostream& os) const;

private:
    std::time_t now() const;
    /// Moves a live document to the expired ones, dropping the oldest beyond the cap.
    void doRemove(std::map<std::string, std::unique_ptr<Document>>::iterator it);
    void dropOldestExpired();
    unsigned getMemoryEstimate() const;
    /// Signals the kit when it is still one of ours; true when delivered or gone.
    bool signalKit(const Document& doc, int signal) const;
    void setStatsSize(StatsRing& ring, int64_t size, const char* name);

    ThreadChecker _owner;
    const std::string _procRoot;
    Clock _clock;
    SignalSender _signalSender;
    AutosaveHook _autosaveHook;

    std::map<int, std::unique_ptr<Subscriber>> _subscribers;
    std::map<std::string, std::unique_ptr<Document>> _documents;
    std::map<std::string, std::unique_ptr<Document>> _expiredDocuments;
    /// Keys of _expiredDocuments, oldest first.
    std::deque<std::string> _expiredOrder;
    std::size_t _droppedExpiredCount;
    DroppedDocumentStats _droppedStats;

    StatsRing _memStats;
    StatsRing _cpuStats;
    StatsRing _sentStats;
    StatsRing _recvStats;
    uint64_t _sentBytesTotal;
    uint64_t _recvBytesTotal;
    uint64_t _segFaultCount;
    std::atomic<int> _forKitPid;

    PerDocumentLimits _defaultLimits;
};
