// A document's cached tiles: keys and replacement, the size and the eviction by wire id,
// invalidation by part, view and area, the kit's invalidation message, the file names of log
// lines, the dump and the owner thread.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/LogCapture.hpp"
#include "TileCacheTestSupport.hpp"

#include "ThreadCheck.hpp"
#include "TileCache.hpp"
#include "Unit.hpp"

using namespace tilecachetest;

namespace
{
// The cache starts without an owner thread, so the tests that never call setThreadOwner can use it
// from any thread. The caller owns the cache, and its destruction ends the test's cached state.
std::unique_ptr<TileCache> makeCache(bool dontCache = false)
{
    return std::make_unique<TileCache>("file:///tmp/doc.odt", someModifiedTime(), dontCache);
}

/// The wire ids of the cached tiles of a row of tiles at x = i * TileTwips, in row order.
std::vector<std::uint32_t> cachedWireIds(const TileCache& cache,
                                         const std::vector<TileDesc>& row)
{
    std::vector<std::uint32_t> wids;
    // The lookup goes by the tile's key, but the number taken is the wire id of the row's own
    // descriptor. A row therefore needs a different x for each tile: two descriptors of the same
    // place would both be found through one cached entry. The order is that of the row, so a
    // caller that saved 6, 2, 5 expects its survivors in that order too.
    for (const TileDesc& tile : row)
        if (cache.findTile(tile))
            wids.push_back(tile.getWireId());
    return wids;
}
} // namespace

// One tile is stored and probed with descriptors that differ from it in one respect at a time.
// View, part, position, pixel size and twip size must match. Version, image size, wire ids, the id
// of a preview and the broadcast flag play no part, so any of those requests can be answered from
// the same image.
TEST(TileCacheTest, KeysAreTheAreaOfOneViewsPart)
{
    const TileDesc stored = makeTile(1, 2, 3840, 7680, 5, 3);
    struct Case
    {
        const char* name;
        TileDesc probe;
        bool found;
    };
    // Changes four fields at once on a copy of the stored descriptor. If one of them entered the
    // key, this probe would miss.
    TileDesc otherVersion = stored;
    otherVersion.setVersion(99);
    otherVersion.setImgSize(1234);
    otherVersion.setWireId(77);
    otherVersion.setOldWireId(76);
    // The size probes change a single dimension each: 512 instead of 256 pixels of width, then
    // 1920 instead of 3840 twips of height. The position probes likewise move x or y alone.
    const Case cases[] = {
        { "same", stored, true },
        { "other version, size and wire ids", otherVersion, true },
        { "preview", makeTile(1, 2, 3840, 7680, 5, 3, 4), true },
        { "broadcast", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 3840, 3, 0, -1, true), true },
        { "other view", makeTile(0, 2, 3840, 7680), false },
        { "other part", makeTile(1, 1, 3840, 7680), false },
        { "other x", makeTile(1, 2, 0, 7680), false },
        { "other y", makeTile(1, 2, 3840, 0), false },
        { "other pixels", TileDesc(1, 2, 512, 256, 3840, 7680, 3840, 3840, 3, 0, -1, false),
          false },
        { "other twips", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 1920, 3, 0, -1, false),
          false },
    };

    std::unique_ptr<TileCache> cache = makeCache();
    save(*cache, stored, "image");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // cachedText gives an empty text for a miss, so the stored image must not be empty or a
        // hit could not be told from a miss.
        EXPECT_EQ(c.found ? "image" : "", cachedText(*cache, c.probe));
    }
}

