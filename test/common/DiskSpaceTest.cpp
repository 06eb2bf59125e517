/*
 * Tests when a file system counts as short of space, first as plain arithmetic on block counts and
 * then on real directories. A directory is registered by a path inside it, and later checks return
 * the registered path that is short, or an empty string. A test hook can answer in place of the
 * real check. The fixture mounts a tiny tmpfs and fills it, so that a short file system is really
 * there; where mounting is not possible, its tests are skipped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>
#include <sys/statfs.h>

#include "../support/LogCapture.hpp"
#include "FileUtil.hpp"
#include "../support/TempDir.hpp"
#include "Unit.hpp"

namespace
{
// Both are 64 bits wide, so that products such as 1024 * GiB, which is 2 to the power of 40, do
// not overflow.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t GiB = 1024 * 1024 * 1024;
} // namespace

TEST(DiskSpaceRuleTest, PlentyOfBytesOrMoreThanFivePercent)
{
    struct Case
    {
        const char* name;
        // available and total are counts of blocks, as statfs reports them, not bytes. 6 GiB in
        // blocks of 4096 bytes is 1572864.
        std::uint64_t available;
        std::uint64_t total;
        std::uint64_t blockSize;
        bool enough;
    } const cases[] = {
        { "6 GiB of 1 TiB", 6 * GiB / 4096, 1024 * GiB / 4096, 4096, true },
        { "1 GiB of 10 GiB", GiB / 4096, 10 * GiB / 4096, 4096, true },
        { "1 GiB of 100 GiB", GiB / 4096, 100 * GiB / 4096, 4096, false },
        // Exactly 5 GiB is not "more than", so the ratio decides.
        { "exactly 5 GiB of 1 TiB", 5 * GiB / 4096, 1024 * GiB / 4096, 4096, false },
        { "exactly 5 GiB of 50 GiB", 5 * GiB / 4096, 50 * GiB / 4096, 4096, true },
        { "exactly 5 percent", 5, 100, 4096, false },
        { "just over 5 percent", 51, 1000, 4096, true },
        { "no blocks at all", 0, 0, 4096, true },
        { "nothing free", 0, 1000, 4096, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.enough, FileUtil::isDiskSpaceEnough(c.available, c.total, c.blockSize))
            << c.name;
}

TEST(DiskSpaceTest, CheckDiskSpaceLogsAndTreatsUnreadableAsEnough)
{
    TempDir dir;
    LogCapture log;
    // The result is not checked, since it depends on the disk of the machine that runs the test.
    FileUtil::checkDiskSpace(dir.path());
    EXPECT_TRUE(log.contains("Filesystem [" + dir.path() + "] has ")) << log.all();
    EXPECT_TRUE(log.contains(" MB free ("));

    EXPECT_TRUE(FileUtil::checkDiskSpace(dir / "missing/path"));
}

TEST(DiskSpaceTest, RegistrationNeedsASlashAndAnExistingDirectory)
{
    LogCapture log;
    FileUtil::registerFileSystemForDiskSpaceChecks("noslash");
    EXPECT_FALSE(log.contains("Registering filesystem"));

    // The part after the last slash is replaced by ".", so what gets checked is the directory. The
    // attempt is logged even though the directory does not exist, but the check below finds
    // nothing short.
    FileUtil::registerFileSystemForDiskSpaceChecks("/nonexistent-dir-for-test/x");
    EXPECT_TRUE(log.contains("Registering filesystem for space checks: [/nonexistent-dir-for-test/.]"));
    EXPECT_EQ("", FileUtil::checkDiskSpaceOnRegisteredFileSystems(false));
}

namespace
{
/// Answers the disk-space question itself when it is told to.
class DiskSpaceHooks : public UnitWSD
{
public:
    DiskSpaceHooks(bool takeOver, bool answer)
        : _takeOver(takeOver)
        , _answer(answer)
    {
    }

    // newResult is written only when the hook takes over. The return value tells the caller
    // whether to use it.
    bool filterCheckDiskSpace(const std::string&, bool& newResult) override
    {
        if (_takeOver)
            newResult = _answer;
        return _takeOver;
    }

private:
    const bool _takeOver;
    const bool _answer;
};
} // namespace

TEST(DiskSpaceTest, TestHookDecidesWhenItTakesOver)
{
    TempDir dir;
    // In the last row the hook's answer is "short" but it does not take over, so the real check
    // decides and the missing path counts as enough.
    const struct
    {
        bool takeOver;
        bool answer;
        bool expected;
    } cases[] = {
        // A missing path counts as enough for the real check, so only the hook can say "short".
        { true, false, false },
        { true, true, true },
        { false, false, true },
    };
    for (const auto& c : cases)
    {
        // Global owns the hook, and each reset deletes the one of the previous round.
        UnitBase::Global.reset(new DiskSpaceHooks(c.takeOver, c.answer));
        EXPECT_EQ(c.expected, FileUtil::checkDiskSpace(dir / "missing")) << c.takeOver << c.answer;

        LogCapture log;
        FileUtil::checkDiskSpace(dir.path());
        // The real check logs the file system it looked at, so a missing line shows that the hook
        // replaced the check and not just its result.
        EXPECT_EQ(!c.takeOver, log.contains("Filesystem [")) << c.takeOver << c.answer;
    }
    // Without this the last hook would stay in place for later tests in the same process.
    UnitBase::Global.reset();
}

/// A small, almost full file system.
class FullFileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::mount("tmpfs", _dir.path().c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        // Set before the assertions below, so that TearDown also unmounts when one of them fails.
        _mounted = true;
        // 1000 of 1024 KiB leaves at most 24 KiB, about 2.3 percent, and so fails both rules. The
        // assertion below confirms this, because the tests mean nothing on a file system with
        // room.
        writeFile(_dir / "filler", std::string(1000 * KiB, 'f'));
        struct statfs sfs;
        ASSERT_EQ(0, ::statfs(_dir.path().c_str(), &sfs));
        ASSERT_FALSE(FileUtil::isDiskSpaceEnough(sfs.f_bavail, sfs.f_blocks, sfs.f_bsize));
    }

    void TearDown() override
    {
        // Runs before _dir is destroyed, so the directory is no longer a mount point when it is
        // cleaned up. MNT_DETACH unmounts even while something there is still in use.
        if (_mounted)
            ::umount2(_dir.path().c_str(), MNT_DETACH);
    }

    std::string path(const std::string& name) const { return _dir / name; }

private:
    TempDir _dir;
    bool _mounted = false;
};

TEST_F(FullFileSystemTest, ReportsShortFileSystemOncePerMinute)
{
    // No file "x" is needed: only its directory is kept, as "/." at the end of the path.
    FileUtil::registerFileSystemForDiskSpaceChecks(path("x"));
    EXPECT_FALSE(FileUtil::checkDiskSpace(path(".")));

    // true records the time of this check, and that starts the minute.
    EXPECT_EQ(path("."), FileUtil::checkDiskSpaceOnRegisteredFileSystems(true));
    // Within the minute nothing is tested, with or without recording.
    LogCapture log;
    EXPECT_EQ("", FileUtil::checkDiskSpaceOnRegisteredFileSystems(true));
    EXPECT_EQ("", FileUtil::checkDiskSpaceOnRegisteredFileSystems(false));
    EXPECT_FALSE(log.contains("Filesystem ["));
}

TEST_F(FullFileSystemTest, UnrecordedChecksTestEveryTime)
{
    FileUtil::registerFileSystemForDiskSpaceChecks(path("x"));
    EXPECT_EQ(path("."), FileUtil::checkDiskSpaceOnRegisteredFileSystems(false));
    EXPECT_EQ(path("."), FileUtil::checkDiskSpaceOnRegisteredFileSystems(false));
}

// Both directories lie on the same tmpfs, so the second registration adds nothing. A result of
// "b/." would mean that it had replaced the first.
TEST_F(FullFileSystemTest, OneEntryPerFileSystemKeepingTheFirstPath)
{
    std::filesystem::create_directory(path("a"));
    std::filesystem::create_directory(path("b"));
    FileUtil::registerFileSystemForDiskSpaceChecks(path("a/file"));
    FileUtil::registerFileSystemForDiskSpaceChecks(path("b/"));
    EXPECT_EQ(path("a/."), FileUtil::checkDiskSpaceOnRegisteredFileSystems(false));
}

TEST_F(FullFileSystemTest, RemovedDirectoryCountsAsEnough)
{
    std::filesystem::create_directory(path("gone"));
    FileUtil::registerFileSystemForDiskSpaceChecks(path("gone/"));
    // Removed only after registering, which needs the directory. The tmpfs itself is still full,
    // so the empty result comes from the missing path and not from free space.
    std::filesystem::remove(path("gone"));
    EXPECT_EQ("", FileUtil::checkDiskSpaceOnRegisteredFileSystems(false));
}
