/*
 * Checks the in-memory file cache: directory trees are read into a map, and lookups return a
 * file's raw or gzip-compressed bytes by key. Tests write files to a temporary directory, load it
 * with readDirToHash and then look at the entries. The map is static and shared by all tests, so
 * the fixture empties it around each one. The last test covers the step from a request path to a
 * key and needs no files.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "FileServer.hpp"
#include "../support/Gunzip.hpp"
#include "../support/TempDir.hpp"

namespace
{
class FileCacheTest : public ::testing::Test
{
protected:
    // Cleared before the test as well as after it, so entries left by code outside this fixture
    // cannot upset the counts.
    void SetUp() override { FileServerRequestHandler::FileHash.clear(); }
    void TearDown() override { FileServerRequestHandler::FileHash.clear(); }

    TempDir dir;
};

/// Bytes that compress a little but not to nothing: every byte value, zero bytes included.
std::string mixedBytes(std::size_t size)
{
    // The unsigned state wraps modulo 2^32, so every run gives the same bytes. The mask keeps
    // values between 0 and 63, and every seventh byte from index 0 on is zero.
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i)
    {
        state = state * 1103515245 + 12345;
        bytes[i] = static_cast<char>(i % 7 == 0 ? 0 : (state >> 16) & 0x3f);
    }
    return bytes;
}
} // namespace

TEST_F(FileCacheTest, ReadsTreesRawAndCompressedSkippingHiddenNames)
{
    dir.write("www/vistrel/dist/vistrel.html", "<html>page</html>");
    dir.write("www/vistrel/dist/images/a.svg", "<svg/>");
    dir.write("www/vistrel/dist/empty.txt", "");
    dir.write("www/vistrel/dist/.hidden", "no");
    dir.write("www/vistrel/dist/.git/config", "no");

    FileServerRequestHandler::readDirToHash(dir / "www", "/vistrel/dist", "");

    // The page, the image and the empty file. The count matters because a lookup returns an empty
    // string both for an empty file and for a missing key, so the lookups alone could not show
    // that the empty file was stored.
    EXPECT_EQ(3u, FileServerRequestHandler::FileHash.size());
    EXPECT_EQ("<html>page</html>",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/vistrel.html"));
    EXPECT_EQ("<svg/>",
              gunzip(FileServerRequestHandler::getCompressedFile("/vistrel/dist/images/a.svg"))
                  .value_or("<not a complete gzip stream>"));
    EXPECT_EQ("", FileServerRequestHandler::getCompressedFile("/vistrel/dist/empty.txt"));
    EXPECT_EQ("", FileServerRequestHandler::getUncompressedFile("/vistrel/dist/.hidden"));
    EXPECT_EQ("", FileServerRequestHandler::getUncompressedFile("/vistrel/dist/.git/config"));

    // The first entry of a key stays.
    dir.write("welcome/vistrel.html", "other");
    // The last argument is put in front of the key, so this file also becomes
    // "/vistrel/dist/vistrel.html" and collides with the page loaded above.
    FileServerRequestHandler::readDirToHash(dir / "welcome", "", "/vistrel/dist");
    EXPECT_EQ("<html>page</html>",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/vistrel.html"));
}

TEST_F(FileCacheTest, GzipCopyGivesBackEveryFileExactly)
{
    // Sizes run from a single byte to 300 KiB, with data that shrinks to almost nothing and data
    // that barely repeats, so that output of very different lengths is covered.
    const std::pair<const char*, std::string> files[] = {
        { "one.txt", "x" },
        { "zeros.bin", std::string(70000, '\0') },
        { "script.js", std::string(100 * 1024, 'a') + "function f() { return 1; }\n" },
        { "mixed.bin", mixedBytes(300 * 1024) },
    };
    for (const auto& [name, content] : files)
        dir.write(std::string("www/vistrel/dist/") + name, content);
    FileServerRequestHandler::readDirToHash(dir / "www", "/vistrel/dist", "");

    for (const auto& [name, content] : files)
    {
        const std::string key = std::string("/vistrel/dist/") + name;
        EXPECT_EQ(content, FileServerRequestHandler::getUncompressedFile(key)) << name;
        // A gzip stream has a header of at least 10 bytes and a trailer of 8, hence the minimum of
        // 18 below.
        const std::string& compressed = FileServerRequestHandler::getCompressedFile(key);
        // One gzip stream: magic bytes, and nothing after its end.
        ASSERT_GE(compressed.size(), 18u) << name;
        EXPECT_EQ("\x1f\x8b", compressed.substr(0, 2)) << name;
        EXPECT_EQ(content, gunzip(compressed).value_or("<not one complete gzip stream>")) << name;
    }
}

TEST_F(FileCacheTest, WelcomePagesAreKeyedBelowTheirPrefixAtEveryDepth)
{
    dir.write("www/vistrel/dist/images/x.png", "png");
    dir.write("www/vistrel/dist/welcome/welcome.html", "from the distribution");
    dir.write("pages/welcome.html", "from the welcome pages");
    dir.write("pages/sub/page.html", "deeper");
    dir.write("pages/.draft.html", "hidden");

    FileServerRequestHandler::readDirToHash(dir / "www", "/vistrel/dist", "");
    FileServerRequestHandler::readDirToHash(dir / "pages", "", "/vistrel/dist/welcome");

    EXPECT_EQ("png", FileServerRequestHandler::getUncompressedFile("/vistrel/dist/images/x.png"));
    EXPECT_EQ("deeper",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/welcome/sub/page.html"));
    EXPECT_EQ("from the distribution",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/welcome/welcome.html"));
    // The image, the shared welcome page and the deeper page. The second welcome.html met an
    // existing key, and the draft is hidden.
    EXPECT_EQ(3u, FileServerRequestHandler::FileHash.size());
}

TEST_F(FileCacheTest, LookupsNeverAddEntries)
{
    dir.write("www/vistrel/dist/a.js", "a");
    FileServerRequestHandler::readDirToHash(dir / "www", "/vistrel/dist", "");
    // The second round would meet anything the first had inserted, and the count afterwards shows
    // that a miss leaves the map as it was.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ("", FileServerRequestHandler::getUncompressedFile("/vistrel/dist/missing.js"));
        EXPECT_EQ("", FileServerRequestHandler::getCompressedFile("/vistrel/dist/missing.js"));
    }
    EXPECT_EQ(1u, FileServerRequestHandler::FileHash.size());
}

TEST_F(FileCacheTest, MissingDirectoryAddsNothing)
{
    FileServerRequestHandler::readDirToHash("/nonexistent-sorvane-dir", "/vistrel/dist", "");
    EXPECT_TRUE(FileServerRequestHandler::FileHash.empty());
}

// The first "/<lower-case hex>/" segment names the version; under "/vistrel" it reads as "dist"
// wherever it appears, and a first one elsewhere leaves the path alone.
TEST(FileServerKeyTest, TheFirstVersionSegmentReadsAsDist)
{
    // In "/a/vistrel/123/x.js" the first hex segment is "a", so "a" is taken as the version;
    // "/vistrel/a/" does not occur and nothing changes. In "/vistrel/12G/34/x.js" it is "34" for
    // the same reason. With version "abc", a later "/vistrel/abc/" is replaced too, but
    // "/vistrel/def/" stays. Upper-case digits, an empty segment or a missing closing slash do not
    // make a version.
    const struct
    {
        const char* path;
        const char* key;
    } cases[] = {
        { "/vistrel/0abc12/bundle.js", "/vistrel/dist/bundle.js" },
        { "/vistrel/abc/", "/vistrel/dist/" },
        { "/vistrel/abc/x/vistrel/abc/y.js", "/vistrel/dist/x/vistrel/dist/y.js" },
        { "/vistrel/abc/x/vistrel/def/y.js", "/vistrel/dist/x/vistrel/def/y.js" },
        { "/vistrel/dist/bundle.js", "/vistrel/dist/bundle.js" },
        { "/a/vistrel/123/x.js", "/a/vistrel/123/x.js" },
        { "/vistrel/12G/34/x.js", "/vistrel/12G/34/x.js" },
        { "/vistrel/ABC/x.js", "/vistrel/ABC/x.js" },
        { "/vistrel/abc", "/vistrel/abc" },
        { "/vistrel//x.js", "/vistrel//x.js" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, FileServerRequestHandler::keyOfPath(c.path)) << c.path;
}