// A second save under the same key swaps the bytes and corrects the size, but the entry keeps the
// descriptor of the first save, and with it the wire id by which eviction orders the tiles.
TEST(TileCacheTest, SavingAgainReplacesTheImageAndKeepsTheFirstDescriptor)
{
    std::unique_ptr<TileCache> cache = makeCache();
    const TileDesc first = makeTile(0, 0, 0, 0, 5);
    const TileDesc later = makeTile(0, 0, 0, 0, 9);
    const TileDesc younger = makeTile(0, 0, 3840, 0, 7);

    // The wire ids are 5 and 7 at two places, then 9 again at the first place. Saving the
    // replacement last, with another length, shows both a replaced image and a size that no longer
    // holds the 10 old bytes.
    save(*cache, first, std::string(10, 'a'));
    save(*cache, younger, std::string(30, 'c'));
    save(*cache, later, std::string(20, 'b'));

    EXPECT_EQ(2u, cache->getTileCount());
    EXPECT_EQ(std::string(20, 'b'), cachedText(*cache, first));
    // Each entry counts 56 over its image bytes. Replacing gives 20 + 56 + 30 + 56 = 162; adding
    // without taking the old image off would leave 10 bytes or a whole entry too many.
    EXPECT_EQ(20u + 56 + 30 + 56, cache->getCacheSize());

    // Still wire id 5: it goes before the tile of wire id 7.
    cache->setMaxCacheSize(0);
    // Had the later save stored its wire id 9, the tile of wire id 7 would hold the smallest id
    // and would have been evicted here instead.
    EXPECT_FALSE(cache->findTile(first));
    EXPECT_EQ(std::string(30, 'c'), cachedText(*cache, younger));
    EXPECT_EQ(30u + 56, cache->getCacheSize());
}

// Each case fills a cache without any eviction, then lowers the mark and compares what is left.
// Eviction starts once the size reaches the mark, adds up tiles from the smallest wire id until
// the sum passes a quarter of the mark, and removes all tiles up to the wire id reached there.
TEST(TileCacheTest, EvictionRemovesTheOldestWireIdsBeyondAQuarterOfTheMark)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> wids; ///< One tile each, saved in this order.
        std::size_t bytes;               ///< Per tile; each counts bytes + 56.
        // The value for setMaxCacheSize. Six tiles of 100 bytes count 6 * 156 = 936: a mark of 937
        // leaves them alone, a mark of 936 already evicts.
        std::uint64_t mark;
        // The wire ids that survive, in the order of wids and not sorted.
        std::vector<std::uint32_t> left;
    };
    // With mark 900 the quarter is 225: the first tile brings the sum to 156, the second to 312,
    // which passes it, so wire ids 1 and 2 go. With mark 624 the quarter is 156; one tile only
    // equals it, so a second is taken. For { 1, 1, 1, 2 } that second tile also has wire id 1, and
    // the third tile of that id goes with it. A spread of ids above 2^24 empties the cache, while
    // a single tile is kept even at mark 0.
    const Case cases[] = {
        { "below the mark", { 1, 2, 3, 4, 5, 6 }, 100, 937, { 1, 2, 3, 4, 5, 6 } },
        { "at the mark", { 1, 2, 3, 4, 5, 6 }, 100, 936, { 3, 4, 5, 6 } },
        { "the crossing tile goes too", { 1, 2, 3, 4, 5, 6 }, 100, 900, { 3, 4, 5, 6 } },
        { "sorted by wire id, not by saving", { 6, 2, 5, 1, 4, 3 }, 100, 900, { 6, 5, 4, 3 } },
        { "a mark of 0 takes the smallest wire id", { 3, 3, 5, 7 }, 100, 0, { 5, 7 } },
        { "a sum equal to the quarter goes on", { 1, 2, 3, 4 }, 100, 624, { 3, 4 } },
        { "every tile of the threshold's wire id", { 1, 1, 1, 2 }, 100, 624, { 2 } },
        { "three tiles at the mark", { 1, 2, 3 }, 100, 468, { 2, 3 } },
        { "spread of 2^24 keeps the young", { 1, 16777217 }, 100, 0, { 16777217 } },
        { "spread beyond 2^24 clears all", { 1, 16777218 }, 100, 0, {} },
        { "wrapped counter clears all", { 4294967295u, 0 }, 100, 0, {} },
        { "one tile stays whatever its size", { 9 }, 1000000, 0, { 9 } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TileCache> cache = makeCache();
        // Lifts the limit while the row is filled. Otherwise a save could evict by itself and the
        // case would start from an incomplete row, most likely with the tile of 1000000 bytes.
        cache->setMaxCacheSize(UINT64_MAX);
        std::vector<TileDesc> row;
        for (std::size_t i = 0; i < c.wids.size(); ++i)
        {
            // The index gives every tile its own x. Tiles with the same wire id, as in { 3, 3, 5,
            // 7 }, would otherwise share a key and replace one another.
            row.push_back(makeTile(0, 0, static_cast<int>(i) * TileTwips, 0, c.wids[i]));
            save(*cache, row.back(), std::string(c.bytes, 'x'));
        }

        // Setting the mark evicts at once; no further save is needed to bring the cache down.
        cache->setMaxCacheSize(c.mark);
        EXPECT_EQ(c.left, cachedWireIds(*cache, row));
        // All tiles of a case have the same length, so the size must be the number of survivors
        // times bytes + 56. This catches an eviction that removes entries without taking their
        // share off the total.
        EXPECT_EQ(c.left.size() * (c.bytes + 56), cache->getCacheSize());
    }
}

