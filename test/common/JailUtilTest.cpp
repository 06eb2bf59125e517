#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <Poco/Exception.h>

#include "JailUtil.hpp"
#include "ProcUtil.hpp"
#include "../support/LogCapture.hpp"
#include "../support/Subprocess.hpp"
#include "../support/TempDir.hpp"
#include "../support/WaitFor.hpp"

namespace fs = std::filesystem;

namespace
{
/// A jail root with two copied jails, the shared entries and things that are not jails.
void makeLeftovers(const TempDir& dir)
{
    // Both jails carry delete.me beside cv. Without that marker a clean-up leaves a jail with
    // content in place, as the "an unmarked jail" case further down shows, and the tests expecting
    // an empty root would fail.
    dir.write("jails/0123abcd/cv/program/file", "x");
    dir.write("jails/0123abcd/tmp/user/doc.odt", "doc");
    dir.write("jails/0123abcd/delete.me", "");
    dir.write("jails/fedcba98/cv/x", "x");
    dir.write("jails/fedcba98/delete.me", "");
    dir.write("jails/tmp/t", "t");
    dir.write("jails/extensions/dict/d", "d");
}

// Compares the path with the fifth field of each mountinfo line, so "36 25 0:31 / /x/cv rw"
// matches "/x/cv". The kernel writes a blank in a path as \040 and nothing here decodes it, so the
// path must hold no blanks. It must also be spelled as the table has it.
bool isMounted(const std::string& path)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == path)
            return true;
    }
    return false;
}

/// Mounts a fresh tmpfs at path (made first); false where this process may not mount.
bool mountTmpfs(const std::string& path)
{
    fs::create_directories(path);
    // The user check comes first, so an unprivileged run makes no mount attempt. The directory
    // exists either way.
    return ::geteuid() == 0 && ::mount("none", path.c_str(), "tmpfs", 0, nullptr) == 0;
}

