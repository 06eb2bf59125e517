// The admin console: its thread, its model of documents and views, and what start-up, shutdown,
// the forkit supervision, the brokers and the state dump use of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "AdminModel.hpp"
#include "SocketPoll.hpp"
#include "StartupSettings.hpp"

// Thread: the "admin" poll thread; others post with addCallback. _model is the admin thread's
// (its owner from the thread's start); _defDocProcSettings is guarded by _settingsMutex;
// _forKitPid and _forKitMessenger are atomic; _monitorUrls is written by start() before the
// thread runs.
class Admin final : public SocketPoll
{
public:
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
    /// on the admin thread.
    void setDefDocProcSettings(const StartupSettings::DocProcSettings& settings);
    StartupSettings::DocProcSettings getDefDocProcSettings() const;

    /// The forkit's pid (-1 while there is none), for the console and, posted, for the model.
    void recordForkitPid(int pid);
    int getForKitPid() const { return _forKitPid; }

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

    /// Sends the current default limits to the forkit as "setconfig" lines; nothing before a
    /// messenger is installed.
    void notifyForkit();
    /// The text notifyForkit sends.
    std::string getForKitLimitsText() const;

    /// The configured "monitors.monitor[N]" URLs, read by start().
    const std::vector<std::string>& getMonitorUrls() const { return _monitorUrls; }

private:
    Admin();

    /// The durations the model holds of each live document and view.
    void dumpDurations(std::ostream& os) const;

    AdminModel _model;
    mutable std::mutex _settingsMutex;
    /// Guarded by _settingsMutex.
    StartupSettings::DocProcSettings _defDocProcSettings;
    std::atomic<int> _forKitPid;
    std::atomic<ForKitMessenger> _forKitMessenger;
    std::vector<std::string> _monitorUrls;
};
