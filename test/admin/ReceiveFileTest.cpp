// The upload receiver of an admin connection: refusals, the byte counts of pieces, the upload
// directories and their modes, a write that fails, and what is removed when.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "../support/Subprocess.hpp"
#include "ReceiveFile.hpp"
#include "TextUtil.hpp"
#include "UploadCommands.hpp"

namespace
{
namespace fs = std::filesystem;

// The permission bits with setuid, setgid and sticky, of the path itself: lstat() does not follow
// a symbolic link. A path that cannot be examined gives 0xffff, a value the mask 07777 never lets
// through, so a missing file fails the comparison with any mode.
unsigned modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Receivers are local to the test bodies, so they are destroyed before TearDown() removes the
// directory. The counts of workDirs() hold only while nothing else writes to _temp.
class ReceiveFileTest : public ::testing::Test
{
protected:
    void SetUp() override { _temp = Util::createRandomTmpDir(); }
    void TearDown() override { fs::remove_all(_temp); }

    /// The work directories made in the temporary directory.
    std::vector<std::string> workDirs() const
    {
        std::vector<std::string> dirs;
        for (const auto& entry : fs::directory_iterator(_temp))
            dirs.push_back(entry.path().string());
        return dirs;
    }

    std::string _temp;
};
} // namespace

TEST_F(ReceiveFileTest, RefusedUploadsLeaveTheReceiverIdle)
{
    // The limit is 1024, so 1025 is the smallest size refused as too large. The name with a zero
    // byte is built with its length, 3: taken as a plain C string it would end at the zero and be
    // the ordinary name "a".
    const struct
    {
        std::string name;
        int64_t size;
    } refusals[] = {
        { "..", 10 },
        { ".", 10 },
        { "", 10 },
        { "a/b", 10 },
        { "/etc", 10 },
        { std::string("a\0b", 3), 10 },
        { "font.ttf", 0 },
        { "font.ttf", -5 },
        { "font.ttf", 1025 },
    };
    // One receiver takes all the refusals and then the accepted upload at the end, so a refusal
    // must leave nothing behind that blocks a later begin().
    ReceiveFile receiver(1024, _temp);
    for (const auto& c : refusals)
    {
        EXPECT_FALSE(receiver.begin(c.name, c.size)) << c.name << ' ' << c.size;
        EXPECT_FALSE(receiver.isReceiving());
        EXPECT_EQ("", receiver.getWorkPath());
    }

    // More than the file system has room for.
    ReceiveFile unlimited(UINT64_MAX, _temp);
    // A limit of UINT64_MAX cannot refuse any int64_t, so this refusal has to come from a check
    // other than the configured limit.
    EXPECT_FALSE(unlimited.begin("font.ttf", INT64_MAX));
    EXPECT_EQ("", unlimited.getWorkPath());

    // The limit itself is allowed.
    EXPECT_TRUE(receiver.begin("font.ttf", 1024));
}

