/*
 * Checks how single tiles and batches of tiles are read from text, validated, compared, hashed and
 * written back. Most parsing tests go through parseResult or parseBatchResult, which turn both
 * outcomes into one string: the text that serialize writes, or the message of the
 * BadArgumentException. Expected texts are derived from the constants Base, BaseText and Batch, so
 * a change to the written format has to be made there and in batchText. The remaining tests build
 * tiles directly and cover what equality, the cache key and the wire text each take into account.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Exceptions.hpp"
#include "TileDesc.hpp"

namespace
{
// The eight words a single tile is described with here, without the optional ones. Many rows
// append words to it or swap one value, so it has to stay valid by itself.
const std::string Base = "tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                         "tilewidth=3840 tileheight=3840";
/// Base as serialize writes it back with the prefix "tile".
const std::string BaseText = "tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                             "tilewidth=3840 tileheight=3840 oldwid=0 wid=0 ver=-1";
const std::string Invalid = "Invalid tile descriptor.";

/// What parsing gives: the text serialize writes back, or the refusal.
std::string parseResult(const std::string& line)
{
    try
    {
        // Going through serialize means a row also checks the fields it does not mention, such as
        // defaults that must stay untouched.
        return TileDesc::parse(line).serialize("tile");
    }
    catch (const BadArgumentException& exc)
    {
        return exc.what();
    }
}

std::string parseBatchResult(const std::string& line)
{
    try
    {
        return TileCombined::parse(line).serialize("tilecombine");
    }
    catch (const BadArgumentException& exc)
    {
        return exc.what();
    }
}

/// Base with one key's value replaced (or added when Base has no such key).
std::string withValue(const std::string& key, const std::string& value)
{
    // The leading space keeps a key from matching inside a longer one: "width=" also occurs in
    // "tilewidth=", but " width=" does not.
    const std::string needle = ' ' + key + '=';
    const std::size_t pos = Base.find(needle);
    if (pos == std::string::npos)
        return Base + needle + value;
    // The search starts one past pos to skip the needle's own space. For width the end is the
    // space before height. For tileheight, the last word, there is no such space and nothing is
    // appended after the value.
    const std::size_t end = Base.find(' ', pos + 1);
    return Base.substr(0, pos) + needle + value
           + (end == std::string::npos ? std::string() : Base.substr(end));
}

/// BaseText with one key's value replaced, for the expected texts.
std::string textWith(const std::string& key, const std::string& value)
{
    // The key has to be present in BaseText, as this helper has no branch for adding one. Optional
    // words such as id or imgsize are therefore appended by hand in the rows.
    const std::string needle = ' ' + key + '=';
    const std::size_t pos = BaseText.find(needle);
    const std::size_t end = BaseText.find(' ', pos + 1);
    return BaseText.substr(0, pos) + needle + value
           + (end == std::string::npos ? std::string() : BaseText.substr(end));
}

// A plain tile where only view, part and position matter: 256 by 256 pixels, covering 3840 by
// 3840, with no version, no image size, no id and no broadcast.
TileDesc tile(int view, int part, int x, int y)
{
    return TileDesc(view, part, 256, 256, x, y, 3840, 3840, -1, 0, -1, false);
}
} // namespace

TEST(TileDescTest, ParseDefaultsAndWritesBack)
{
    const TileDesc desc = TileDesc::parse(Base);
    // Version and id use -1 for "not given", while image size and wire ids use 0. The written text
    // below shows ver and the wire ids even then.
    EXPECT_EQ(-1, desc.getVersion());
    EXPECT_EQ(0, desc.getImgSize());
    EXPECT_EQ(-1, desc.getId());
    EXPECT_FALSE(desc.getBroadcast());
    EXPECT_EQ(0u, desc.getOldWireId());
    EXPECT_EQ(0u, desc.getWireId());
    EXPECT_EQ(BaseText, desc.serialize("tile"));
}

TEST(TileDescTest, Parse)
{
    const struct
    {
        // A repeated number word takes its last value, so part=3 part=5 gives 5, while for
        // broadcast the first one counts. Unknown words are skipped even when their number is far
        // too large, as with xyz.
        std::string line;
        // Text that is no number does not refuse the tile: part=abc is written back as 0 and
        // ver=abc as -1. A number that is out of range does. Cutting width=4294967552 to 32 bits
        // would leave 256, a perfectly valid width, so the check has to come before the value is
        // narrowed.
        std::string expected;
    } cases[] = {
        { Base + " foo=bar", BaseText },
        { "tile nviewid=0 part=0 height=256 tileposx=0 tileposy=0 tilewidth=3840 tileheight=3840",
          Invalid },
        { withValue("part", "abc"), BaseText },
        { Base + " part=3 part=5", textWith("part", "5") },
        // The first broadcast word decides; only "yes" sets it.
        { Base + " broadcast=yes broadcast=no", BaseText + " broadcast=yes" },
        { Base + " broadcast=no broadcast=yes", BaseText },
        { Base + " broadcast=true", BaseText },
        { Base + " broadcast=", BaseText },
        { Base + " ver=12x", textWith("ver", "12") },
        { Base + " ver=abc", BaseText },
        { Base + " ver=2147483647", textWith("ver", "2147483647") },
        { Base + " ver=-2147483648", textWith("ver", "-2147483648") },
        { Base + " id=0", BaseText + " id=0" },
        { Base + " id=-1", BaseText },
        { Base + " imgsize=0", BaseText },
        { Base + " imgsize=1434", BaseText + " imgsize=1434" },
        { Base + " id=3 imgsize=9 broadcast=yes", BaseText + " id=3 imgsize=9 broadcast=yes" },
        { Base + " oldwid=4294967295 wid=7",
          "tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
          "tileheight=3840 oldwid=4294967295 wid=7 ver=-1" },
        // A wire id without digits resets it; a bare "wid=" is no wire id word at all.
        { Base + " wid=5 wid=abc", BaseText },
        { Base + " wid=5 wid=", textWith("wid", "5") },
        { Base + " nviewid=2", textWith("nviewid", "2") },
        { Base + " xyz=99999999999999999999", BaseText },
        { withValue("width", "4096"), textWith("width", "4096") },
        { "tile", Invalid },
        { "", Invalid },
        // Each rule of a valid tile.
        { withValue("nviewid", "-1"), Invalid },
        { withValue("part", "-1"), Invalid },
        { withValue("width", "0"), Invalid },
        { withValue("height", "0"), Invalid },
        { withValue("tilewidth", "0"), Invalid },
        { withValue("tileheight", "0"), Invalid },
        { withValue("tileposx", "-1"), Invalid },
        { withValue("tileposy", "-1"), Invalid },
        { Base + " imgsize=-1", Invalid },
        // No image larger than a kit should render on request.
        { withValue("width", "4097"), Invalid },
        { withValue("height", "4097"), Invalid },
        // A number outside 32 bits is refused, never cut to its low bits (which read 0 here).
        { withValue("tileposx", "4294967296"), Invalid },
        { withValue("tileposy", "2147483648"), Invalid },
        { withValue("part", "-2147483649"), Invalid },
        { withValue("width", "4294967552"), Invalid },
        { Base + " ver=4294967295", Invalid },
        { Base + " ver=99999999999999999999", Invalid },
        { Base + " imgsize=4294967296", Invalid },
        { Base + " id=4294967296", Invalid },
        { Base + " wid=4294967296", Invalid },
        { Base + " oldwid=-1", Invalid },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.expected, parseResult(c.line));
    }
}

TEST(TileDescTest, SerializeWritesEveryFieldInOrder)
{
    // The arguments after the tile size are version, image size, id and broadcast. The image size
    // is written because it is not 0; the id of -1 and the false broadcast leave no word behind.
    TileDesc desc(0, 0, 256, 256, 0, 3840, 3840, 3840, 12, 1434, -1, false);
    desc.setWireId(7);
    EXPECT_EQ("tile: nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=3840 "
              "tilewidth=3840 tileheight=3840 oldwid=0 wid=7 ver=12 imgsize=1434",
              desc.serialize("tile:"));

    // An id of 0 is a real id and must be written, unlike -1. The image size of 0 is left out.
    TileDesc preview(3, 2, 128, 64, 7680, 0, 1920, 960, -1, 0, 0, true);
    // The largest 32-bit value shows that wire ids are written as unsigned numbers; a signed one
    // would read -1.
    preview.setOldWireId(4294967295u);
    EXPECT_EQ(" nviewid=3 part=2 width=128 height=64 tileposx=7680 tileposy=0 tilewidth=1920 "
              "tileheight=960 oldwid=4294967295 wid=0 ver=-1 id=0 broadcast=yes\nPNG",
              preview.serialize("", "\nPNG"));
}

TEST(TileDescTest, WrittenTextParsesToTheSameTile)
{
    TileDesc desc(3, 2, 128, 64, 7680, 1920, 1920, 960, 41, 77, 5, true);
    desc.setOldWireId(4000000000u);
    desc.setWireId(12);
    // The suffix starts with a newline, and parsing must stop there, so bytes that follow the
    // first line do not disturb the tile.
    const TileDesc back = TileDesc::parse(desc.serialize("tile:", "\nbytes"));
    // Comparing the texts is the stricter check, as they contain the version, image size and wire
    // ids that operator== ignores.
    EXPECT_EQ(desc.serialize(), back.serialize());
    EXPECT_TRUE(desc == back);
}

TEST(TileDescTest, IdAndDebugName)
{
    const TileDesc desc(2, 1, 256, 256, 3840, 7680, 3840, 3840, 5, 0, -1, false);
    // The order is part, x, y, tile width, tile height and view last. The pixel size is not in it,
    // so tiles that differ only in width or height share this id.
    EXPECT_EQ("1:3840:7680:3840:3840:2", desc.generateID());
    // Here the view comes first, then part, x and y.
    EXPECT_EQ("(2,1,3840,7680)", desc.debugName());
}

TEST(TileDescTest, ConstructorRefusesWhatNamesNoTile)
{
    // Version and id have no lower limit, so -7 and -9 are accepted. The next line shows that 4096
    // itself is still allowed and the cap starts at 4097.
    EXPECT_NO_THROW(TileDesc(0, 0, 1, 1, 0, 0, 1, 1, -7, 0, -9, false));
    EXPECT_NO_THROW(TileDesc(0, 0, 4096, 4096, 0, 0, 1, 1, -1, 0, -1, false));
    const struct
    {
        const char* what;
        int values[9]; // nviewid, part, width, height, x, y, tilewidth, tileheight, imgsize
    } cases[] = {
        { "nviewid", { -1, 0, 256, 256, 0, 0, 3840, 3840, 0 } },
        { "part", { 0, -1, 256, 256, 0, 0, 3840, 3840, 0 } },
        { "width", { 0, 0, 0, 256, 0, 0, 3840, 3840, 0 } },
        { "height", { 0, 0, 256, 0, 0, 0, 3840, 3840, 0 } },
        { "tileposx", { 0, 0, 256, 256, -1, 0, 3840, 3840, 0 } },
        { "tileposy", { 0, 0, 256, 256, 0, -1, 3840, 3840, 0 } },
        { "tilewidth", { 0, 0, 256, 256, 0, 0, 0, 3840, 0 } },
        { "tileheight", { 0, 0, 256, 256, 0, 0, 3840, 0, 0 } },
        { "imgsize", { 0, 0, 256, 256, 0, 0, 3840, 3840, -1 } },
        { "width above the cap", { 0, 0, 4097, 256, 0, 0, 3840, 3840, 0 } },
        { "height above the cap", { 0, 0, 256, 4097, 0, 0, 3840, 3840, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int* v = c.values;
        try
        {
            // The image size is the last element of the table but the tenth argument, since the
            // version comes before it. Version, id and broadcast are fixed, because no value of
            // theirs is under test.
            TileDesc(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], -1, v[8], -1, false);
            // Reached only when the constructor did not throw. It records the failure and lets the
            // loop go on with the remaining rows.
            ADD_FAILURE() << "accepted";
        }
        catch (const BadArgumentException& exc)
        {
            EXPECT_EQ(Invalid, exc.what());
        }
    }
}

TEST(TileDescTest, EqualityAndCacheKey)
{
    const TileDesc base(1, 2, 256, 256, 3840, 7680, 3840, 3840, 5, 100, -1, false);
    const struct
    {
        const char* what;
        TileDesc other;
        // What operator== must give. Version and image size do not count for it, while id and
        // broadcast do.
        bool equal;
        // What the cache comparison must give. It ignores id and broadcast as well, so in this
        // table equal tiles have the same key, but tiles with the same key need not be equal.
        bool sameKey;
    } cases[] = {
        { "ver", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 3840, 6, 100, -1, false), true, true },
        { "imgsize", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 3840, 5, 0, -1, false), true,
          true },
        // A preview of the same area is the same cache entry, but not the same message.
        { "id", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 3840, 5, 100, 0, false), false, true },
        { "broadcast", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 3840, 5, 100, -1, true), false,
          true },
        { "nviewid", TileDesc(0, 2, 256, 256, 3840, 7680, 3840, 3840, 5, 100, -1, false), false,
          false },
        { "part", TileDesc(1, 3, 256, 256, 3840, 7680, 3840, 3840, 5, 100, -1, false), false,
          false },
        { "width", TileDesc(1, 2, 512, 256, 3840, 7680, 3840, 3840, 5, 100, -1, false), false,
          false },
        { "height", TileDesc(1, 2, 256, 512, 3840, 7680, 3840, 3840, 5, 100, -1, false), false,
          false },
        { "tileposx", TileDesc(1, 2, 256, 256, 0, 7680, 3840, 3840, 5, 100, -1, false), false,
          false },
        { "tileposy", TileDesc(1, 2, 256, 256, 3840, 0, 3840, 3840, 5, 100, -1, false), false,
          false },
        { "tilewidth", TileDesc(1, 2, 256, 256, 3840, 7680, 1920, 3840, 5, 100, -1, false), false,
          false },
        { "tileheight", TileDesc(1, 2, 256, 256, 3840, 7680, 3840, 1920, 5, 100, -1, false), false,
          false },
    };

    const TileDescCacheCompareEq sameKey;
    const TileDescCacheHasher hash;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.equal, base == c.other);
        EXPECT_EQ(!c.equal, base != c.other);
        EXPECT_EQ(c.sameKey, sameKey(base, c.other));
        // Only this direction is required of a hash: the same key must give the same value. Tiles
        // with different keys may collide, so nothing is checked for them.
        if (c.sameKey)
        {
            EXPECT_EQ(hash(base), hash(c.other));
        }
    }

    // Wire ids take part in neither comparison. They are set through setters, which is why this
    // case is not a row of the table.
    TileDesc wired = base;
    wired.setOldWireId(3);
    wired.setWireId(4);
    EXPECT_TRUE(base == wired);
    EXPECT_TRUE(sameKey(base, wired));
}

TEST(TileDescTest, CacheHashFoldsTheKeyFieldsByThirtyThree)
{
    const TileDescCacheHasher hash;
    // The fold takes part, width, height, x, y, tile width, tile height and view in that order,
    // multiplying by 33 before each addition. Part 1 thus adds 33 to the seventh power,
    // 42618442977, and view 2 adds just 2. The expected values exceed 32 bits, so they hold where
    // std::size_t has 64 bits.
    EXPECT_EQ(388087144931u,
              hash(TileDesc(2, 1, 256, 256, 3840, 7680, 3840, 3840, 5, 0, -1, false)));
    EXPECT_EQ(340638769152u, hash(TileDesc(0, 0, 256, 256, 0, 0, 3840, 3840, -1, 0, -1, false)));

    std::unordered_map<TileDesc, int, TileDescCacheHasher, TileDescCacheCompareEq> cache;
    cache[tile(0, 0, 0, 0)] = 1;
    // Differs from the first key only in version, image size, id and broadcast, so it finds that
    // entry and replaces its value 1 with 2. The map keeps the key that was inserted first.
    cache[TileDesc(0, 0, 256, 256, 0, 0, 3840, 3840, 9, 10, 2, true)] = 2;
    // Another view is another key, which makes this the second entry.
    cache[tile(1, 0, 0, 0)] = 3;
    EXPECT_EQ(2u, cache.size());
    EXPECT_EQ(2, cache[tile(0, 0, 0, 0)]);
}

namespace
{
// The values all tiles of a batch share, without the position lists. Used alone it describes a
// batch of no tiles.
const std::string Batch = "tilecombine part=0 width=256 height=256 tilewidth=3840 tileheight=3840";
const std::string Unequal
    = "Invalid tilecombine descriptor. Unequal number of tiles in parameters.";
const std::string InvalidBatch = "Invalid tilecombine descriptor.";

/// The text a batch of the Batch sizes writes, from its lists.
std::string batchText(const std::string& x, const std::string& y, const std::string& sizes,
                      const std::string& vers, const std::string& oldIds, const std::string& ids,
                      const std::string& view = "0")
{
    // The order differs from that of a single tile: imgsize stands before tilewidth, and ver comes
    // before the wire ids. The lists are passed as ready comma-separated text, one item per tile.
    return "tilecombine nviewid=" + view + " part=0 width=256 height=256 tileposx=" + x
           + " tileposy=" + y + " imgsize=" + sizes + " tilewidth=3840 tileheight=3840 ver="
           + vers + " oldwid=" + oldIds + " wid=" + ids;
}
} // namespace

TEST(TileCombinedTest, Parse)
{
    // Two tiles side by side. The positions set the number of tiles, and a further list that is
    // given must have the same number of items.
    const std::string two = Batch + " tileposx=0,3840 tileposy=0,0";
    // Lists that are absent are filled in per tile: image size 0, version -1 and wire ids 0. A
    // list that is present but has no items, such as "imgsize=,", is not treated as absent and
    // counts as unequal.
    const struct
    {
        std::string line;
        // The text shows which check refused the line. Shared values such as width fail with the
        // batch message, a bad list item mostly names its list, and a negative position fails with
        // the single tile's message. Version is more lenient: "abc" becomes 0 there, while a
        // number out of range is still refused.
        std::string expected;
    } cases[] = {
        { Batch + " tileposx=0,3840 tileposy=0", Unequal },
        { two, batchText("0,3840", "0,0", "0,0", "-1,-1", "0,0", "0,0") },
        { two + " ver=5,abc", batchText("0,3840", "0,0", "0,0", "5,0", "0,0", "0,0") },
        { two + " ver=5", Unequal },
        { two + " imgsize=,", Unequal },
        { two + " oldwid=1", Unequal },
        { two + " wid=1,2,3", Unequal },
        { two + " imgsize=10,20 oldwid=1,2 wid=3,4294967295 nviewid=4",
          batchText("0,3840", "0,0", "10,20", "-1,-1", "1,2", "3,4294967295", "4") },
        // Empty items are dropped, and a later list replaces an earlier one.
        { Batch + " tileposx=0,,3840 tileposy=0,0", batchText("0,3840", "0,0", "0,0", "-1,-1",
                                                               "0,0", "0,0") },
        { Batch + " tileposx=9 tileposx=0 tileposy=7", batchText("0", "7", "0", "-1", "0", "0") },
        // A batch without tiles is valid.
        { Batch, batchText("", "", "", "", "", "") },
        { "tilecombine part=0 width=256 height=256 tileheight=3840 tileposx=0 tileposy=0",
          InvalidBatch },
        { Batch + " part=-1", InvalidBatch },
        { Batch + " width=0", InvalidBatch },
        { Batch + " height=0", InvalidBatch },
        { Batch + " width=4097", InvalidBatch },
        { Batch + " height=4097", InvalidBatch },
        { Batch + " part=4294967296", InvalidBatch },
        { Batch + " tilewidth=4294967296", InvalidBatch },
        // The view is checked with each tile.
        { two + " nviewid=-1", Invalid },
        { Batch + " nviewid=-1", batchText("", "", "", "", "", "", "-1") },
        { Batch + " tileposx=-256,0 tileposy=0,0", Invalid },
        { two + " imgsize=-1,0", Invalid },
        { Batch + " tileposx=0,abc tileposy=0,0", "Invalid 'tileposx' in tilecombine descriptor." },
        { Batch + " tileposx=0,0 tileposy=x,0", "Invalid 'tileposy' in tilecombine descriptor." },
        { two + " imgsize=1,x", "Invalid 'imgsize' in tilecombine descriptor." },
        { two + " ver=5,99999999999999999999", "Invalid 'ver' in tilecombine descriptor." },
        { two + " oldwid=0,x", InvalidBatch },
        { two + " wid=x,0", InvalidBatch },
        // Numbers outside their 32 bits are refused, not cut to their low bits.
        { Batch + " tileposx=0,4294967296 tileposy=0,0",
          "Invalid 'tileposx' in tilecombine descriptor." },
        { Batch + " tileposx=0,0 tileposy=0,2147483648",
          "Invalid 'tileposy' in tilecombine descriptor." },
        { two + " imgsize=0,4294967296", "Invalid 'imgsize' in tilecombine descriptor." },
        { two + " ver=5,4294967297", "Invalid 'ver' in tilecombine descriptor." },
        { two + " wid=0,4294967296", InvalidBatch },
        { two + " oldwid=-1,0", InvalidBatch },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.expected, parseBatchResult(c.line));
    }
}

TEST(TileCombinedTest, TilesCarryTheBatchValues)
{
    const TileCombined batch = TileCombined::parse(
        "tilecombine nviewid=2 part=1 width=128 height=64 tileposx=0,1920 tileposy=960,0 "
        "tilewidth=1920 tileheight=960 ver=5,6 imgsize=10,11 oldwid=7,8 wid=9,10");
    // Has to be an ASSERT, because the next line indexes the second tile and must not run on a
    // shorter list.
    ASSERT_EQ(2u, batch.getTiles().size());
    // The second tile is the telling one: its position, version, image size and wire ids all
    // differ from the first tile's, so reading the wrong list item would show.
    const TileDesc& second = batch.getTiles()[1];
    EXPECT_EQ(2, second.getNormalizedViewId());
    EXPECT_EQ(1, second.getPart());
    EXPECT_EQ(128, second.getWidth());
    EXPECT_EQ(64, second.getHeight());
    EXPECT_EQ(1920, second.getTilePosX());
    EXPECT_EQ(0, second.getTilePosY());
    EXPECT_EQ(1920, second.getTileWidth());
    EXPECT_EQ(960, second.getTileHeight());
    EXPECT_EQ(6, second.getVersion());
    EXPECT_EQ(11, second.getImgSize());
    EXPECT_EQ(8u, second.getOldWireId());
    EXPECT_EQ(10u, second.getWireId());
    EXPECT_EQ(-1, second.getId());
    EXPECT_FALSE(second.getBroadcast());
}

TEST(TileCombinedTest, SerializeWritesTheGivenTiles)
{
    // The constructor takes the lists as text, as they stand in a message, and splits them into
    // tiles.
    const TileCombined batch(0, 0, 256, 256, "0,3840", "0,0", 3840, 3840, "5,5", "", "", "");
    EXPECT_EQ("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
              "imgsize=0,0 tilewidth=3840 tileheight=3840 ver=5,5 oldwid=0,0 wid=0,0",
              batch.serialize("tilecombine"));

    // Writes a chosen part of the batch: the shared values still come from the batch, but the
    // lists have one item for each tile passed in. The suffix follows directly after the last
    // word.
    const std::vector<TileDesc> one{ batch.getTiles()[1] };
    EXPECT_EQ("tilecombine: nviewid=0 part=0 width=256 height=256 tileposx=3840 tileposy=0 "
              "imgsize=0 tilewidth=3840 tileheight=3840 ver=5 oldwid=0 wid=0\n",
              batch.serialize("tilecombine:", "\n", one));
}

TEST(TileCombinedTest, CreateTakesTheFirstTilesValuesAndDropsSizesAndPreviewIds)
{
    // Image size, id and broadcast are set to values that differ from their defaults, so the loop
    // below can tell that they were really dropped. Both tiles share view, part and sizes, since a
    // batch has room for just one of each.
    TileDesc first(1, 2, 256, 256, 0, 3840, 3840, 3840, 7, 1434, 4, true);
    first.setOldWireId(11);
    first.setWireId(12);
    TileDesc second(1, 2, 256, 256, 3840, 3840, 3840, 3840, 8, 999, 5, false);
    second.setWireId(13);

    const TileCombined batch = TileCombined::create({ first, second });
    ASSERT_EQ(2u, batch.getTiles().size());
    for (const TileDesc& t : batch.getTiles())
    {
        EXPECT_EQ(0, t.getImgSize());
        EXPECT_EQ(-1, t.getId());
        EXPECT_FALSE(t.getBroadcast());
    }
    // Versions and wire ids are kept for each tile. The second tile's old wire id was not set and
    // is written as 0.
    EXPECT_EQ("tilecombine nviewid=1 part=2 width=256 height=256 tileposx=0,3840 "
              "tileposy=3840,3840 imgsize=0,0 tilewidth=3840 tileheight=3840 ver=7,8 "
              "oldwid=11,0 wid=12,13",
              batch.serialize("tilecombine"));
}

TEST(TileCombinedTest, CreateRefusesAnEmptyList)
{
    try
    {
        // Parsing accepts a batch without tiles, but create does not: with an empty list there is
        // no first tile to take the shared values from.
        TileCombined::create({});
        ADD_FAILURE() << "a batch was made of no tiles";
    }
    catch (const BadArgumentException& exc)
    {
        EXPECT_EQ(std::string("Invalid tilecombine descriptor. No tiles."), exc.what());
    }
}

TEST(TileCombinedTest, WrittenTextParsesToTheSameBatch)
{
    // Includes the edge values -1 as a version and 4294967295 as an old wire id, which must
    // survive being written and read again.
    const TileCombined batch = TileCombined::parse(
        "tilecombine nviewid=2 part=1 width=128 height=64 tileposx=0,1920,3840 tileposy=0,0,960 "
        "tilewidth=1920 tileheight=960 ver=5,-1,7 imgsize=1,2,3 oldwid=0,4294967295,3 wid=4,5,6");
    const std::string text = batch.serialize("tilecombine");
    // Batches are compared through their text, which contains the shared values and all the lists.
    EXPECT_EQ(text, TileCombined::parse(text).serialize("tilecombine"));
}
