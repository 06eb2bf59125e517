#include "AdminModel.hpp"

#include <regex>

#include <unistd.h>

#include "MetricsText.hpp"
#include "ProcUtil.hpp"

namespace
{
constexpr int StatThreadCount = 19;
constexpr int StatUserTime = 13;
constexpr int StatSystemTime = 14;
constexpr int StatResidentPages = 23;

uint64_t ticksPerSecond()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}
} // namespace

uint64_t AdminModel::procStat(int pid, int index) const
{
    if (pid <= 0)
        return 0;
    return Util::getStatFromFile(_procRoot + '/' + std::to_string(pid) + "/stat", index);
}

void AdminModel::CalcKitStats(KitProcStats& stats) const
{
    std::vector<int> pids;
    stats.unassignedCount = getKitPids(true, &pids);
    stats.assignedCount = getKitPids(false, &pids);
    const uint64_t ticks = ticksPerSecond();
    for (const int pid : pids)
    {
        stats.threadCount.Update(procStat(pid, StatThreadCount));
        stats.cpuTime.Update((procStat(pid, StatUserTime) + procStat(pid, StatSystemTime)) / ticks);
    }
}

void AdminModel::writeProcessLines(std::ostream& os, const char* name, int count, int pid,
                                   uint64_t memoryKb) const
{
    const uint64_t cpu = (procStat(pid, StatUserTime) + procStat(pid, StatSystemTime))
                         / ticksPerSecond();
    os << name << "_count " << count << '\n'
       << name << "_thread_count " << procStat(pid, StatThreadCount) << '\n'
       << name << "_cpu_time_seconds " << cpu << '\n'
       << name << "_memory_used_bytes " << memoryKb * 1024 << '\n'
       << '\n';
}

void AdminModel::getMetrics(std::ostream& os) const
{
    assertCorrectThread();
    static const std::regex server("sorvane");
    static const std::regex forKit("forkit");

    const int serverPid = ::getpid();
    writeProcessLines(os, "sorvane", getPidsFromProcName(server), serverPid,
                      Util::getMemoryUsagePSS(serverPid));
    const int forKitPid = _forKitPid > 0 ? _forKitPid.load() : 0;
    writeProcessLines(os, "forkit", getPidsFromProcName(forKit), forKitPid,
                      procStat(forKitPid, StatResidentPages)
                          * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024);

    KitProcStats kits;
    CalcKitStats(kits);
    DocumentAggregateStats docs;
    CalcDocAggregateStats(docs);
    MetricsText::writeKits(os, kits, _segFaultCount, docs.memory.active);
    MetricsText::writeDocuments(os, docs);
}
