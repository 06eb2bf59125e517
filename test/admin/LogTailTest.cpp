#include <gtest/gtest.h>

#include <string>

#include "../support/TempDir.hpp"

#include "LogTail.hpp"

namespace
{
/// Lines "line 0000 xxx..." of width characters each.
std::string numberedLines(int count, std::size_t width, int from = 0)
{
    std::string text;
    for (int i = from; i < from + count; ++i)
    {
        std::string line = "line " + std::to_string(i);
        line.resize(width, 'x');
        text += line + '\n';
    }
    return text;
}
} // namespace

TEST(LogTailTest, NewestFirstEachAfterALineBreak)
{
    TempDir dir;
    const struct
    {
        const char* content;
        const char* expected;
    } cases[] = {
        { "a\nb\nc\n", "\nc\nb\na" },
        { "a\nb\nc", "\nc\nb\na" },
        { "a\n\nc\n", "\nc\n\na" },
        { "\n", "\n" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, LogTail::newestFirst(dir.write("log", c.content), 500))
            << c.content;
}

TEST(LogTailTest, OnlyTheLastLinesOfALongFileAcrossReadBlocks)
{
    TempDir dir;
    // Lines of varied length so that blocks end inside lines.
    for (const std::size_t width : { std::size_t(20), std::size_t(97), std::size_t(5000) })
    {
        const std::string path = dir.write("log", numberedLines(600, width));
        const std::string tail = LogTail::newestFirst(path, 500);

        std::string expected;
        for (int i = 599; i >= 100; --i)
            expected += '\n' + numberedLines(1, width, i).substr(0, width);
        EXPECT_EQ(expected, tail) << width;
    }

    const std::string path = dir.write("short", numberedLines(500, 30));
    EXPECT_EQ(500u * 31, LogTail::newestFirst(path, 500).size());
}

TEST(LogTailTest, AMissingFileGivesNothing)
{
    TempDir dir;
    EXPECT_EQ("", LogTail::newestFirst(dir / "missing.log", 500));
}
