#include "KitProcesses.hpp"

#include <csignal>
#include <map>
#include <mutex>
#include <vector>

#include "Log.hpp"
#include "ProcessStop.hpp"

namespace
{
constexpr std::chrono::milliseconds HoldStillLimit{ 500 };

struct Kit
{
    ProcessStop::Identity process;
    std::string jailId;
};

std::mutex KitsMutex;
/// By pid. Guarded by KitsMutex.
std::map<int, Kit> Kits;

std::vector<Kit> snapshot()
{
    std::lock_guard<std::mutex> lock(KitsMutex);
    std::vector<Kit> kits;
    for (const auto& entry : Kits)
        kits.push_back(entry.second);
    return kits;
}

/// Forgets those kits, unless their pid was taken by a newer kit meanwhile.
void forget(const std::vector<Kit>& kits)
{
    std::lock_guard<std::mutex> lock(KitsMutex);
    for (const Kit& kit : kits)
    {
        const auto it = Kits.find(kit.process.pid);
        if (it != Kits.end() && it->second.process.startTime == kit.process.startTime)
            Kits.erase(it);
    }
}
} // namespace

void KitProcesses::add(int pid, const std::string& jailId)
{
    if (pid <= 1)
        return;
    // /proc is read outside the lock.
    std::vector<Kit> gone;
    for (const Kit& kit : snapshot())
        if (ProcessStop::isGone(kit.process))
            gone.push_back(kit);
    forget(gone);

    const Kit kit{ ProcessStop::identify(pid), jailId };
    std::lock_guard<std::mutex> lock(KitsMutex);
    Kits[pid] = kit;
}

void KitProcesses::addChildrenOf(int forKitPid)
{
    if (forKitPid <= 1)
        return;
    if (!ProcessStop::holdStill(forKitPid, HoldStillLimit))
        LOG_WRN("Forkit [" << forKitPid << "] did not stop; a kit it forks now is not known.");
    for (const ProcessStop::Identity& process : ProcessStop::childrenOf(forKitPid))
    {
        std::lock_guard<std::mutex> lock(KitsMutex);
        // A kit that connected is known with its jail already.
        Kits.emplace(process.pid, Kit{ process, std::string() });
    }
}

std::set<std::string> KitProcesses::stopAll(std::chrono::milliseconds grace)
{
    const std::vector<Kit> kits = snapshot();
    std::vector<ProcessStop::Identity> processes;
    for (const Kit& kit : kits)
        processes.push_back(kit.process);

    std::set<int> stuck;
    for (const ProcessStop::Identity& process : ProcessStop::stopAll(processes, SIGTERM, grace))
        stuck.insert(process.pid);

    std::set<std::string> jails;
    std::vector<Kit> gone;
    for (const Kit& kit : kits)
    {
        if (stuck.count(kit.process.pid) == 0)
            gone.push_back(kit);
        else if (!kit.jailId.empty())
            jails.insert(kit.jailId);
    }
    forget(gone);
    return jails;
}
