#include "MemoryPressure.hpp"

#include "Log.hpp"

namespace
{
/// Less than this over the share is tolerated.
constexpr int ToleratedKb = 1024;
} // namespace

namespace MemoryPressure
{
int toFreeKb(uint64_t totalKb, uint64_t systemKb, double memproportion)
{
    if (memproportion == 0 || systemKb == 0)
    {
        LOG_TRC("Total memory consumed: " << totalKb
                                          << " KB. Not configured to do memory cleanup. "
                                             "Skipping memory cleanup.");
        return 0;
    }
    LOG_TRC("Total memory consumed: " << totalKb << " KB. Configured ZORV memory proportion: "
                                      << memproportion << "% ("
                                      << static_cast<uint64_t>(systemKb * memproportion / 100)
                                      << " KB).");
    const double over = static_cast<double>(totalKb) / systemKb - memproportion / 100;
    if (over <= 0)
        return 0;
    const int toFree = static_cast<int>(systemKb * over);
    return toFree > ToleratedKb ? toFree : 0;
}

std::vector<Action> plan(uint64_t totalKb, uint64_t systemKb, double memproportion,
                         const std::vector<DocBasicInfo>& docsByIdle)
{
    std::vector<Action> actions;
    int toFree = toFreeKb(totalKb, systemKb, memproportion);
    if (toFree == 0)
        return actions;

    const double over = static_cast<double>(totalKb) / systemKb - memproportion / 100;
    LOG_TRC("OOM: Memory to free: " << over * 100 << "% (" << toFree
                                    << " KB) from " << docsByIdle.size() << " docs.");
    for (const DocBasicInfo& doc : docsByIdle)
    {
        LOG_TRC("OOM Document: DocKey: [" << doc.docKey << "], Idletime: [" << doc.idleTime
                                          << "]," << " Saved: [" << doc.saved << "], Mem: ["
                                          << doc.mem << "].");
        if (doc.saved)
        {
            LOG_DBG("OOM: Killing saved document with DocKey [" << doc.docKey << "] with "
                                                                << doc.mem << " KB.");
            actions.push_back({ doc.docKey, Action::Kind::Close });
            toFree -= doc.mem;
            if (toFree <= ToleratedKb)
                break;
        }
        else
        {
            LOG_TRC("Saving document: DocKey [" << doc.docKey << "].");
            actions.push_back({ doc.docKey, Action::Kind::Autosave });
        }
    }
    return actions;
}
} // namespace MemoryPressure
