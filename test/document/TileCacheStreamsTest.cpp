// The tile cache's stream caches: texts read back less one newline, exact names, replacement,
// and that neither size limits nor invalidations reach them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../support/LogCapture.hpp"
#include "TileCacheTestSupport.hpp"

#include "TileCache.hpp"

using namespace tilecachetest;

namespace
{
// Thread: the test's.
class TileCacheStreamsTest : public ::testing::Test
{
protected:
    std::string bytesOf(TileCache::StreamType type, const std::string& name) const
    {
        const TileCache::Tile bytes = cache.lookupCachedStream(type, name);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }

    TileCache cache{ "file:///tmp/doc.odt", someModifiedTime(), false };
};
} // namespace

TEST_F(TileCacheStreamsTest, TextsReadBackWithoutOneFinalNewline)
{
    struct Case
    {
        std::string stored;
        std::string read;
    };
    // At most one newline is removed: two at the end leave one, and a text that is a lone newline
    // reads back empty. A newline in the middle stays.
    const Case cases[] = {
        { "commandvalues: {}", "commandvalues: {}" },
        { "commandvalues: {}\n", "commandvalues: {}" },
        { "commandvalues: {}\n\n", "commandvalues: {}\n" },
        { "first\nsecond", "first\nsecond" },
        { "\n", "" },
        { "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        cache.saveTextStream(TileCache::CMD_VALUES, c.stored, ".uno:StyleApply");
        // The earlier content shows that the output is overwritten, even by an empty text.
        std::string text = "before";
        EXPECT_TRUE(cache.getTextStream(TileCache::CMD_VALUES, ".uno:StyleApply", text));
        EXPECT_EQ(c.read, text);
        // The bytes are stored unchanged, so the newline is taken off when reading. Each pass
        // reuses the name and so replaces the entry of the one before.
        EXPECT_EQ(c.stored, bytesOf(TileCache::CMD_VALUES, ".uno:StyleApply"));
    }
}

TEST_F(TileCacheStreamsTest, AMissLeavesTheTextAndIsLogged)
{
    cache.saveTextStream(TileCache::CMD_VALUES, "values", ".uno:StyleApply");
    LogCapture log;
    std::string text = "before";

    // Two kinds of miss: an unknown name, then a known name looked up under another stream type.
    EXPECT_FALSE(cache.getTextStream(TileCache::CMD_VALUES, ".uno:CharFontName", text));
    EXPECT_FALSE(cache.getTextStream(TileCache::FONT, ".uno:StyleApply", text));

    EXPECT_EQ("before", text);
    EXPECT_EQ(1u, log.countLevel("INF", "Could not open .uno:CharFontName"));
}

TEST_F(TileCacheStreamsTest, EntriesAreFoundOnlyUnderTheirExactName)
{
    // The two pieces join into "DejaVu Sansabc" with no space between, so neither the bare font
    // name nor the spaced form may find it.
    cache.saveStream(TileCache::FONT, "DejaVu Sans" + std::string("abc"), "png1", 4);

    EXPECT_EQ("png1", bytesOf(TileCache::FONT, "DejaVu Sansabc"));
    EXPECT_EQ("<none>", bytesOf(TileCache::FONT, "DejaVu Sans"));
    EXPECT_EQ("<none>", bytesOf(TileCache::FONT, "DejaVu Sans abc"));
    EXPECT_EQ("<none>", bytesOf(TileCache::CMD_VALUES, "DejaVu Sansabc"));

    cache.saveStream(TileCache::FONT, "DejaVu Sansabc", "png22", 5);
    EXPECT_EQ("png22", bytesOf(TileCache::FONT, "DejaVu Sansabc"));

    cache.removeStream(TileCache::FONT, "DejaVu Sansabc");
    // Removing a name that was never stored must do no harm.
    cache.removeStream(TileCache::FONT, "absent");
    EXPECT_EQ("<none>", bytesOf(TileCache::FONT, "DejaVu Sansabc"));
}

TEST_F(TileCacheStreamsTest, StreamsAreNotCountedEvictedNorInvalidated)
{
    // The temporary string lives until the end of this call, so the cache has to copy the bytes
    // for the check at the end to succeed.
    cache.saveStream(TileCache::FONT, "Arial", std::string(4096, 'f').data(), 4096);
    cache.saveTextStream(TileCache::CMD_VALUES, "values", ".uno:CharFontName");
    save(cache, makeTile(0, 0, 0, 0, 1), "a");
    save(cache, makeTile(0, 0, 3840, 0, 2), "b");
    // Each one-byte tile counts as 57 bytes, which makes 114 for two. The 4096 font bytes and the
    // values text add nothing.
    EXPECT_EQ(2u * 57, cache.getCacheSize());

    // With the limit at zero, one more tile is saved and an invalidation follows, so both ways of
    // dropping tiles are tried before the streams are read again.
    cache.setMaxCacheSize(0);
    save(cache, makeTile(0, 0, 7680, 0, 3), "c");
    cache.invalidateTiles("invalidatetiles: EMPTY", 0);

    EXPECT_EQ(std::string(4096, 'f'), bytesOf(TileCache::FONT, "Arial"));
    EXPECT_EQ("values", bytesOf(TileCache::CMD_VALUES, ".uno:CharFontName"));
}

TEST_F(TileCacheStreamsTest, StoringLogsTheTextShortened)
{
    LogCapture log;
    // The text has two lines because the log should show the first one followed by "...", while
    // the size it reports is that of the whole text.
    const std::string text = "commandvalues: {\"commandName\":\".uno:StyleApply\"}\nsecond line";
    cache.saveTextStream(TileCache::CMD_VALUES, text, ".uno:StyleApply");
    std::string read;
    cache.getTextStream(TileCache::CMD_VALUES, ".uno:StyleApply", read);

    const std::string shortened = "'commandvalues: {\"commandName\":\".uno:StyleApply\"}...'";
    EXPECT_EQ(1u, log.countLevel("INF", "Saving " + shortened + " to .uno:StyleApply of size "
                                            + std::to_string(text.size()) + " bytes"));
    // Reading logs the same shortened form, so the second line appears in neither message.
    EXPECT_EQ(1u, log.countLevel("INF", "Read " + shortened + " from .uno:StyleApply"));
}
