// The pixels one session has asked the kit to render and not yet got back: a session may have
// at most MaxPendingPixels queued at the kit, so one client's batch cannot keep the kit from
// everyone else's typing and saving. Its further tiles wait in its requested-tile queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "TileDesc.hpp"

// Thread: its session's broker thread, under the broker mutex (like the requested-tile queue).
class TileRenderBudget
{
public:
    using Clock = std::chrono::steady_clock;

    /// 64 Mpixel: four tiles of the largest size.
    static constexpr std::uint64_t MaxPendingPixels = std::uint64_t(64) * 1024 * 1024;
    /// A rendering not back after this long has stalled (as the tile cache judges it) and no
    /// longer counts, so a kit that lost a request cannot starve the session for good.
    static constexpr std::chrono::milliseconds StaleAfter{ 5000 };

    static std::uint64_t pixelsOf(const TileDesc& tile);

    /// Whether the kit may be asked for the tile now: nothing is pending, the tile is pending
    /// already, or it fits beside what is.
    bool fits(const TileDesc& tile, Clock::time_point now);
    /// The tile was asked of the kit with its version; a tile already pending takes it.
    void add(const TileDesc& tile, Clock::time_point now);
    /// The kit sent the tile: its pixels are free once the version asked for came. True when
    /// this released a pending tile.
    bool release(const TileDesc& tile);
    /// Forgets every pending tile; the tiles as they were asked (with their versions).
    std::vector<TileDesc> clear();

    /// Pixels of the renderings pending and not stalled at now.
    std::uint64_t pendingPixels(Clock::time_point now);
    std::size_t pendingCount() const { return _pending.size(); }

private:
    // Thread: as its budget's; a value.
    struct Pending
    {
        TileDesc tile;
        Clock::time_point asked;
    };

    /// Drops the stalled renderings.
    void expire(Clock::time_point now);

    std::unordered_map<TileDesc, Pending, TileDescCacheHasher, TileDescCacheCompareEq> _pending;
    std::uint64_t _pixels = 0;
};
