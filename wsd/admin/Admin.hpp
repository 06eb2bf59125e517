// The admin console: its thread with the statistics timers, its model of documents and views,
// the memory-pressure reaction, and what start-up, shutdown, the forkit supervision, the
// brokers, the admin commands and the state dump use of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdminModel.hpp"
#include "SocketPoll.hpp"
#include "StartupSettings.hpp"

class StreamSocket;
namespace Poco
{
namespace Net
{
class HTTPResponse;
}
} // namespace Poco

// Thread: the "admin" poll thread; others post with addCallback. _model, the intervals, the
// last samples and the timers are the admin thread's (written by the constructor and start()
// before the thread runs); _defaultLimits is guarded by _settingsMutex; _forKitPid and the
// hooks are atomic; _monitorUrls is written by start() before the thread runs; the pending
// monitor connections are the admin thread's.
class Admin final : public SocketPoll
{
public:
    static constexpr int DefStatsIntervalMs = 1000;
    /// The smallest interval and the poll's granularity; a timer within half of it is due.
    static constexpr int MinStatsIntervalMs = 50;

    /// The single admin console, created on first use.
    static Admin& instance();

    ~Admin() override;

    /// Reads the monitor URLs and starts the "admin" thread; returns at once.
    void start();
    /// Stops the "admin" thread and waits for it.
    void stop();

    void pollingThread() override;
    /// The poll, then the model's documents and views; on the admin thread, or while it does not
    /// run.
    void dumpState(std::ostream& os) const override;

    /// Admin thread only, like everything the model does.
    AdminModel& getModel() { return _model; }
    const AdminModel& getModel() const { return _model; }

    /// The default limits and clean-up settings of document processes; the model gets its copy
    /// on the admin thread, the forkit the four limits when notify is set. Any thread.
    void setDefaultLimits(const PerDocumentLimits& limits, bool notify);
    PerDocumentLimits defaultLimits() const;

    /// The forkit's pid (-1 while there is none), for the console and, posted, for the model.
    void recordForkitPid(int pid);
    int getForKitPid() const { return _forKitPid; }

    /// Measured at construction; any thread.
    uint64_t systemMemoryKb() const { return _systemMemoryKb; }
    /// The share of the system memory the service may use ("memproportion").
    uint64_t availableMemoryKb() const { return _availableMemoryKb; }

    // Admin thread only.
    int getMemStatsInterval();
    int getCpuStatsInterval();
    int getNetStatsInterval();
    /// Rounded up to a multiple of 50 ms, at least 50; the network interval follows memory's.
    void rescheduleMemTimer(unsigned interval);
    void rescheduleCpuTimer(unsigned interval);
    /// KB of the forkit, the server and the kits.
    uint64_t getTotalMemoryUsage();
    /// Jiffies since the previous call (0 on the first).
    uint64_t getTotalCpuUsage();
    /// Closes saved documents, most idle first, while the total is over "memproportion";
    /// autosaves unsaved ones on the way.
    void triggerMemoryCleanup(uint64_t totalKb);
    /// An unknown level becomes "trace"; an unknown channel changes nothing.
    void setChannelLogLevel(const std::string& channel, std::string level);
    /// "wsd=<level> kit=<level>".
    std::string getChannelLogLevels() const;
    /// The last 500 lines of the log file, newest first, each after a "\n".
    std::string getLogLines();

    /// The metrics text, answered on the admin thread (defined with the metrics).
    void sendMetricsAsync(const std::shared_ptr<StreamSocket>& socket,
                          const std::shared_ptr<Poco::Net::HTTPResponse>& response);
    void sendMetrics(const std::shared_ptr<StreamSocket>& socket,
                     const std::shared_ptr<Poco::Net::HTTPResponse>& response);
    void getMetrics(std::ostream& os);

    // Reports, from any thread: each is queued and runs on the admin thread in posting order.