// The new tile is not yet in the cache when a save evicts, so it cannot be a victim of its own
// save, and the cache may exceed its mark by that tile afterwards.
TEST(TileCacheTest, ASaveEvictsBeforeItsTileIsAdded)
{
    std::unique_ptr<TileCache> cache = makeCache();
    cache->setMaxCacheSize(0);
    std::vector<TileDesc> row;
    // Indexed by wid - 1. With mark 0, the save of 2 finds one tile, which stays, giving { 1, 2 }.
    // The save of 3 finds two, drops wire id 1 and adds its own, giving { 2, 3 }. The save of 4
    // drops 2 in the same way.
    const std::vector<std::vector<std::uint32_t>> after = { { 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 } };
    for (std::uint32_t wid = 1; wid <= 4; ++wid)
    {
        row.push_back(makeTile(0, 0, static_cast<int>(wid) * TileTwips, 0, wid));
        save(*cache, row.back(), "bytes");
        EXPECT_EQ(after[wid - 1], cachedWireIds(*cache, row)) << "after wire id " << wid;
    }
}

// Every case invalidates a freshly filled cache and names exactly the tiles that must be gone. The
// view of the call must match, the part must match unless it is -1, and the tile must meet the
// area, where touching an edge or corner is enough.
TEST(TileCacheTest, InvalidationRemovesTheViewsTilesThatMeetTheArea)
{
    // Names of the cached tiles: view, part and position in tiles.
    struct Named
    {
        const char* name;
        TileDesc tile;
    };
    // The name also serves as the image, so the entries have different lengths and the size check
    // below notices a wrong entry being subtracted. The far tile starts at 2147480000 and would
    // end at 2147483840, beyond INT_MAX, so an int sum for its right edge would overflow.
    const Named tiles[] = {
        { "v0p0(0,0)", makeTile(0, 0, 0, 0) },
        { "v0p0(1,0)", makeTile(0, 0, 3840, 0) },
        { "v0p0(0,2)", makeTile(0, 0, 0, 7680) },
        { "v0p1(0,0)", makeTile(0, 1, 0, 0) },
        { "v1p0(0,0)", makeTile(1, 0, 0, 0) },
        { "v0p0(far)", makeTile(0, 0, 2147480000, 0) },
    };
    struct Case
    {
        std::string message;
        int view;
        std::set<std::string> removed;
    };
    // The point-like area at (3840, 3840) touches the corner shared by tiles (0,0) and (1,0) and
    // removes both. One twip further right, only (1,0) is met; one further down as well, none is.
    // A negative width removes nothing. The area starting at 2147483000 with width 10000 ends
    // beyond INT_MAX and must still reach the far tile.
    const Case cases[] = {
        { "invalidatetiles: EMPTY", 0,
          { "v0p0(0,0)", "v0p0(1,0)", "v0p0(0,2)", "v0p1(0,0)", "v0p0(far)" } },
        { "invalidatetiles: EMPTY", 1, { "v1p0(0,0)" } },
        { "invalidatetiles: EMPTY\nmore words", 1, { "v1p0(0,0)" } },
        { "invalidatetiles: EMPTY, 1", 0, { "v0p1(0,0)" } },
        { "invalidatetiles: EMPTY, 2", 0, {} },
        { "invalidatetiles: part=0 x=0 y=0 width=0 height=0", 0, { "v0p0(0,0)" } },
        { "invalidatetiles: part=0 x=3840 y=3840 width=1 height=1", 0,
          { "v0p0(0,0)", "v0p0(1,0)" } },
        { "invalidatetiles: part=0 x=3841 y=0 width=100 height=100", 0, { "v0p0(1,0)" } },
        { "invalidatetiles: part=0 x=3841 y=3841 width=100 height=100", 0, {} },
        { "invalidatetiles: part=-1 x=0 y=0 width=10 height=10", 0,
          { "v0p0(0,0)", "v0p1(0,0)" } },
        { "invalidatetiles: part=0 x=0 y=0 width=-10 height=10", 0, {} },
        { "invalidatetiles: part=0 x=2147483000 y=0 width=10000 height=10", 0,
          { "v0p0(far)" } },
        { "invalidatetiles: part=0 x=0 y=0 width=2147483647 height=2147483647", 1,
          { "v1p0(0,0)" } },
        // Malformed: part -1 and the empty area at the origin.
        { "invalidatetiles: garbage", 0, { "v0p0(0,0)", "v0p1(0,0)" } },
        { "invalidatetiles: EMPTY, x", 0, { "v0p0(0,0)", "v0p1(0,0)" } },
        { "invalidatetiles: part=1 x=5000 y=5000 width=10", 0, { "v0p0(0,0)", "v0p1(0,0)" } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message + " for view " + std::to_string(c.view));
        // A new cache per case, since each invalidation takes tiles away that the next case
        // expects to find.
        std::unique_ptr<TileCache> cache = makeCache();
        for (const Named& named : tiles)
            save(*cache, named.tile, named.name);

        cache->invalidateTiles(c.message, c.view);

        std::set<std::string> removed;
        // Collects what is missing instead of what is left, so that a tile removed by mistake
        // shows up by name in the failure.
        for (const Named& named : tiles)
            if (!cache->findTile(named.tile))
                removed.insert(named.name);
        EXPECT_EQ(c.removed, removed);
        const std::size_t kept = std::size(tiles) - removed.size();
        EXPECT_EQ(kept, cache->getTileCount());
        // Recomputes the size from the tiles still found, each with the length of its name plus
        // 56, and so checks the cache's running total independently.
        std::uint64_t size = 0;
        for (const Named& named : tiles)
            if (cache->findTile(named.tile))
                size += std::string(named.name).size() + 56;
        EXPECT_EQ(size, cache->getCacheSize());
    }
}