std::set<std::string> namesIn(const std::string& path)
{
    // The iterator leaves out "." and "..", so an empty directory gives an empty set. A missing
    // path throws.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

std::size_t openDescriptors()
{
    // Reading the directory opens a descriptor of its own, which is counted too. It adds the same
    // one to each call, so two results can be compared, but a single result is one too high.
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

/// Undoes the mounts of a test, whatever it left.
struct Unmounter
{
    // Goes backwards so that a mount inside another is undone before the one around it. Errors are
    // ignored because a clean-up may have unmounted a path already, and MNT_DETACH works on a busy
    // mount too.
    ~Unmounter()
    {
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    // In the order of mounting. Declare the object after the TempDir, so that it is destroyed
    // first and the mounts are gone when the TempDir's destructor runs.
    std::vector<std::string> paths;
};

/// A chain of levels directories below base, each name length characters, with a file at the
/// bottom; made through descriptors, as its path may be longer than the system allows.
void makeDeepTree(const std::string& base, int levels, std::size_t length)
{
    fs::create_directories(base);
    // Only the current directory and its child are open at a time, so the depth is not limited by
    // the number of descriptors. A failed step leaves -1 in dir, which ends the loop.
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name(length, 'd');
    for (int level = 0; level < levels && dir >= 0; ++level)
    {
        ::mkdirat(dir, name.c_str(), 0700);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    // Returns from this helper only; the calling test carries on with the failure recorded.
    ASSERT_GE(dir, 0);
    const int file = ::openat(dir, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(dir);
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
    // The trailing slash is part of the test: the root must be found with it as well as without.
    JailUtil::cleanupJails(dir / "jails/");

    EXPECT_TRUE(fs::exists(dir / "jails/notajail/file"));
    EXPECT_TRUE(fs::exists(dir / "jails/plain-file"));
    EXPECT_FALSE(fs::exists(dir / "jails/0123abcd"));
    EXPECT_FALSE(fs::exists(dir / "jails/fedcba98"));
    EXPECT_FALSE(fs::exists(dir / "jails/tmp"));
    EXPECT_FALSE(fs::exists(dir / "jails/extensions"));
}

TEST(JailUtilTest, CleanupKeepsTheJailsOfKitsThatDidNotEnd)
{
    TempDir dir;
    makeLeftovers(dir);
    // The second argument names jails to leave alone. The kept jail keeps the root too, while the
    // shared tmp and extensions still go.
    JailUtil::cleanupJails(dir / "jails", { "fedcba98" });

    EXPECT_TRUE(fs::exists(dir / "jails/fedcba98/cv/x"));
    EXPECT_FALSE(fs::exists(dir / "jails/0123abcd"));
    EXPECT_FALSE(fs::exists(dir / "jails/tmp"));
    EXPECT_FALSE(fs::exists(dir / "jails/extensions"));
}

TEST(JailUtilTest, CleanupOfAMissingRootDoesNothing)
{
    TempDir dir;
    JailUtil::cleanupJails(dir / "none");
    // An empty path must be as harmless as a missing one.
    JailUtil::cleanupJails("");
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(JailUtilTest, CleanupDoesNotFollowLinksOutOfTheJail)
{
    TempDir dir;
    dir.write("precious/file", "keep");
    dir.write("jails/0123abcd/cv/x", "x");
    dir.write("jails/0123abcd/delete.me", "");
    fs::create_directory_symlink(dir / "precious", dir / "jails/0123abcd/link");
    JailUtil::cleanupJails(dir / "jails");
    EXPECT_TRUE(fs::exists(dir / "precious/file"));
    EXPECT_FALSE(fs::exists(dir / "jails"));
}

TEST(JailUtilTest, CleanupUnlinksLinksWhereverTheyAreAndNeverFollowsThem)
{
    // Each link is put in a place where a clean-up would otherwise descend or delete. In the last
    // row the link takes the place of a jail directory, so both it and the root around it stay.
    const struct
    {
        const char* where;
        const char* link;   ///< Below the scratch directory, pointing to "outside".
        bool linkRemains;   ///< With the jail root around it.
    } cases[] = {
        { "as a jail's cv", "jails/0123abcd/cv", false },
        { "as a jail's tmp", "jails/0123abcd/tmp", false },
        { "deep in a jail's tmp", "jails/0123abcd/tmp/user/a/b/link", false },
        { "as the shared tmp", "jails/tmp", false },
        { "as the shared extensions", "jails/extensions", false },
        // Not a jail (jails are directories), so it is neither followed nor removed.
        { "among the jails", "jails/fedcba98", true },
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        // Looks like a jail with its own "tmp", so that following the link would empty it.
        dir.write("outside/cv/engine", "keep");
        dir.write("outside/tmp/precious", "keep");
        dir.write("jails/0123abcd/cv/x", "x");
        dir.write("jails/0123abcd/delete.me", "");
        // The parent has to exist before the link can be made, as "tmp/user/a/b" does not yet.
        fs::create_directories(fs::path(dir / c.link).parent_path());
        // Clears whatever stands at the link's name, such as the cv directory written above, since
        // creating the link would fail on an existing entry. It does nothing where the name is
        // free.
        fs::remove_all(dir / c.link);
        fs::create_directory_symlink(dir / "outside", dir / c.link);

        JailUtil::cleanupJails(dir / "jails");

        EXPECT_TRUE(fs::exists(dir / "outside/cv/engine")) << c.where;
        EXPECT_TRUE(fs::exists(dir / "outside/tmp/precious")) << c.where;
        EXPECT_FALSE(fs::exists(dir / "jails/0123abcd")) << c.where;
        // is_symlink looks at the entry itself, so the check does not depend on the target.
        EXPECT_EQ(c.linkRemains, fs::is_symlink(dir / c.link)) << c.where;
        EXPECT_EQ(c.linkRemains, fs::exists(dir / "jails")) << c.where;
    }
}

TEST(JailUtilTest, CleanupRemovesTreesDeeperThanAPathCanNameAndClosesWhatItOpened)
{
    // With a separator per level the chains are 60 * 201 = 12060, 3000 * 2 = 6000 and 400 * 41 =
    // 16400 bytes long, all above Linux's PATH_MAX of 4096. The 3000 levels also exceed the common
    // limit of 1024 open descriptors, so holding one per level would fail there.
    const struct
    {
        const char* what;
        int levels;
        std::size_t length;
    } cases[] = {
        { "long names", 60, 200 },
        { "many levels", 3000, 1 },
        { "many levels of long names", 400, 40 },
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        dir.write("outside/precious", "keep");
        dir.write("jails/0123abcd/cv/x", "x");
        dir.write("jails/0123abcd/delete.me", "");
        makeDeepTree(dir / "jails/0123abcd/tmp", c.levels, c.length);
        fs::create_directory_symlink(dir / "outside", dir / "jails/0123abcd/tmp/link");

        // Taken after the tree is built, so that the comparison below covers the clean-up alone.
        const std::size_t descriptors = openDescriptors();
        JailUtil::cleanupJails(dir / "jails");

        EXPECT_FALSE(fs::exists(dir / "jails")) << c.what;
        EXPECT_TRUE(fs::exists(dir / "outside/precious")) << c.what;
        EXPECT_EQ(descriptors, openDescriptors()) << c.what;
    }
}

TEST(JailUtilTest, CleanupLeavesATreeHoldingAMountWholeAndRemovesTheOthers)
{
    TempDir dir;
    Unmounter mounts;
    dir.write("jails/0123abcd/cv/x", "x");
    dir.write("jails/0123abcd/delete.me", "");
    dir.write("jails/0123abcd/tmp/user/doc.odt", "doc");
    dir.write("jails/fedcba98/cv/x", "x");
    dir.write("jails/fedcba98/delete.me", "");
    const std::string mountPoint = dir / "jails/0123abcd/tmp/user/a/mnt";
    if (!mountTmpfs(mountPoint))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Recorded as soon as the mount exists, so that it is undone however the test ends.
    mounts.paths.push_back(mountPoint);
    // Must be written after mounting: it then lies in the tmpfs, while a file written earlier
    // would be hidden beneath it.
    dir.write("jails/0123abcd/tmp/user/a/mnt/inner/file", "must survive");

    JailUtil::cleanupJails(dir / "jails");

    EXPECT_TRUE(isMounted(mountPoint));
    EXPECT_TRUE(fs::exists(mountPoint + "/inner/file"));
    // Nothing of a tree goes while something is mounted in it: what else is in it stays too.
    EXPECT_TRUE(fs::exists(dir / "jails/0123abcd/tmp/user/doc.odt"));
    EXPECT_TRUE(fs::exists(dir / "jails/0123abcd/cv/x"));
    EXPECT_FALSE(fs::exists(dir / "jails/fedcba98"));
}

TEST(JailUtilTest, CleanupUnmountsAJailsOwnMountsThroughTheHelperButNoneItLinksTo)
{
    TempDir dir;
    Unmounter mounts;
    const std::string cv = dir / "jails/0123abcd/cv";
    const std::string elsewhere = dir / "elsewhere";
    if (!mountTmpfs(elsewhere) || !mountTmpfs(cv))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    mounts.paths = { elsewhere, cv };
    // The marker lies beside cv, outside the mount, so it is still there once cv has been
    // unmounted and lets the clean-up remove the jail.
    dir.write("jails/0123abcd/delete.me", "");
    dir.write("elsewhere/file", "keep");
    dir.write("jails/0123abcd/cv/engine", "x");
    fs::create_directory_symlink(elsewhere, dir / "jails/0123abcd/linked");

    fs::create_directories(dir / "bin");
    fs::create_symlink(std::string(TEST_BIN_DIR) + "/common_FakeMount", dir / "bin/sorvanemount");
    const std::string saved = Util::getApplicationPath();
    Util::setApplicationPath(dir / "bin");
    JailUtil::cleanupJails(dir / "jails");
    Util::setApplicationPath(saved);

    EXPECT_FALSE(isMounted(cv));
    EXPECT_FALSE(fs::exists(dir / "jails"));
    EXPECT_TRUE(isMounted(elsewhere));
    EXPECT_TRUE(fs::exists(elsewhere + "/file"));
    // Only the jail's own entries are unmounted, each by its name, never what it links to.
    const std::string calls = readFile(dir / "bin/calls");
    // A recorded unmount reads "-u target = resolved target". Equal sides show that the name
    // passed did not lead through a link.
    EXPECT_NE(std::string::npos, calls.find("-u " + cv + " = " + cv + "\n")) << calls;
    EXPECT_EQ(std::string::npos, calls.find(elsewhere)) << calls;
    // As many lines as unmounts means that the helper was asked for nothing else.
    EXPECT_EQ(Subprocess::occurrences(calls, "\n"), Subprocess::occurrences(calls, "-u "))
        << calls;
}

TEST(JailUtilTest, CleanupRacingAKitThatSwapsDirectoriesForLinksKeepsWhatIsOutside)
{
    TempDir dir;
    const std::string outside = dir / "outside";
    const std::string jail = dir / "jails/0123abcd";
    const std::vector<std::string> precious{ "precious", "sub/precious" };
    // The other process runs alongside all the rounds, changing the jail while the clean-up walks
    // through it.
    Subprocess kit({ std::string(TEST_BIN_DIR) + "/common_JailSwapper", jail, outside });

    std::vector<int> lost;
    // One round may miss the moment between looking at a directory and entering it, so the attempt
    // is repeated many times.
    for (int round = 0; round < 200; ++round)
    {
        // Puts back what an earlier round lost, so that a loss is counted for the round it
        // happened in.
        for (const std::string& name : precious)
            if (!fs::exists(outside + '/' + name))
                dir.write("outside/" + name, "keep");
        // The clean-up of the round before may have removed the jail, so it is made and marked
        // again.
        fs::create_directories(jail + "/cv");
        dir.write("jails/0123abcd/delete.me", "");
        // Every pair of the kit is in place before the clean-up starts.
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return fs::exists(fs::symlink_status(jail + "/a/b/d3.link")); }))
            << "round " << round << ": " << kit.err();

        JailUtil::cleanupJails(dir / "jails");
        for (const std::string& name : precious)
            if (!fs::exists(outside + '/' + name))
            {
                // One entry per round, however many files are gone, which keeps the size
                // comparable with the 200 in the message.
                lost.push_back(round);
                break;
            }
    }
    // The streamed operands are evaluated only when the check fails, and lost then holds at least
    // one round, so front() is valid.
    EXPECT_TRUE(lost.empty()) << lost.size() << " of 200 rounds deleted files outside the jail, "
                              << "the first was round " << lost.front();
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
    // Read before the unmount, because the file lives in the tmpfs and disappears with it.
    const bool survived = fs::exists(mountPoint + "/engine-file");
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_TRUE(survived);
}

// A bind mount from the same file system has the device number of the directories around it, so
// comparing device numbers does not reveal it; the mount table does.
TEST(JailUtilTest, CleanupNeverEmptiesABindMountFromTheSameFileSystem)
{
    TempDir dir;
    dir.write("systemplate/etc/hosts", "127.0.0.1 localhost");
    dir.write("jails/0123abcd/cv/.keep", "");
    dir.write("jails/0123abcd/delete.me", "");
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
        // Stops at the first failure. The targets mounted until then are in the list, and the
        // block below undoes them before skipping.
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
    // A target that still shows the source's hosts file is still mounted and was not emptied.
    // Comparing the two lists covers all three targets at once, in order.
    std::vector<std::string> visible;
    for (const std::string& target : mounted)
    {
        if (fs::exists(target + "/etc/hosts"))
            visible.push_back(target);
        ::umount2(target.c_str(), MNT_DETACH);
    }
    EXPECT_TRUE(fs::exists(dir / "systemplate/etc/hosts"));
    EXPECT_EQ(mounted, visible);
    // A tree with a mount in it is left whole.
    EXPECT_TRUE(fs::exists(dir / "jails/0123abcd/tmp/user/doc.odt"));
}

TEST(JailUtilTest, SetupMakesAFreshRootAndReportsNoBindMountWithoutTheHelper)
{
    TempDir dir;
    makeLeftovers(dir);
    dir.write("systemplate/etc/hosts", "127.0.0.1 localhost");

    // The first pass has the leftovers to clear and the second starts from the empty root the
    // first one made.
    for (const bool wanted : { false, true })
    {
        ::setenv(JailUtil::BindMountEnv, "1", 1);
        // The variable was set to "1" just before, so the check below proves that setup removes
        // it, both when bind mounting is not wanted and when the probe fails.
        JailUtil::setupJails(wanted, dir / "jails/", dir / "systemplate");
        EXPECT_TRUE(fs::is_directory(dir / "jails"));
        // A failed probe leaves its empty directory to the next clean-up.
        EXPECT_EQ(wanted ? std::set<std::string>{ "zorv_test_mount" } : std::set<std::string>{},
                  namesIn(dir / "jails"))
            << wanted;
        EXPECT_EQ(nullptr, std::getenv(JailUtil::BindMountEnv)) << wanted;
        EXPECT_TRUE(fs::exists(dir / "systemplate/etc/hosts"));
    }
}

namespace
{
/// Points the application directory at dir/bin, where the recording helper stands in for the
/// mount helper, for the life of the object.
class RecordingHelper
{
public:
    // The directory must exist before the link is made in it. A second object on the same TempDir
    // would throw, as the link is already there.
    explicit RecordingHelper(const TempDir& dir)
        : _dir(dir)
        , _saved(Util::getApplicationPath())
    {
        fs::create_directories(dir / "bin");
        fs::create_symlink(std::string(TEST_BIN_DIR) + "/common_FakeMount",
                           dir / "bin/sorvanemount");
        Util::setApplicationPath(dir / "bin");
    }
    ~RecordingHelper() { Util::setApplicationPath(_saved); }

    /// The argument lists it was run with, one line each (unmounts with the resolved target).
    std::string calls() const { return readFile(_dir / "bin/calls"); }

private:
    // A reference only, so the TempDir has to be declared before this object and outlive it.
    const TempDir& _dir;
    const std::string _saved;
};

// Sets bind mounting for a scope. The destructor switches it off whatever it was before, so
// nesting two of these does not bring back the outer setting.
struct BindMountSetting
{
    explicit BindMountSetting(bool on)
    {
        if (on)
            JailUtil::enableBindMounting();
        else
            JailUtil::disableBindMounting();
    }
    ~BindMountSetting() { JailUtil::disableBindMounting(); }
};
} // namespace

TEST(JailUtilTest, CleanupRemovesCopiedJailsAndTheDirectoriesTheyEmptyAndWarnsOfTheRest)
{
    // An empty string in notEmpty stands for the child root itself. A jail that stays keeps its
    // parents non-empty, so "a/b/cv/x" without a marker gives three warnings: for a/b, for a and
    // for the root.
    const struct
    {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> left;     ///< Below the child root afterwards.
        std::vector<std::string> notEmpty; ///< Directories warned of, below the child root.
    } cases[] = {
        { "a copied jail deeper down", { "a/b/cv/x", "a/b/delete.me" }, {}, {} },
        // Taken as a jail, but neither marked nor empty: it and all above it stay.
        { "an unmarked jail", { "a/b/cv/x" }, { "a/b/cv/x" }, { "a/b", "a", "" } },
        { "a plain file", { "file" }, { "file" }, { "" } },
        { "tmp and extensions of what is not a jail",
          { "a/tmp/x/y", "a/extensions/e", "a/keep" },
          { "a/keep" },
          { "a", "" } },
        { "a jail's tmp and its copy marker", { "j/cv/x", "j/tmp/x/y", "j/delete.me" }, {}, {} },
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        for (const std::string& file : c.files)
            dir.write("jails/" + file, "x");
        LogCapture capture;
        JailUtil::cleanupJails(dir / "jails");
        for (const std::string& file : c.left)
            EXPECT_TRUE(fs::exists(dir / ("jails/" + file))) << c.what << ": " << file;
        EXPECT_EQ(!c.left.empty(), fs::exists(dir / "jails")) << c.what;
        for (const std::string& path : c.notEmpty)
        {
            // The root is handled apart because "jails/" + "" would end in a slash, which the
            // logged path does not have.
            const std::string shown = path.empty() ? dir / "jails" : dir / ("jails/" + path);
            EXPECT_EQ(1u, capture.countLevel("WRN", "Jails root directory [" + shown +
                                                        "] is not empty. Will not remove it."))
                << c.what << ": " << shown;
        }
        // With one warning found for each listed directory, an equal total rules out warnings
        // about others.
        EXPECT_EQ(c.notEmpty.size(), capture.countLevel("WRN", "is not empty. Will not remove it."))
            << c.what << capture.all();
    }
}

TEST(JailUtilTest, CleanupOfAMissingPathSaysSoAndChangesNothing)
{
    TempDir dir;
    LogCapture capture;
    JailUtil::cleanupJails(dir / "none/");
    // The / binds tighter than +, so the path is joined before the message. It is logged without
    // the slash it was passed with.
    EXPECT_TRUE(capture.contains("Directory [" + dir / "none" +
                                 "] is not a directory or doesn't exist."));
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(JailUtilTest, SafeRemoveDirTakesAnUnmarkedFullDirectoryOnlyWhenNothingIsBindMounted)
{
    for (const bool bindMounting : { true, false })
    {
        TempDir dir;
        dir.write("jail/cv/x", "x");
        const BindMountSetting setting(bindMounting);
        LogCapture capture;
        // Bind mounting on: the directory may hold mounts and is refused; off, the removal is
        // tried, but only of the directory itself, which fails quietly.
        EXPECT_EQ(!bindMounting, JailUtil::safeRemoveDir(dir / "jail")) << bindMounting;
        EXPECT_TRUE(fs::exists(dir / "jail/cv/x")) << bindMounting;
        EXPECT_EQ(bindMounting ? 1u : 0u,
                  capture.countLevel("WRN", "Path [" + dir / "jail" +
                                                "] is not empty. Will not remove it."))
            << bindMounting;

        // Marking the directory as copied makes removal of the full tree succeed in both settings.
        JailUtil::markJailCopied(dir / "jail");
        EXPECT_TRUE(JailUtil::isJailCopied(dir / "jail"));
        EXPECT_TRUE(JailUtil::safeRemoveDir(dir / "jail")) << bindMounting;
        EXPECT_FALSE(fs::exists(dir / "jail")) << bindMounting;
    }
}

TEST(JailUtilTest, HelperRunsGetTheirPathsWithoutTrailingSlashesAndNothingEmpty)
{
    TempDir dir;
    const RecordingHelper helper(dir);
    fs::create_directories(dir / "target");
    // The recording helper mounts nothing: binds fail, with their log line.
    LogCapture capture;
    // The log shows the paths as the caller wrote them, while the helper gets them without the
    // trailing slashes.
    EXPECT_FALSE(JailUtil::bind(dir / "source/", dir / "target//"));
    EXPECT_TRUE(capture.contains("Failed to bind-mount [" + dir / "source/" + "] -> [" +
                                 dir / "target//" + "]."));
    // Stripping the slash from "/" leaves nothing, and the empty source is not passed on. The
    // helper then sees one path, which is why its second "-b" line below has the form it records
    // for a single target.
    EXPECT_FALSE(JailUtil::bind("/", dir / "target"));
    EXPECT_FALSE(JailUtil::remountReadonly(dir / "source", dir / "target"));
    EXPECT_TRUE(capture.contains("Failed to mount [" + dir / "source" + "] -> [" + dir / "target" +
                                 "] readonly."));
    EXPECT_TRUE(JailUtil::unmount(dir / "target/"));
    EXPECT_TRUE(capture.contains("Unmounted [" + dir / "target/" + "] successfully."));
    // The four runs in call order; the line ends also show that no further run took place.
    EXPECT_EQ("-b " + dir / "source" + ' ' + dir / "target" + '\n' + "-b " + dir / "target" +
                  " = " + dir / "target" + '\n' + "-r " + dir / "source" + ' ' +
                  dir / "target" + '\n' + "-u " + dir / "target" + " = " + dir / "target" + '\n',
              helper.calls());
}

TEST(JailUtilTest, WithoutTheHelperEveryMountOperationFails)
{
    TempDir dir;
    const std::string saved = Util::getApplicationPath();
    // The fresh directory holds no sorvanemount, so there is nothing to run.
    Util::setApplicationPath(dir.path());
    LogCapture capture;
    EXPECT_FALSE(JailUtil::bind(dir / "a", dir / "b"));
    // bind makes its target directory before it tries the mount, so the directory is there even
    // after a failure.
    EXPECT_TRUE(fs::is_directory(dir / "b"));
    EXPECT_FALSE(JailUtil::remountReadonly(dir / "a", dir / "b"));
    EXPECT_FALSE(JailUtil::unmount(dir / "b"));
    Util::setApplicationPath(saved);
    EXPECT_EQ(1u, capture.countLevel("ERR", "Failed to bind-mount ["));
    EXPECT_EQ(1u, capture.countLevel("ERR", "Failed to mount ["));
    EXPECT_EQ(1u, capture.countLevel("ERR", "Failed to unmount [" + dir / "b" + "]."));
}

TEST(JailUtilTest, SetupWithoutBindMountingNeverRunsTheHelper)
{
    TempDir dir;
    const RecordingHelper helper(dir);
    ::setenv(JailUtil::BindMountEnv, "1", 1);
    LogCapture capture;
    JailUtil::setupJails(false, dir / "jails", dir / "systemplate");
    // The variable held "1" before the call, so this fails if setup leaves an inherited setting
    // alone.
    EXPECT_FALSE(JailUtil::isBindMountingEnabled());
    // The clean-up before it unmounts what may be left; no bind is tried.
    EXPECT_EQ(std::string::npos, helper.calls().find("-b")) << helper.calls();
    EXPECT_TRUE(capture.contains("Disabling Bind-Mounting of jail contents per mount_jail_tree "
                                 "config in sorvane.xml."));
    EXPECT_TRUE(fs::is_directory(dir / "jails"));
}

TEST(JailUtilTest, CleanupAsksTheHelperToUnmountOnlyWhatTheMountTableShows)
{
    TempDir dir;
    const RecordingHelper helper(dir);
    for (const bool bindMounting : { false, true })
    {
        LogCapture capture;
        // Gives each pass a fresh root, with bind mounting off until BindMountSetting below
        // changes it.
        JailUtil::setupJails(false, dir / "jails", dir / "systemplate");
        makeLeftovers(dir);
        dir.write("jails/tmp/bind-test/.keep", "");
        const BindMountSetting setting(bindMounting);
        JailUtil::cleanupJails(dir / "jails");
        EXPECT_FALSE(fs::exists(dir / "jails")) << bindMounting;
        // The record is never cleared, so an empty one in the second pass covers the first as
        // well.
        EXPECT_EQ("", helper.calls()) << bindMounting;
        EXPECT_EQ(0u, capture.countLevel("ERR", "")) << bindMounting << capture.all();
    }

    Unmounter mounts;
    dir.write("jails/0123abcd/delete.me", "");
    const std::string cv = dir / "jails/0123abcd/cv";
    const std::string extensions = cv + "/share/extensions";
    // cv has to be mounted first: the directories for the inner mount are then made inside its
    // tmpfs. In the other order cv would hide them.
    if (!mountTmpfs(cv) || !mountTmpfs(extensions))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    mounts.paths = { cv, extensions };
    // A mount that still contains another is busy and cannot be unmounted normally, so the inner
    // one has to go first for both calls to work.
    JailUtil::cleanupJails(dir / "jails");
    // The inner mount first, each by the name the mount table gives it.
    EXPECT_EQ("-u " + extensions + " = " + extensions + "\n-u " + cv + " = " + cv + "\n",
              helper.calls());
    EXPECT_FALSE(fs::exists(dir / "jails"));
}

TEST(JailUtilTest, AChildRootThatDoesNotExistYetIsCheckedWithoutAnError)
{
    TempDir dir;
    LogCapture capture;
    EXPECT_FALSE(JailUtil::isSystemDirectory(dir / "state/jails"));
    // The parent "state" is missing too, so setup has to create the whole path.
    JailUtil::setupJails(false, dir / "state/jails", dir / "systemplate");
    EXPECT_TRUE(fs::is_directory(dir / "state/jails"));
    EXPECT_EQ(0u, capture.countLevel("ERR", "")) << capture.all();
}

TEST(JailUtilTest, NoChildRootIsTheFileSystemRootOrASystemDirectory)
{
    TempDir dir;
    // The name lies in the scratch directory but resolves to /etc, so comparing the text alone
    // would miss it.
    fs::create_directory_symlink("/etc", dir / "etc-link");
    // Spellings with doubled or trailing slashes, ".." or a link count as the directory they lead
    // to. A directory below a system directory is not one itself: /tmp is refused, /tmp/jails is
    // not.
    const struct
    {
        std::string path;
        bool system;
    } cases[] = {
        { "/", true },           { "//", true },          { "/usr", true },
        { "/usr/", true },       { "/tmp", true },        { "/usr/../etc", true },
        { dir / "etc-link", true }, { "/var//", true },   { "/jails", false },
        { "/tmp/jails", false }, { dir / "jails", false }, { "/opt/sorvane/jails", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.system, JailUtil::isSystemDirectory(c.path)) << c.path;
}

TEST(JailUtilTest, ASystemDirectoryAsTheChildRootIsRefusedBeforeAnythingIsTouched)
{
    // /proc: a system directory where a clean-up could not remove anything even if it ran.
    LogCapture capture;
    // cleanupJails refuses with a log line and returns, while setupJails below refuses the same
    // root by throwing. The logged path has lost its trailing slash.
    JailUtil::cleanupJails("/proc/");
    EXPECT_EQ(1u, capture.countLevel("ERR", "Refusing to clean up jails in [/proc]"));
    ::setenv(JailUtil::BindMountEnv, "1", 1);
    EXPECT_THROW(JailUtil::setupJails(true, "/proc", "/proc/self"), Poco::InvalidArgumentException);
    // The setting is switched off even though setup was refused, so "1" does not outlive the
    // exception.
    EXPECT_FALSE(JailUtil::isBindMountingEnabled());
    // The capture spans both calls, so these two counts show that neither got as far as cleaning
    // up or running the helper.
    EXPECT_EQ(0u, capture.count("Cleaning up childroot directory"));
    EXPECT_EQ(0u, capture.count("Executing sorvanemount"));
}
