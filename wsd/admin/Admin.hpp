// The admin console: what start-up, shutdown, the forkit supervision and the state dump use
// of it. Its sessions, model and statistics come later.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "SocketPoll.hpp"
#include "StartupSettings.hpp"

// Thread: the "admin" poll thread; others post with addCallback. _defDocProcSettings is guarded by
// _settingsMutex; _forKitPid and _forKitMessenger are atomic; _monitorUrls is written by start()
// before the thread runs.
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
    void dumpState(std::ostream& os) const override;

    /// The default limits and clean-up settings of document processes; set before start.
    void setDefDocProcSettings(const StartupSettings::DocProcSettings& settings);
    StartupSettings::DocProcSettings getDefDocProcSettings() const;

    /// Prisoner poll thread, no posting: -1 while there is no forkit.
    void setForKitPid(int pid) { _forKitPid = pid; }
    int getForKitPid() const { return _forKitPid; }

    /// Any thread: counted on the admin thread.
    void addSegFaultCount(unsigned count);
    /// Admin thread only.
    unsigned getSegFaultCount() const
    {
        assertCorrectThread();
        return _segFaultCount;
    }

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

    mutable std::mutex _settingsMutex;
    /// Guarded by _settingsMutex.
    StartupSettings::DocProcSettings _defDocProcSettings;
    std::atomic<int> _forKitPid;
    std::atomic<ForKitMessenger> _forKitMessenger;
    /// The admin thread's.
    unsigned _segFaultCount;
    std::vector<std::string> _monitorUrls;
};
