/*
 * Loads small directory trees into FileServerRequestHandler's static FileHash with readDirToHash
 * and reads the entries back, both raw and gzip-compressed. The gunzip helper unpacks the
 * compressed form so that it can be compared with the file's text. FileHash outlives a test, so
 * each test clears it before loading.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "FileServer.hpp"
#include "../support/TempDir.hpp"

namespace
{
std::string gunzip(const std::string& compressed)
{
    z_stream zs{};
    // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer
    // instead of its own format.
    inflateInit2(&zs, 15 + 16);
    // Room for 64 KiB. Longer content would not finish in the single inflate call and would come
    // back as the marker text.
    std::string out(1 << 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : "<not a complete gzip stream>";
}
} // namespace

TEST(FileServerTest, ReadsTreesRawAndCompressedSkippingHiddenNames)
{
    TempDir dir;
    dir.write("www/vistrel/dist/vistrel.html", "<html>page</html>");
    dir.write("www/vistrel/dist/images/a.svg", "<svg/>");
    dir.write("www/vistrel/dist/empty.txt", "");
    dir.write("www/vistrel/dist/.hidden", "no");
    dir.write("www/vistrel/dist/.git/config", "no");

    FileServerRequestHandler::FileHash.clear();
    FileServerRequestHandler::readDirToHash(dir / "www", "/vistrel/dist", "");

    // The page, the image and the empty file. Hidden names are left out, and a hidden directory
    // such as .git is not entered.
    EXPECT_EQ(3u, FileServerRequestHandler::FileHash.size());
    EXPECT_EQ("<html>page</html>",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/vistrel.html"));
    EXPECT_EQ("<svg/>",
              gunzip(FileServerRequestHandler::getCompressedFile("/vistrel/dist/images/a.svg")));
    // An empty file has an entry but no gzip stream: its compressed form is empty too. Since a
    // missing name also reads as "", the size check above is what shows that the entry exists.
    EXPECT_EQ("", FileServerRequestHandler::getCompressedFile("/vistrel/dist/empty.txt"));
    EXPECT_EQ("", FileServerRequestHandler::getUncompressedFile("/vistrel/dist/.hidden"));

    // The first entry of a key stays.
    dir.write("welcome/vistrel.html", "other");
    // The prefix "/vistrel/dist" plus the file name gives the key that the first tree already
    // filled, although the file lies in another directory.
    FileServerRequestHandler::readDirToHash(dir / "welcome", "", "/vistrel/dist");
    EXPECT_EQ("<html>page</html>",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/vistrel.html"));
    FileServerRequestHandler::FileHash.clear();
}

TEST(FileServerTest, MissingDirectoryAddsNothing)
{
    FileServerRequestHandler::FileHash.clear();
    FileServerRequestHandler::readDirToHash("/nonexistent-sorvane-dir", "/vistrel/dist", "");
    EXPECT_TRUE(FileServerRequestHandler::FileHash.empty());
}
