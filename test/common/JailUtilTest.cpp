#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "JailUtil.hpp"
#include "../support/TempDir.hpp"

namespace fs = std::filesystem;

namespace
{
/// A jail root with two jails, the shared entries and things that are not jails.
void makeLeftovers(const TempDir& dir)
{
    dir.write("jails/0123abcd/cv/program/file", "x");
    dir.write("jails/0123abcd/tmp/user/doc.odt", "doc");
    dir.write("jails/fedcba98/cv/x", "x");
    dir.write("jails/tmp/t", "t");
    dir.write("jails/extensions/dict/d", "d");
}
} // namespace

TEST(JailUtilTest, CleanupRemovesJailsAndSharedEntriesThenTheEmptyRoot)
{
    TempDir dir;
    makeLeftovers(dir);
    JailUtil::cleanupJails(dir / "jails");
    EXPECT_FALSE(fs::exists(dir / "jails"));
}

TEST(JailUtilTest, CleanupKeepsWhatIsNotAJail)
{
    TempDir dir;
    makeLeftovers(dir);
    dir.write("jails/notajail/file", "keep");
    dir.write("jails/plain-file", "keep");
    JailUtil::cleanupJails(dir / "jails/");

    EXPECT_TRUE(fs::exists(dir / "jails/notajail/file"));
    EXPECT_TRUE(fs::exists(dir / "jails/plain-file"));
    EXPECT_FALSE(fs::exists(dir / "jails/0123abcd"));
    EXPECT_FALSE(fs::exists(dir / "jails/fedcba98"));
    EXPECT_FALSE(fs::exists(dir / "jails/tmp"));
    EXPECT_FALSE(fs::exists(dir / "jails/extensions"));
}

TEST(JailUtilTest, CleanupOfAMissingRootDoesNothing)
{
    TempDir dir;
    JailUtil::cleanupJails(dir / "none");
    JailUtil::cleanupJails("");
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(JailUtilTest, CleanupDoesNotFollowLinksOutOfTheJail)
{
    TempDir dir;
    dir.write("precious/file", "keep");
    dir.write("jails/0123abcd/cv/x", "x");
    fs::create_directory_symlink(dir / "precious", dir / "jails/0123abcd/link");
    JailUtil::cleanupJails(dir / "jails");
    EXPECT_TRUE(fs::exists(dir / "precious/file"));
    EXPECT_FALSE(fs::exists(dir / "jails"));
}

TEST(JailUtilTest, CleanupNeverEmptiesAMountLeftInAJail)
{
    TempDir dir;
    dir.write("jails/0123abcd/cv/.keep", "");
    const std::string mountPoint = dir / "jails/0123abcd/cv";
    if (::geteuid() != 0 || ::mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";

    dir.write("jails/0123abcd/cv/engine-file", "must survive");
    // No mount helper beside the test program: the mount cannot be undone, so it stays.
    JailUtil::cleanupJails(dir / "jails");
    const bool survived = fs::exists(mountPoint + "/engine-file");
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_TRUE(survived);
}

TEST(JailUtilTest, CleanupNeverEmptiesABindMountFromTheSameFileSystem)
{
    TempDir dir;
    dir.write("systemplate/etc/hosts", "127.0.0.1 localhost");
    dir.write("jails/0123abcd/cv/.keep", "");
    dir.write("jails/0123abcd/tmp/with space/.keep", "");
    dir.write("jails/tmp/bind-test/.keep", "");
    dir.write("jails/0123abcd/tmp/user/doc.odt", "doc");
    // The kernel escapes the space in the mount table; the second mount shows it is decoded.
    const std::string mountPoints[] = { dir / "jails/0123abcd/cv",
                                        dir / "jails/0123abcd/tmp/with space",
                                        dir / "jails/tmp/bind-test" };
    const std::string source = dir / "systemplate";
    std::vector<std::string> mounted;
    for (const std::string& target : mountPoints)
    {
        if (::geteuid() != 0 || ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            break;
        mounted.push_back(target);
    }
    if (mounted.size() != std::size(mountPoints))
    {
        for (const std::string& target : mounted)
            ::umount2(target.c_str(), MNT_DETACH);
        GTEST_SKIP() << "cannot bind mount here";
    }

    JailUtil::cleanupJails(dir / "jails");
    std::vector<std::string> visible;
    for (const std::string& target : mounted)
    {
        if (fs::exists(target + "/etc/hosts"))
            visible.push_back(target);
        ::umount2(target.c_str(), MNT_DETACH);
    }
    EXPECT_TRUE(fs::exists(dir / "systemplate/etc/hosts"));
    EXPECT_EQ(mounted, visible);
    // What is not below a mount still goes.
    EXPECT_FALSE(fs::exists(dir / "jails/0123abcd/tmp/user"));
}

TEST(JailUtilTest, SetupMakesAFreshRootAndReportsNoBindMountWithoutTheHelper)
{
    TempDir dir;
    makeLeftovers(dir);
    dir.write("systemplate/etc/hosts", "127.0.0.1 localhost");

    for (const bool wanted : { false, true })
    {
        ::setenv(JailUtil::BindMountEnv, "1", 1);
        JailUtil::setupJails(wanted, dir / "jails/", dir / "systemplate");
        EXPECT_TRUE(fs::is_directory(dir / "jails"));
        EXPECT_TRUE(fs::is_empty(dir / "jails")) << wanted;
        EXPECT_EQ(nullptr, std::getenv(JailUtil::BindMountEnv)) << wanted;
        EXPECT_TRUE(fs::exists(dir / "systemplate/etc/hosts"));
    }
}
