#include "AdminModel.hpp"

#include <algorithm>
#include <csignal>

#include "Log.hpp"
#include "ProcNames.hpp"

void AdminModel::setDefaultLimits(const PerDocumentLimits& limits)
{
    _defaultLimits = limits;
}

const PerDocumentLimits& AdminModel::getDefaultLimits() const
{
    return _defaultLimits;
}

bool AdminModel::signalKit(const Document& doc, int signal) const
{
    const int pid = doc.getPid();
    if (pid > 1 && !ProcNames::exists(_procRoot, pid))
        return true;
    const int forKitPid = _forKitPid;
    if (!ProcNames::isOurKit(_procRoot, pid, forKitPid))
    {
        LOG_ERR("Refused to signal pid " << pid << " of resource consuming doc ["
                                         << doc.getDocKey() << "]: not a kit of forkit "
                                         << forKitPid);
        return false;
    }
    return _signalSender(pid, signal);
}

void AdminModel::cleanupResourceConsumingDocs()
{
    assertCorrectThread();
    const PerDocumentLimits& limits = _defaultLimits;
    const uint64_t idleLimit = limits.idle_time_secs;
    const uint64_t memLimitKb = limits.limit_dirty_mem_mb * 1024;
    const uint64_t cpuLimit = limits.limit_cpu_per;
    const std::time_t period = static_cast<std::time_t>(limits.bad_behavior_period_secs);
    const std::time_t time = now();
    std::vector<std::string> toAutosave;

    for (const auto& it : _documents)
    {
        Document& doc = *it.second;
        if (doc.isExpired(time))
            continue;
        const std::time_t idle = time - doc.getLastActivity();
        const bool overLimits = idle >= 0 && static_cast<uint64_t>(idle) >= idleLimit
                                && (doc.getMemoryDirty() >= memLimitKb
                                    || doc.getLastCpuPercentage() >= cpuLimit);
        if (!overLimits)
        {
            if (doc.getBadBehaviorDetectionTime() != 0)
            {
                doc.setBadBehaviorDetectionTime(0);
                doc.setAutosaveRequested(false);
                LOG_WRN("Removed doc [" << it.first << "] from resource consuming monitoring list");
            }
            continue;
        }

        // Its changes are saved before the kit is ended, once per flagging.
        if (doc.getModifiedStatus() && !doc.isAutosaveRequested())
        {
            doc.setAutosaveRequested(true);
            toAutosave.push_back(it.first);
        }

        if (doc.getBadBehaviorDetectionTime() == 0)
        {
            doc.setBadBehaviorDetectionTime(time);
            LOG_WRN("Detected resource consuming doc ["
                    << it.first << "]: idle=" << idle << " s, memory=" << doc.getMemoryDirty()
                    << " KB, CPU=" << doc.getLastCpuPercentage() << "%.");
            continue;
        }
        if (time - doc.getBadBehaviorDetectionTime() < period)
            continue;

        const bool abort = doc.getAbortTime() == 0;
        if (signalKit(doc, abort ? SIGABRT : SIGKILL))
        {
            LOG_ERR((abort ? "Aborted" : "Killed") << " resource consuming doc [" << it.first
                                                   << ']');
            if (abort)
                doc.setAbortTime(time);
        }
        else
            LOG_ERR("Cannot " << (abort ? "abort" : "kill") << " resource consuming doc ["
                              << it.first << ']');
    }

    if (_autosaveHook)
        for (const std::string& docKey : toAutosave)
            _autosaveHook(docKey);
}

std::vector<DocBasicInfo> AdminModel::getDocumentsSortedByIdle() const
{
    assertCorrectThread();
    const std::time_t time = now();
    std::vector<DocBasicInfo> docs;
    for (const auto& it : _documents)
        docs.emplace_back(it.first, time - it.second->getLastActivity(),
                          static_cast<int>(it.second->getMemoryDirty()),
                          !it.second->getModifiedStatus());
    std::sort(docs.begin(), docs.end(), [](const DocBasicInfo& a, const DocBasicInfo& b)
              { return a.idleTime > b.idleTime; });
    return docs;
}
