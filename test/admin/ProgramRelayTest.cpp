// Outside programs of admin commands: their output cut into the pieces the administrator
// reads, their directory, their joined output and error, their status and their time limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProgramRelay.hpp"
#include "TextUtil.hpp"

namespace
{
/// The pieces of the output fed in the given chunks, the rest at the end included.
std::vector<std::string> piecesOf(const std::vector<std::string>& chunks, std::size_t max = 8)
{
    ProgramRelay::Pieces pieces(max);
    std::vector<std::string> result;
    for (const std::string& chunk : chunks)
        for (const std::string& piece : pieces.feed(chunk.data(), chunk.size()))
            result.push_back(piece);
    const std::string rest = pieces.finish();
    if (!rest.empty())
        result.push_back(rest);
    return result;
}
} // namespace

TEST(ProgramRelay, OutputIsCutIntoLinesOfAtMostTheLimit)
{
    const struct
    {
        std::string name;
        std::vector<std::string> chunks;
        std::vector<std::string> pieces;
    } cases[] = {
        { "lines", { "ab\ncd\n" }, { "ab\n", "cd\n" } },
        { "a line over two reads", { "ab", "c\nd" }, { "abc\n", "d" } },
        { "a long line", { "0123456789abcdefXY\n" }, { "01234567", "89abcdef", "XY\n" } },
        // Seven bytes and the newline are one piece; eight and the newline are two.
        { "limit with newline", { "0123456\n01234567\n" }, { "0123456\n", "01234567", "\n" } },
        { "nothing", {}, {} },
        // "é" is two bytes: a cut never splits it.
        { "character at the cut", { "0123456\xc3\xa9xyz" }, { "0123456", "\xc3\xa9xyz" } },
        { "invalid byte", { "a\xff\n" }, { "a\xef\xbf\xbd\n" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pieces, piecesOf(c.chunks)) << c.name;

    // The administrator's pieces: a line of 127 bytes at most.
    const std::string line(300, 'x');
    const std::vector<std::string> pieces = piecesOf({ line + '\n' }, 127);
    ASSERT_EQ(3u, pieces.size());
    EXPECT_EQ(127u, pieces[0].size());
    EXPECT_EQ(std::string(46, 'x') + '\n', pieces[2]);
}

class ProgramRelayRun : public ::testing::Test
{
protected:
    void SetUp() override { _dir = Util::createRandomTmpDir(); }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    std::string _dir;
};

TEST_F(ProgramRelayRun, RunsInTheDirectoryWithOutputAndErrorsJoined)
{
    std::string output;
    const bool ok = ProgramRelay::run({ "/bin/sh", "-c", "pwd; echo oops >&2; echo done" }, _dir,
                                      std::chrono::seconds(60),
                                      [&output](const std::string& piece) { output += piece; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::filesystem::canonical(_dir).string() + "\noops\ndone\n", output);
    // The caller's directory stays.
    EXPECT_NE(std::filesystem::canonical(_dir), std::filesystem::current_path());
}

TEST_F(ProgramRelayRun, OnlyStatusZeroSucceeds)
{
    const auto quiet = [](const std::string&) {};
    const struct
    {
        std::vector<std::string> argv;
        std::string dir;
        bool succeeds;
    } cases[] = {
        { { "true" }, _dir, true },
        { { "false" }, _dir, false },
        { { "/bin/sh", "-c", "kill -9 $$" }, _dir, false },
        { { "sorvane-no-such-program" }, _dir, false },
        { { "true" }, _dir + "/missing", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.succeeds, ProgramRelay::run(c.argv, c.dir, std::chrono::seconds(60), quiet))
            << c.argv[0] << ' ' << c.dir;
}

TEST_F(ProgramRelayRun, AProgramPastItsLimitIsStoppedAndFails)
{
    // The shell's child keeps the output open: the group is stopped, not only the shell.
    std::string output;
    EXPECT_FALSE(ProgramRelay::run({ "/bin/sh", "-c", "echo started; sleep 600; echo late" },
                                   _dir, std::chrono::seconds(1),
                                   [&output](const std::string& piece) { output += piece; }));
    EXPECT_EQ("started\n", output);
}

TEST_F(ProgramRelayRun, CaptureKeepsStandardOutputOnlyAndRefusesTooMuch)
{
    std::string output;
    EXPECT_TRUE(ProgramRelay::capture({ "/bin/sh", "-c", "echo out; echo err >&2" }, _dir,
                                      std::chrono::seconds(60), output));
    EXPECT_EQ("out\n", output);
    EXPECT_FALSE(ProgramRelay::capture({ "/bin/sh", "-c", "yes | head -c 100000" }, _dir,
                                       std::chrono::seconds(60), output, 1000));
}
