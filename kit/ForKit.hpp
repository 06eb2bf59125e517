// The development forkit: connects back to the server, forks kits on request, reaps them and
// reports the ones that crashed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <sys/types.h>

#include "ForKitOptions.hpp"
#include "PrisonerClient.hpp"
#include "StringVector.hpp"

// Thread: the forkit process's single thread.
class ForKit
{
public:
    /// Most kits one "spawn" line may ask for.
    static constexpr int MaxSpawnCount = 64;
    static constexpr int UpgradeTimeoutMs = 30000;

    explicit ForKit(ForKitOptions options);
    ~ForKit();

    /// The process's exit code.
    int run();

    /// The count of a "spawn" line, 0 when it is not a valid one.
    static int parseSpawnCount(const std::string& line);

    /// One "setconfig" resource-limit line applied to this process (and so to the kits it
    /// forks later); false when it is not one or its value is no number.
    static bool applyLimit(const StringVector& tokens);

private:
    /// The "--rlimits=" limits, as if each came in a "setconfig" line.
    void applyStartLimits();
    bool connect(PrisonerClient& client);
    void handleMessage(const std::string& message);
    void spawnKits(int count);
    /// Reaps every dead kit; returns how many died by SIGSEGV.
    int reapKits();
    /// The server is done with the jail ("releasejail <jailid>"): it goes once its kit is gone.
    void releaseJail(const std::string& jailId);
    /// A jail whose kit ended: it goes once the server released it.
    void kitEnded(const std::string& jailId);
    void removeJail(const std::string& jailId) const;
    void drainSignals();

    ForKitOptions _options;
    PrisonerClient _client;
    PrisonerClient _second;
    int _signalFd;
    /// Live kits with the jail each made (empty when it made none).
    std::map<pid_t, std::string> _kits;
    /// Jails the server released whose kits still run.
    std::set<std::string> _releasedJails;
    /// Jails whose kits ended before the server released them.
    std::set<std::string> _endedJails;
    /// Kits forked in the forkit's life, for SORVANE_DEVKIT_MAX_KITS.
    unsigned _forked = 0;
    bool _exit;
};