    /// One view of a document; smapsFd is the kit's descriptor of its smaps file (-1 for none),
    /// which stays the caller's: the model gets a copy of it.
    void addDoc(const std::string& docKey, int pid, const std::string& fileName,
                const std::string& sessionId, const std::string& userName,
                const std::string& userId, int smapsFd);
    /// One view leaves.
    void rmDoc(const std::string& docKey, const std::string& sessionId);
    /// The whole document goes.
    void rmDoc(const std::string& docKey);
    void updateLastActivityTime(const std::string& docKey);
    /// Bytes sent and received since the previous report.
    void addBytes(const std::string& docKey, uint64_t sent, uint64_t recv);
    void modificationAlert(const std::string& docKey, int pid, bool value);
    void setViewLoadDuration(const std::string& docKey, const std::string& sessionId,
                             std::chrono::milliseconds duration);
    void setDocWopiDownloadDuration(const std::string& docKey, std::chrono::milliseconds duration);
    void setDocWopiUploadDuration(const std::string& docKey, std::chrono::milliseconds duration);
    /// Kits that crashed, as the forkit counts them.
    void addSegFaultCount(unsigned count);

    /// How the console reaches the forkit: the children room's sender, installed at start-up,
    /// because the console sits below the forkit's supervision. Any thread.
    using ForKitMessenger = void (*)(const std::string& message);
    void setForKitMessenger(ForKitMessenger send) { _forKitMessenger = send; }

    /// How memory pressure reaches the brokers, which sit above the console: installed at
    /// start-up; each finds the broker and posts the work to its thread. Any thread.
    using DocumentCloser = void (*)(const std::string& docKey, const std::string& reason);
    using DocumentSaver = void (*)(const std::string& docKey);
    void setDocumentHooks(DocumentCloser close, DocumentSaver save)
    {
        _documentCloser = close;
        _documentSaver = save;
    }

    /// Sends the current default limits to the forkit as "setconfig" lines; nothing before a
    /// messenger is installed.
    void notifyForkit();
    /// The text notifyForkit sends.
    std::string getForKitLimitsText() const;

    /// The "ws" and "wss" URLs of "monitors.monitor[N]", read by start().
    const std::vector<std::string>& getMonitorUrls() const { return _monitorUrls; }

    /// A monitor to connect to once the time has come.
    struct MonitorConnectRecord
    {
        std::chrono::steady_clock::time_point when;
        std::string uri;
    };
    /// Queues a connection to the monitor; looked at on the loop's next turn. Admin thread.
    void scheduleMonitorConnect(const std::string& uri, std::chrono::steady_clock::time_point when);
    /// Opens a connection to the monitor now; one that cannot be started is scheduled again.
    /// Admin thread.
    void connectToMonitorSync(const std::string& uri);
    /// The thread has ended or is told to end: closed monitors are not lost ones.
    bool isEnding() const { return isStopping() || !isAlive(); }
    /// Takes the first entry when it is due; an entry behind a waiting one waits too.
    static std::optional<std::string> takeDueMonitor(std::deque<MonitorConnectRecord>& pending,
                                                     std::chrono::steady_clock::time_point now);

private:
    Admin();

    /// The statistics timers' work, on the admin thread.
    void sampleCpu();
    void sampleMemory();
    void sampleNetwork();

    /// The durations the model holds of each live document and view.
    void dumpDurations(std::ostream& os) const;

    AdminModel _model;
    std::atomic<int> _forKitPid;
    uint64_t _lastTotalMemory;
    uint64_t _lastJiffies;
    uint64_t _lastSentCount;
    uint64_t _lastRecvCount;
    const uint64_t _systemMemoryKb;
    uint64_t _availableMemoryKb;
    int _cpuStatsTaskIntervalMs;
    int _memStatsTaskIntervalMs;
    int _netStatsTaskIntervalMs;
    uint64_t _cleanupIntervalMs;
    bool _cleanupEnabled;
    mutable std::mutex _settingsMutex;
    /// Guarded by _settingsMutex.
    PerDocumentLimits _defaultLimits;
    std::atomic<ForKitMessenger> _forKitMessenger;
    std::atomic<DocumentCloser> _documentCloser;
    std::atomic<DocumentSaver> _documentSaver;
    std::vector<std::string> _monitorUrls;
    std::deque<MonitorConnectRecord> _pendingMonitors;
};
