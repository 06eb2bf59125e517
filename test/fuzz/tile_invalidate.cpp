// The kit's "invalidatetiles:" messages into a document's tile cache: the message reads as a
// part and an area, and exactly the cached tiles of the view and part that meet that area go,
// the cache's size following its tiles.
// Input: one byte choosing the view (modulo 3), then the message.
// libFuzzer: -max_len=1024 -dict=test/fuzz/tile_invalidate.dict
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.hpp"
#include "TileCache.hpp"
#include "TileDesc.hpp"

namespace
{
/// Two views and two parts of a 4 x 4 grid, and a tile whose far edge is beyond 32 bits.
std::vector<TileDesc> makeTiles()
{
    std::vector<TileDesc> tiles;
    std::uint32_t wid = 0;
    for (int view = 0; view < 2; ++view)
        for (int part = 0; part < 2; ++part)
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col)
                {
                    tiles.emplace_back(view, part, 256, 256, col * 3840, row * 3840, 3840, 3840,
                                       -1, 0, -1, false);
                    tiles.back().setWireId(++wid);
                }
    tiles.emplace_back(0, 0, 256, 256, INT_MAX - 100, INT_MAX - 100, 3840, 3840, -1, 0, -1,
                       false);
    return tiles;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<TileDesc> Tiles = makeTiles();
    static const std::string Image = "image";

    Fuzz::Input input(data, size);
    const int view = input.take() % 3;
    const std::string message = input.rest();

    const std::pair<int, Rectangle> parsed = TileCache::parseInvalidateMsg(message);
    const Rectangle& area = parsed.second;

    TileCache cache("file:///tmp/doc.odt", std::chrono::system_clock::time_point(), false);
    cache.setMaxCacheSize(UINT64_MAX);
    for (const TileDesc& tile : Tiles)
        cache.saveDataToCache(tile, Image.data(), Image.size());

    cache.invalidateTiles(message, view);

    std::size_t kept = 0;
    for (const TileDesc& tile : Tiles)
    {
        const bool meets
            = TileCache::intersectsTile(tile, parsed.first, area.getLeft(), area.getTop(),
                                        area.getWidth(), area.getHeight(), view);
        const bool cached = cache.findTile(tile) != nullptr;
        FUZZ_CHECK(cached != meets);
        const bool otherPart = parsed.first != -1 && tile.getPart() != parsed.first;
        if (tile.getNormalizedViewId() != view || otherPart)
            FUZZ_CHECK(cached);
        kept += cached ? 1 : 0;
    }
    FUZZ_CHECK(cache.getTileCount() == kept);
    FUZZ_CHECK(cache.getCacheSize() == kept * (Image.size() + TileCache::ItemOverhead));
    return 0;
}
