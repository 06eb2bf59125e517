// What the admin console does when the service uses more than its share of the machine's
// memory: which documents to close and which to autosave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AdminDocument.hpp"

// Thread: any; pure functions (they log their reasoning).
namespace MemoryPressure
{
struct Action
{
    enum class Kind
    {
        Close,
        Autosave
    };
    std::string docKey;
    Kind kind;
};

/// KB over the share of memproportion percent of systemKb; 0 when not configured (0), within
/// the share, or no more than 1 MB over it, which is tolerated.
int toFreeKb(uint64_t totalKb, uint64_t systemKb, double memproportion);

/// Saved documents are closed in the given order (most idle first) until no more than 1 MB is
/// left to free; unsaved ones on the way are autosaved and free nothing.
std::vector<Action> plan(uint64_t totalKb, uint64_t systemKb, double memproportion,
                         const std::vector<DocBasicInfo>& docsByIdle);
} // namespace MemoryPressure
