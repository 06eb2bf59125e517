/*
 * Keeps a map of pending tiles and, beside it, the running sum of their pixels, which changes with
 * each insertion and removal. fits only answers the question; add has to follow for the tile to
 * count. Stalled entries leave when fits or pendingPixels is called, not by a timer.
 */
#include "TileRenderBudget.hpp"

std::uint64_t TileRenderBudget::pixelsOf(const TileDesc& tile)
{
    return static_cast<std::uint64_t>(tile.getWidth()) * static_cast<std::uint64_t>(tile.getHeight());
}

void TileRenderBudget::expire(Clock::time_point now)
{
    for (auto it = _pending.begin(); it != _pending.end();)
    {
        if (now - it->second.asked > StaleAfter)
        {
            _pixels -= pixelsOf(it->second.tile);
            it = _pending.erase(it);
        }
        else
            ++it;
    }
}

std::uint64_t TileRenderBudget::pendingPixels(Clock::time_point now)
{
    expire(now);
    return _pixels;
}

bool TileRenderBudget::fits(const TileDesc& tile, Clock::time_point now)
{
    expire(now);
    // With nothing pending, even a tile above the limit passes; otherwise it could never be asked
    // for.
    if (_pending.empty() || _pending.count(tile) != 0)
        return true;
    return _pixels + pixelsOf(tile) <= MaxPendingPixels;
}

void TileRenderBudget::add(const TileDesc& tile, Clock::time_point now)
{
    const auto found = _pending.find(tile);
    if (found != _pending.end())
    {
        // The kit keeps one request per tile: the newer replaces the older.
        found->second = Pending{ tile, now };
        return;
    }
    _pending.emplace(tile, Pending{ tile, now });
    _pixels += pixelsOf(tile);
}

bool TileRenderBudget::release(const TileDesc& tile)
{
    const auto found = _pending.find(tile);
    // With version 8 asked for, a reply of 7 frees nothing.
    if (found == _pending.end() || tile.getVersion() < found->second.tile.getVersion())
        return false;
    _pixels -= pixelsOf(found->second.tile);
    _pending.erase(found);
    return true;
}

std::vector<TileDesc> TileRenderBudget::clear()
{
    std::vector<TileDesc> tiles;
    tiles.reserve(_pending.size());
    for (const auto& entry : _pending)
        tiles.push_back(entry.second.tile);
    _pending.clear();
    _pixels = 0;
    return tiles;
}
