#include <gtest/gtest.h>

#include <zlib.h>

#include "FileServer.hpp"
#include "../support/Gunzip.hpp"
#include "../support/TempDir.hpp"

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

    EXPECT_EQ(3u, FileServerRequestHandler::FileHash.size());
    EXPECT_EQ("<html>page</html>",
              FileServerRequestHandler::getUncompressedFile("/vistrel/dist/vistrel.html"));
    EXPECT_EQ("<svg/>",
              gunzip(FileServerRequestHandler::getCompressedFile("/vistrel/dist/images/a.svg"))
                  .value_or("<not a complete gzip stream>"));
    EXPECT_EQ("", FileServerRequestHandler::getCompressedFile("/vistrel/dist/empty.txt"));
    EXPECT_EQ("", FileServerRequestHandler::getUncompressedFile("/vistrel/dist/.hidden"));

    // The first entry of a key stays.
    dir.write("welcome/vistrel.html", "other");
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
