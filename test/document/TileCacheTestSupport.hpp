// Tiles and caches for the tile cache's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "TileCache.hpp"
#include "TileDesc.hpp"

namespace tilecachetest
{
constexpr int TileTwips = 3840;

/// A 256-pixel tile of the view and part at (x, y), with its wire id and version.
inline TileDesc makeTile(int view, int part, int x, int y, std::uint32_t wid = 0, int ver = -1,
                         int id = -1)
{
    TileDesc tile(view, part, 256, 256, x, y, TileTwips, TileTwips, ver, 0, id, false);
    tile.setWireId(wid);
    return tile;
}

/// The tile's bytes as a text, empty when it is not cached.
inline std::string cachedText(const TileCache& cache, const TileDesc& tile)
{
    const TileCache::Tile image = cache.findTile(tile);
    return image ? std::string(image->begin(), image->end()) : std::string();
}

inline void save(TileCache& cache, const TileDesc& tile, const std::string& bytes)
{
    cache.saveDataToCache(tile, bytes.data(), bytes.size());
}

inline std::chrono::system_clock::time_point someModifiedTime()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
}
} // namespace tilecachetest
