#include "AdminModel.hpp"

#include <limits>

#include "Log.hpp"
#include "ProcNames.hpp"
#include "ProcUtil.hpp"

void AdminModel::addMemStats(unsigned value)
{
    assertCorrectThread();
    _memStats.add(value);
    notify("mem_stats " + std::to_string(value));
}

void AdminModel::addCpuStats(unsigned value)
{
    assertCorrectThread();
    _cpuStats.add(value);
    notify("cpu_stats " + std::to_string(value));
}

void AdminModel::addSentStats(uint64_t value)
{
    assertCorrectThread();
    _sentStats.add(static_cast<uint32_t>(value));
    notify("sent_activity " + std::to_string(value));
}

void AdminModel::addRecvStats(uint64_t value)
{
    assertCorrectThread();
    _recvStats.add(static_cast<uint32_t>(value));
    notify("recv_activity " + std::to_string(value));
}

void AdminModel::setStatsSize(StatsRing& ring, int64_t size, const char* name)
{
    ring.setCapacity(static_cast<uint32_t>(size));
    notify(std::string("settings ") + name + '=' + std::to_string(size));
}

bool AdminModel::setMemStatsSize(int64_t size)
{
    assertCorrectThread();
    if (size < 0 || size > std::numeric_limits<uint32_t>::max())
    {
        LOG_WRN("Invalid mem_stats_size " << size << ", kept " << _memStats.getCapacity() << '.');
        return false;
    }
    setStatsSize(_memStats, size, "mem_stats_size");
    return true;
}

bool AdminModel::setCpuStatsSize(int64_t size)
{
    assertCorrectThread();
    if (size < 0 || size > std::numeric_limits<uint32_t>::max())
    {
        LOG_WRN("Invalid cpu_stats_size " << size << ", kept " << _cpuStats.getCapacity() << '.');
        return false;
    }
    setStatsSize(_cpuStats, size, "cpu_stats_size");
    return true;
}

unsigned AdminModel::getMemStatsSize() const { return _memStats.getCapacity(); }

unsigned AdminModel::getCpuStatsSize() const { return _cpuStats.getCapacity(); }

unsigned AdminModel::getNetStatsSize() const
{
    return std::max(_sentStats.getCapacity(), _recvStats.getCapacity());
}

void AdminModel::clearMemStats()
{
    assertCorrectThread();
    _memStats.clear();
}

void AdminModel::clearCpuStats()
{
    assertCorrectThread();
    _cpuStats.clear();
}

std::string AdminModel::getMemStats() const { return _memStats.toString(); }

std::string AdminModel::getCpuStats() const { return _cpuStats.toString(); }

std::string AdminModel::getSentActivity() const { return _sentStats.toString(); }

std::string AdminModel::getRecvActivity() const { return _recvStats.toString(); }

uint64_t AdminModel::getSentBytesTotal() const { return _sentBytesTotal; }

uint64_t AdminModel::getRecvBytesTotal() const { return _recvBytesTotal; }

void AdminModel::addSegFaultCount(unsigned count)
{
    assertCorrectThread();
    _segFaultCount += count;
}

uint64_t AdminModel::getSegFaultCount() const { return _segFaultCount; }

void AdminModel::setForKitPid(int pid)
{
    assertCorrectThread();
    _forKitPid = pid;
}

int AdminModel::getForKitPid() const { return _forKitPid; }

void AdminModel::UpdateMemoryDirty()
{
    assertCorrectThread();
    const std::time_t time = now();
    for (const auto& it : _documents)
        it.second->updateMemoryDirty(time);
}

unsigned AdminModel::getKitsMemoryUsage() const
{
    assertCorrectThread();
    const std::time_t time = now();
    unsigned total = 0;
    unsigned count = 0;
    for (const auto& it : _documents)
    {
        if (it.second->isExpired(time))
            continue;
        const int memory = static_cast<int>(it.second->getMemoryDirty());
        if (memory > 0)
        {
            total += memory;
            ++count;
        }
    }
    if (count > 0)
        LOG_TRC("Got total Kits memory of " << total << " bytes for " << count
                                            << " docs, avg: " << static_cast<double>(total) / count
                                            << " bytes / doc.");
    return total;
}

uint64_t AdminModel::getKitsJiffies()
{
    assertCorrectThread();
    const std::time_t time = now();
    const auto steadyNow = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (const auto& it : _documents)
    {
        Document& doc = *it.second;
        if (doc.isExpired(time) || doc.getPid() <= 0)
            continue;
        const uint64_t jiffies = Util::getCpuUsage(doc.getPid());
        const uint64_t last = doc.getLastJiffies();
        if (jiffies >= last)
        {
            doc.setLastJiffies(jiffies, steadyNow);
            sum += jiffies - last;
        }
    }
    return sum;
}

int AdminModel::getPidsFromProcName(const std::regex& pattern, std::vector<int>* pids,
                                    bool ourKitsOnly) const
{
    const int forKitPid = _forKitPid;
    return ProcNames::getPidsFromProcName(_procRoot, pattern, pids,
                                          ourKitsOnly && forKitPid > 0 ? forKitPid : 0);
}

int AdminModel::getKitPids(bool spare, std::vector<int>* pids) const
{
    static const std::regex kit(ProcNames::KitPattern);
    static const std::regex spareKit(ProcNames::SpareKitPattern);
    return getPidsFromProcName(spare ? spareKit : kit, pids, true);
}