TEST(UploadCommands, TheSizeIsReadAsStrtolWithBaseZero)
{
    // The prefix chooses the base: "0x10" is 16 and "010" is octal, 8. Parsing ends at the first
    // character that is no digit, so "12abc" is 12 and "abc" is 0. Text without a number thus
    // becomes a size that begin() refuses.
    const struct
    {
        std::string text;
        int64_t size;
    } cases[] = {
        { "10", 10 }, { "0x10", 16 }, { "010", 8 }, { "  7", 7 },
        { "+3", 3 },  { "-5", -5 },   { "12abc", 12 }, { "abc", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.size, UploadCommands::parseSize(c.text)) << c.text;
}

TEST_F(ReceiveFileTest, PiecesAreCountedUntilTheExpectedSizeHasArrived)
{
    ReceiveFile receiver(1024, _temp);
    ASSERT_TRUE(receiver.begin("data.bin", 10));
    const std::string dir = receiver.getWorkPath();
    // Both directory levels and the still empty file are closed to other users as soon as begin()
    // returns, before the first byte arrives.
    EXPECT_EQ(0700u, modeOf(fs::path(dir).parent_path().string()));
    EXPECT_EQ(0700u, modeOf(dir));
    EXPECT_EQ(0600u, modeOf(receiver.getFilePath()));
    EXPECT_EQ(dir + "/data.bin", receiver.getFilePath());

    const std::string data = "0123456789";
    // The total after each piece: 4 sends bytes 0 to 3 and 8 sends bytes 4 to 7, which leaves two
    // of the ten missing.
    for (const std::size_t end : { 4u, 8u })
    {
        EXPECT_EQ(4u, receiver.writeData(data.data() + end - 4, 4));
        EXPECT_EQ(end, receiver.getReceivedSize());
        EXPECT_FALSE(receiver.isComplete());
        EXPECT_TRUE(receiver.isReceiving());
    }
    EXPECT_EQ(2u, receiver.writeData(data.data() + 8, 2));
    // The order of these checks matters. A finished upload is reported by isComplete() once, and
    // asking again gives false, so a caller has to act on the first true. The file stays readable
    // after that.
    EXPECT_TRUE(receiver.isComplete());
    EXPECT_FALSE(receiver.isReceiving());
    EXPECT_FALSE(receiver.isComplete());
    EXPECT_EQ(data, contentOf(receiver.getFilePath()));
}

TEST_F(ReceiveFileTest, BytesBeyondTheExpectedSizeAreKept)
{
    ReceiveFile receiver(1024, _temp);
    ASSERT_TRUE(receiver.begin("data.bin", 5));
    // The piece is not cut at the expected 5 bytes, so completion cannot depend on the received
    // size being exactly the expected one.
    EXPECT_EQ(8u, receiver.writeData("abcdefgh", 8));
    EXPECT_TRUE(receiver.isComplete());
    EXPECT_EQ("abcdefgh", contentOf(receiver.getFilePath()));
}

TEST_F(ReceiveFileTest, EachUploadHasADirectoryOfItsOwnUntilTheReceiverGoes)
{
    {
        // The inner block ends the life of both receivers, and the count after it shows that each
        // took its whole work directory along, including finished uploads.
        ReceiveFile receiver(1024, _temp);
        ASSERT_TRUE(receiver.begin("one", 1));
        receiver.writeData("1", 1);
        ASSERT_TRUE(receiver.isComplete());
        const std::string first = receiver.getWorkPath();

        ASSERT_TRUE(receiver.begin("two", 1));
        const std::string second = receiver.getWorkPath();
        // Uploads are numbered from 1 below the one work directory of their receiver, so two
        // uploads still make a single entry in _temp.
        EXPECT_EQ("1", fs::path(first).filename().string());
        EXPECT_EQ("2", fs::path(second).filename().string());
        EXPECT_EQ(fs::path(first).parent_path(), fs::path(second).parent_path());
        EXPECT_TRUE(fs::exists(first + "/one"));
        ASSERT_EQ(1u, workDirs().size());

        // Only the current upload goes.
        receiver.deleteWorkDir();
        EXPECT_FALSE(fs::exists(second));
        EXPECT_TRUE(fs::exists(first + "/one"));

        // Another connection has a work directory of its own.
        ReceiveFile other(1024, _temp);
        ASSERT_TRUE(other.begin("one", 1));
        EXPECT_EQ(2u, workDirs().size());
    }
    EXPECT_EQ(0u, workDirs().size());
}

TEST_F(ReceiveFileTest, AFailedWriteEndsTheUploadAndRemovesIt)
{
    const std::string temp = _temp;
    // A child process does this because the limit and the ignored signal apply to a whole process
    // and would reach the tests that follow. Its exit code names the step that went wrong.
    const ChildResult child = runInChild(
        [temp]
        {
            // Writes past 4 bytes fail as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            // Exceeding this limit raises SIGXFSZ, which ends the process by default; with the
            // signal ignored, the write fails with an error instead. The first piece fills the 4
            // bytes exactly, and the second starts at offset 4 and can write nothing.
            const struct rlimit limit = { 4, 4 };
            ::setrlimit(RLIMIT_FSIZE, &limit);

            ReceiveFile receiver(1024, temp);
            if (!receiver.begin("data.bin", 10))
                return 1;
            // Kept now, because the directory has to be looked for after the failure, when the
            // receiver may no longer name it.
            const std::string dir = receiver.getWorkPath();
            if (receiver.writeData("0123", 4) != 4 || !receiver.isReceiving())
                return 2;
            if (receiver.writeData("4567", 4) != 0 || receiver.isReceiving())
                return 3;
            if (receiver.isComplete() || fs::exists(dir))
                return 4;
            // Further data of the lost upload is not taken.
            if (receiver.writeData("89", 2) != 0)
                return 5;
            return 0;
        });
    EXPECT_EQ(0, child.exitCode) << child.err;
}