// Parsing gives a part and a rectangle of left, top, right and bottom. A message that cannot be
// read does not fail the call: it gives part -1 with the empty rectangle at the origin, and logs
// one error.
TEST(TileCacheTest, InvalidationMessagesGiveAPartAndAnArea)
{
    struct Case
    {
        const char* message;
        int part;
        // Edges, not sizes: x=10 y=20 width=30 height=40 becomes Rectangle(10, 20, 40, 60).
        Rectangle area;
        bool malformed;
    };
    const Rectangle whole(0, 0, INT_MAX, INT_MAX);
    const Rectangle origin(0, 0, 0, 0);
    // A sum beyond the int range is clamped: 2147483000 + 10000 gives INT_MAX and -2147483000 -
    // 10000 gives INT_MIN. The first line alone is read. The five fields must come in their fixed
    // order with nothing after them, and a number too large for an int makes the message
    // malformed. After EMPTY, 3abc still reads as part 3, but a second word does not pass.
    const Case cases[] = {
        { "invalidatetiles: EMPTY", -1, whole, false },
        { "anything EMPTY", -1, whole, false },
        { "invalidatetiles: EMPTY, 2", 2, whole, false },
        { "invalidatetiles:  EMPTY,   7", 7, whole, false },
        { "invalidatetiles: EMPTY, 3abc", 3, whole, false },
        { "invalidatetiles: part=1 x=10 y=20 width=30 height=40", 1, Rectangle(10, 20, 40, 60),
          false },
        { "invalidatetiles: part=0 x=-5 y=-6 width=10 height=10", 0, Rectangle(-5, -6, 5, 4),
          false },
        { "invalidatetiles: part=0 x=2147483000 y=-2147483000 width=10000 height=-10000", 0,
          Rectangle(2147483000, -2147483000, INT_MAX, INT_MIN), false },
        { "invalidatetiles: part=1 x=10 y=20 width=30 height=40\nx", 1,
          Rectangle(10, 20, 40, 60), false },
        { "invalidatetiles: EMPTY,", -1, origin, true },
        { "invalidatetiles: EMPTY, 2 3", -1, origin, true },
        { "invalidatetiles: EMPTY, 99999999999", -1, origin, true },
        { "invalidatetiles: EMPTY, x", -1, origin, true },
        { "invalidatetiles: EMPTYX", -1, origin, true },
        { "invalidatetiles: empty", -1, origin, true },
        { "invalidatetiles: EMPTY extra", -1, origin, true },
        { "invalidatetiles:", -1, origin, true },
        { "", -1, origin, true },
        { "invalidatetiles: x=10 part=1 y=20 width=30 height=40", -1, origin, true },
        { "invalidatetiles: part= x=10 y=20 width=30 height=40", -1, origin, true },
        { "invalidatetiles: partx=1 x=10 y=20 width=30 height=40", -1, origin, true },
        { "invalidatetiles: part=1 x=10 y=20 width=30 height=40 extra", -1, origin, true },
        { "invalidatetiles: part=1 x=99999999999 y=20 width=30 height=40", -1, origin, true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // One capture per case, so that an error logged for an earlier message is not counted for
        // this one.
        LogCapture log;
        const std::pair<int, Rectangle> result = TileCache::parseInvalidateMsg(c.message);
        EXPECT_EQ(c.part, result.first);
        EXPECT_EQ(c.area, result.second)
            << result.second.getLeft() << ',' << result.second.getTop() << ','
            << result.second.getRight() << ',' << result.second.getBottom();
        // The error quotes the message as it was passed in. A well-formed message must not log it
        // at all, which the count of 0 below checks.
        const std::string error
            = "Unexpected invalidatetiles request [" + std::string(c.message) + "].";
        EXPECT_EQ(c.malformed ? 1u : 0u, log.countLevel("ERR", error));
    }
}

// Invalidation concerns finished images. The record of a rendering still under way and the cached
// streams stay, even when the message covers the whole view.
TEST(TileCacheTest, InvalidationLeavesRenderingsAndStreams)
{
    std::unique_ptr<TileCache> cache = makeCache();
    const TileDesc tile = makeTile(0, 0, 0, 0, 1, 4);
    save(*cache, tile, "image");
    // Registered for the very tile that is cached, so the same descriptor must be gone as an image
    // and still known as a rendering.
    cache->registerTileBeingRendered(tile);
    cache->saveStream(TileCache::FONT, "Arial", "font", 4);

    cache->invalidateTiles("invalidatetiles: EMPTY", 0);

    EXPECT_FALSE(cache->findTile(tile));
    EXPECT_TRUE(cache->hasTileBeingRendered(tile));
    EXPECT_TRUE(cache->lookupCachedStream(TileCache::FONT, "Arial"));
}

TEST(TileCacheTest, CacheFileNamesReadBack)
{
    const TileDesc tile = makeTile(2, 1, 3840, 7680);
    // The order is view, part, pixel size, position and twip size. A change of this layout has to
    // be made in parseCacheFileName as well, since the cases below read the same text back.
    EXPECT_EQ("2_1_256x256.3840,7680.3840x3840.png", TileCache::cacheFileName(tile));

    struct Case
    {
        const char* name;
        bool read;
        int values[8]; ///< nviewid, part, width, height, tileposx, tileposy, tilewidth, height
    };
    // The extension is not checked: .png, .jpg and none at all read alike. A negative view id is
    // accepted. A wrong separator, a missing number and a number beyond the int range make the
    // reading fail.
    const Case cases[] = {
        { "2_1_256x256.3840,7680.3840x3840.png", true, { 2, 1, 256, 256, 3840, 7680, 3840, 3840 } },
        { "2_1_256x256.3840,7680.3840x3840", true, { 2, 1, 256, 256, 3840, 7680, 3840, 3840 } },
        { "-2_1_256x256.3840,7680.3840x3840.jpg", true,
          { -2, 1, 256, 256, 3840, 7680, 3840, 3840 } },
        { "2_1_256x256.3840,7680.3840.png", false, {} },
        { "2_1_256x256.3840;7680.3840x3840.png", false, {} },
        { "2_1_256x256.3840,7680.3840x", false, {} },
        { "2_1_256x256.3840,7680.3840x99999999999.png", false, {} },
        { "", false, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The view id is the last parameter of parseCacheFileName although it comes first in the
        // name. Passing v[0] at the end puts the values into the order of Case::values.
        int v[8] = { 0, 0, 0, 0, 0, 0, 0, 0 };
        EXPECT_EQ(c.read, TileCache::parseCacheFileName(c.name, v[1], v[2], v[3], v[4], v[5],
                                                        v[6], v[7], v[0]));
        // The outputs are compared only after a successful reading; what a failed one leaves in
        // them is not laid down.
        if (c.read)
        {
            EXPECT_EQ(std::vector<int>(c.values, c.values + 8), std::vector<int>(v, v + 8));
        }
    }
}

// With dontCache set, saves of tiles and streams are accepted and dropped, so callers need no case
// of their own: later lookups simply miss.
TEST(TileCacheTest, ADontCacheCacheKeepsNothing)
{
    std::unique_ptr<TileCache> cache = makeCache(true);
    const TileDesc tile = makeTile(0, 0, 0, 0);
    save(*cache, tile, "image");
    cache->saveTextStream(TileCache::CMD_VALUES, "values", ".uno:StyleApply");

    EXPECT_EQ(0u, cache->getTileCount());
    EXPECT_EQ(0u, cache->getCacheSize());
    EXPECT_FALSE(cache->lookupTile(tile));
    // A miss must leave the output argument as it was, so the text starts with a value that would
    // show an overwrite.
    std::string text = "before";
    EXPECT_FALSE(cache->getTextStream(TileCache::CMD_VALUES, ".uno:StyleApply", text));
    EXPECT_EQ("before", text);
}

namespace
{
/// Records the hook's calls and, when asked, answers every miss with its own image.
// Thread: the test's.
class LookupHooks : public UnitWSD
{
public:
    // The base class runs first, and an image is supplied only if the pointer is still empty and
    // answerMisses is set. A tile found in the cache is therefore never replaced by the hook.
    void lookupTile(int part, int width, int height, int tilePosX, int tilePosY, int tileWidth,
                    int tileHeight, std::shared_ptr<std::vector<char>>& tile) override
    {
        UnitWSD::lookupTile(part, width, height, tilePosX, tilePosY, tileWidth, tileHeight, tile);
        if (!tile && answerMisses)
            tile = std::make_shared<std::vector<char>>(3, 'h');
    }
    // Only part and x are recorded, which is enough to tell the lookups of the test apart.
    void onTileCacheHit(int part, int, int, int tilePosX, int, int, int) override
    {
        hits.emplace_back(part, tilePosX);
    }
    void onTileCacheMiss(int part, int, int, int tilePosX, int, int, int) override
    {
        misses.emplace_back(part, tilePosX);
    }

    bool answerMisses = false;
    std::vector<std::pair<int, int>> hits;
    std::vector<std::pair<int, int>> misses;
};

// Thread: the test's.
struct HooksInstalled
{
    // Global takes ownership of the hooks. The test may keep its raw pointer only as long as this
    // guard lives.
    explicit HooksInstalled(LookupHooks* hooks) { UnitBase::Global.reset(hooks); }
    // Removing the hooks, even when an assertion leaves the test early, keeps later tests from
    // running through them.
    ~HooksInstalled() { UnitBase::Global.reset(); }
};
} // namespace

TEST(TileCacheTest, LookupsPassTheTestHook)
{
    auto* hooks = new LookupHooks();
    HooksInstalled installed(hooks);
    std::unique_ptr<TileCache> cache = makeCache();
    save(*cache, makeTile(0, 1, 3840, 0), "image");

    EXPECT_TRUE(cache->lookupTile(makeTile(0, 1, 3840, 0)));
    EXPECT_FALSE(cache->lookupTile(makeTile(0, 2, 0, 0)));
    hooks->answerMisses = true;
    // Part 3 is in no cache, so the image can only come from the hook.
    const TileCache::Tile answered = cache->lookupTile(makeTile(0, 3, 0, 0));

    ASSERT_TRUE(answered);
    EXPECT_EQ(std::vector<char>(3, 'h'), *answered);
    EXPECT_EQ((std::vector<std::pair<int, int>>{ { 1, 3840 } }), hooks->hits);
    // The lookup of part 3 counts as a miss although the hook then supplied an image: hit or miss
    // tells what the cache held, not what the caller got.
    EXPECT_EQ((std::vector<std::pair<int, int>>{ { 2, 0 }, { 3, 0 } }), hooks->misses);
}

// clear() empties the tiles, their size and the streams in one call, yet a rendering already
// registered stays known afterwards.
TEST(TileCacheTest, ClearForgetsTilesAndStreamsButNotRenderings)
{
    std::unique_ptr<TileCache> cache = makeCache();
    const TileDesc tile = makeTile(0, 0, 0, 0, 1, 2);
    save(*cache, tile, "image");
    cache->registerTileBeingRendered(tile);
    cache->saveStream(TileCache::FONT, "Arial", "font", 4);

    LogCapture log;
    cache->clear();

    EXPECT_EQ(0u, cache->getTileCount());
    EXPECT_EQ(0u, cache->getCacheSize());
    EXPECT_FALSE(cache->lookupCachedStream(TileCache::FONT, "Arial"));
    EXPECT_TRUE(cache->hasTileBeingRendered(tile));
    EXPECT_EQ(1u, log.count("Completely cleared tile cache for: file:///tmp/doc.odt"));
}

// The constructor, clear() and the destructor each log the document's address. The value of the
// access token must appear in none of these lines, while the rest of the address stays readable.
TEST(TileCacheTest, LogLinesHideTheUrlsCredentials)
{
    LogCapture log;
    {
        // The cache lives in an inner block so that its destructor logs while the capture still
        // exists.
        TileCache cache("https://host/wopi/files/1?access_token=s3cr3t", someModifiedTime(),
                        false);
        cache.clear();
    }
    EXPECT_EQ(1u, log.count("TileCache ctor for uri [https://host/wopi/files/1?access_token="));
    EXPECT_EQ(1u, log.count("], modifiedTime=1700000000], dontCache=0"));
    EXPECT_EQ(1u, log.count("Completely cleared tile cache for: https://host/wopi/files/1?"));
    EXPECT_EQ(1u, log.count("~TileCache dtor for uri [https://host/wopi/files/1?"));
    // Searches the whole captured log, not only the three known lines, so a new log statement that
    // prints the address in full fails here too.
    EXPECT_EQ(0u, log.count("s3cr3t")) << log.all();
}

TEST(TileCacheTest, DumpListsTilesStreamsAndRenderings)
{
    std::unique_ptr<TileCache> cache = makeCache();
    // 1434 image bytes plus 56 give the 1490 of the summary line, while the line of the tile
    // itself shows the 1434.
    save(*cache, makeTile(0, 0, 0, 0, 12), std::string(1434, 'x'));
    // Saved in reverse order of name: the dump must list Afont first, so its order does not depend
    // on saving.
    cache->saveStream(TileCache::FONT, "Bfont", "12", 2);
    cache->saveStream(TileCache::FONT, "Afont", "1", 1);
    cache->saveTextStream(TileCache::CMD_VALUES, "values", ".uno:CharFontName");

    std::ostringstream os;
    cache->dumpState(os);

    // The stream caches are numbered by kind: the FONT entries appear under 0 and the CMD_VALUES
    // entry under 2. Their sizes are plain sums of the bytes, here 1 + 2 = 3, without the 56 that
    // a tile adds.
    const std::string expected
        = "  tile cache: num: 1 size: 1490 bytes\n"
          "      12\t  1434 bytes\t' nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
          "tilewidth=3840 tileheight=3840 oldwid=0 wid=12 ver=-1'\n"
          "  stream cache: 0 num: 2 size: 3 bytes\n"
          "    Afont\t     1 bytes\n"
          "    Bfont\t     2 bytes\n"
          "  stream cache: 1 num: 0 size: 0 bytes\n"
          "  stream cache: 2 num: 1 size: 6 bytes\n"
          "    .uno:CharFontName\t     6 bytes\n"
          "  tiles being rendered 0\n";
    EXPECT_EQ(expected, os.str());
}

namespace
{
// Joins before returning, so functions may capture locals by reference, and the calls follow one
// another instead of running at the same time.
void onThread(const std::function<void()>& fn)
{
    std::thread thread(fn);
    thread.join();
}
} // namespace

// The cache compares the calling thread with its owner in some of its methods. Depending on the
// build, a foreign call either aborts the process or logs one error and carries on, and the test
// covers whichever holds.
TEST(TileCacheTest, CallsFromAnotherThreadThanTheOwnerAreReported)
{
    const std::string report = "TileCache method invoked from foreign thread. Expected: 0x";
    std::unique_ptr<TileCache> cache = makeCache();

    {
        // Without an owner, and on the owner's thread, nobody is reported.
        LogCapture log;
        // Must come before setThreadOwner: it shows that a cache without an owner accepts a call
        // from any thread.
        onThread([&] { cache->invalidateTiles("invalidatetiles: EMPTY", 0); });
        cache->setThreadOwner(std::this_thread::get_id());
        cache->invalidateTiles("invalidatetiles: EMPTY", 0);
        cache->cancelTiles(nullptr);
        // Operations without the check stay quiet on any thread.
        onThread([&] {
            // This tile stays in the cache after the block, and the last check of the test relies
            // on it being there.
            save(*cache, makeTile(0, 0, 0, 0), "image");
            cache->lookupTile(makeTile(0, 0, 0, 0));
            cache->registerTileBeingRendered(makeTile(0, 0, 0, 0));
        });
        EXPECT_EQ(0u, log.count(report)) << log.all();
    }

    cache->setThreadOwner(std::this_thread::get_id());
    const auto foreignCall = [&] { onThread([&] { cache->invalidateTiles(0, 0, 0, 1, 1, 0); }); };
    if (ThreadChecker::AbortsOnForeignCall)
    {
        // The threadsafe style runs the death test in a freshly started process. That suits a
        // statement that starts a thread of its own, where a plain fork of a threaded process
        // would be fragile.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(foreignCall(), report + "[0-9a-f]+ but called from [0-9]+ \\([0-9]+\\)\\.");
        // EXPECT_DEATH makes the call in a child process. Going on to the direct call below would
        // abort the test program itself.
        return;
    }

    LogCapture log;
    foreignCall();
    EXPECT_EQ(1u, log.countLevel("ERR", report)) << log.all();
    // The foreign call is reported but still carried out: its area at the origin meets the tile
    // saved above, which leaves no tile.
    EXPECT_EQ(0u, cache->getTileCount());
}
