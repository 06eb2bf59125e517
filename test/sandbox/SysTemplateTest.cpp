/*
 * Exercises the jail template set-up against the real system files of the host, with a scratch
 * directory for each test. The first three tests follow the dynamic files: linked while the
 * template is fresh, copied once an outdated file is met, and given up together with bind mounting
 * when a copy fails. The linked state and the environment variable are not tied to a directory, so
 * these tests read them after their own set-up call. Results are checked in the file system and in
 * the captured log. The last two tests cover the links to the random devices and the device nodes
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "JailUtil.hpp"
#include "SysTemplate.hpp"
#include "../support/LogCapture.hpp"
#include "../support/Subprocess.hpp"
#include "../support/TempDir.hpp"

namespace fs = std::filesystem;
namespace SysTemplate = JailUtil::SysTemplate;

namespace
{
// Follows symbolic links, and any failure of stat counts as absent, so a dangling link on the host
// is treated like a missing file.
bool hostHas(const std::string& file)
{
    struct stat st;
    return ::stat(file.c_str(), &st) == 0;
}

// A file that can't be opened reads as an empty string instead of raising an error.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The template file of the host file, with the host file's size and the given times.
void writeStale(const TempDir& dir, const std::string& hostFile, const timespec& modified)
{
    // The host name starts with a slash, so /etc/hosts lands in systemplate/etc/hosts. Growing the
    // empty file fills it with zero bytes: the size matches, the text doesn't.
    const std::string path = dir.write("systemplate" + hostFile, "");
    fs::resize_file(path, fs::file_size(hostFile));
    // Access and modification time get the same value. They are set after the resize, which would
    // otherwise leave a newer modification time.
    const timespec times[2] = { modified, modified };
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

timespec modificationOf(const std::string& path)
{
    struct stat st;
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}
} // namespace

TEST(SysTemplateTest, FirstSetUpLinksTheHostFilesAndRefreshesThenLookAtNothing)
{
    TempDir dir;
    // There are no earlier copies here that could count as outdated, so linking stays possible.
    fs::create_directories(dir / "systemplate/etc");
    LogCapture capture;
    ::setenv(JailUtil::BindMountEnv, "1", 1);
    SysTemplate::setupDynamicFiles(dir / "systemplate");

    EXPECT_TRUE(SysTemplate::areDynamicFilesLinked());
    EXPECT_NE(nullptr, std::getenv(JailUtil::BindMountEnv));
    for (const char* hostFile : SysTemplate::DynamicSystemFiles)
    {
        // The check below uses symlink_status, which looks at the entry itself: a symbolic link
        // counts even if its target can't be reached.
        const std::string copy = dir / ("systemplate" + std::string(hostFile));
        // A missing host file is skipped without a word.
        EXPECT_EQ(hostHas(hostFile), fs::exists(fs::symlink_status(copy))) << hostFile;
        EXPECT_EQ(hostHas(hostFile), capture.contains(copy)) << hostFile;
    }
    // The / binds tighter than the +, so the path is joined first and the message text is put
    // around it.
    EXPECT_TRUE(capture.contains("Systemplate dynamic files in [" + dir / "systemplate" +
                                 "] are linked and will remain up-to-date."));

    // While linked, a refresh touches nothing: even a vanished template is current.
    fs::remove_all(dir / "systemplate");
    EXPECT_TRUE(SysTemplate::updateDynamicFiles(dir / "systemplate"));
    EXPECT_FALSE(fs::exists(dir / "systemplate"));
    ::unsetenv(JailUtil::BindMountEnv);
}

TEST(SysTemplateTest, AnOutdatedFileTurnsLinkingOffAndIsCopiedWithLaterOnes)
{
    if (!hostHas("/etc/passwd") || !hostHas("/etc/hosts"))
        GTEST_SKIP() << "the host has no /etc/passwd or /etc/hosts";
    TempDir dir;
    // One outdated copy is enough to switch the pass from linking to copying.
    dir.write("systemplate/etc/passwd", "stale");
    // Same size and time down to the millisecond: current, whatever it holds.
    timespec almost = modificationOf("/etc/hosts");
    // Cuts the time down to whole milliseconds, or adds 1 ns if it is whole already, so it differs
    // from the host's time within the same millisecond: 123456789 becomes 123000000, and 123000000
    // becomes 123000001.
    almost.tv_nsec = almost.tv_nsec / 1000000 * 1000000 + (almost.tv_nsec % 1000000 ? 0 : 1);
    writeStale(dir, "/etc/hosts", almost);
    LogCapture capture;
    SysTemplate::setupDynamicFiles(dir / "systemplate");

    EXPECT_FALSE(SysTemplate::areDynamicFilesLinked());
    const std::string passwd = dir / "systemplate/etc/passwd";
    // Reading through a link would give the same text as a copy, so the kind of entry is checked
    // before the content.
    EXPECT_FALSE(fs::is_symlink(passwd));
    EXPECT_EQ(contentOf("/etc/passwd"), contentOf(passwd));
    // The copy carries the host file's modification time. With the time of copying instead, the
    // next pass would find it outdated again.
    EXPECT_EQ(modificationOf("/etc/passwd").tv_sec, modificationOf(passwd).tv_sec);
    EXPECT_EQ(1u, capture.count("Will copy and disable linking dynamic system files in this run."));
    EXPECT_TRUE(capture.contains("Copying [/etc/passwd] -> [" + passwd + "]."));
    // Later files are copied, not linked.
    if (hostHas("/etc/group"))
    {
        EXPECT_TRUE(capture.contains("Copying [/etc/group] -> [" + dir / "systemplate/etc/group"));
    }
    EXPECT_EQ(0u, capture.count("Linking [/etc/group]"));
    EXPECT_TRUE(capture.contains("File [" + dir / "systemplate/etc/hosts" + "] is already up-to-date."));
    // The zero-filled file is still in place, which shows that size and time decide and the
    // content isn't compared.
    EXPECT_NE(contentOf("/etc/hosts"), contentOf(dir / "systemplate/etc/hosts"));
    EXPECT_TRUE(capture.contains("will be copied to keep them up-to-date."));

    // Copies are refreshed: a host change shows in the next pass.
    fs::remove(passwd);
    // A missing copy counts as outdated in copying mode and is made anew, whereas in linked mode
    // the same call leaves even a removed template alone.
    EXPECT_TRUE(SysTemplate::updateDynamicFiles(dir / "systemplate"));
    EXPECT_EQ(contentOf("/etc/passwd"), contentOf(passwd));
}

TEST(SysTemplateTest, AFailedCopyStopsThePassAndTurnsBindMountingOff)
{
    // A file that the host lacks is skipped, so without /etc/group the blocked copy would never be
    // tried and the pass would not fail.
    if (!hostHas("/etc/passwd") || !hostHas("/etc/group"))
        GTEST_SKIP() << "the host has no /etc/passwd or /etc/group";
    TempDir dir;
    // A directory where the copy of the second file must go: neither link nor copy can win.
    fs::create_directories(dir / "systemplate/etc/group/inside");
    ::setenv(JailUtil::BindMountEnv, "1", 1);
    LogCapture capture;
    // The variable was set just above, so finding it gone afterwards shows that the failure
    // removed it.
    SysTemplate::setupDynamicFiles(dir / "systemplate");

    EXPECT_EQ(nullptr, std::getenv(JailUtil::BindMountEnv));
    EXPECT_FALSE(SysTemplate::areDynamicFilesLinked());
    EXPECT_TRUE(capture.contains("Failed to update the dynamic files in [" + dir / "systemplate" +
                                 "]. Will disable bind-mounting in this run"));
    // The files after it were not looked at.
    EXPECT_EQ(0u, capture.count(dir / "systemplate/etc/hosts"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "systemplate/etc/hosts")));
}

TEST(SysTemplateTest, RandomDeviceLinksAreMadeOnceAndWhatIsThereStays)
{
    TempDir dir;
    const std::string dev = dir / "systemplate/dev";
    {
        LogCapture capture;
        // The test makes no dev directory, so this call has to create it along with the links.
        SysTemplate::setupRandomDeviceLinks(dir / "systemplate");
        // The target is relative to dev: it goes up to the template root and down to
        // tmp/dev/random. read_symlink returns the stored text, so the target needn't exist.
        EXPECT_EQ("../tmp/dev/random", fs::read_symlink(dev + "/random").string());
        EXPECT_EQ("../tmp/dev/urandom", fs::read_symlink(dev + "/urandom").string());
    }

    fs::remove(dev + "/random");
    fs::create_symlink("../elsewhere", dev + "/random");
    fs::remove(dev + "/urandom");
    dir.write("systemplate/dev/urandom", "plain");
    LogCapture capture;
    SysTemplate::setupRandomDeviceLinks(dir / "systemplate");
    EXPECT_EQ("../elsewhere", fs::read_symlink(dev + "/random").string());
    EXPECT_TRUE(capture.contains("Random device link [" + dev + "/random] already exists."));
    EXPECT_EQ("plain", contentOf(dev + "/urandom"));
    // An existing link is accepted whatever its target, while a plain file earns a warning;
    // neither is replaced.
    EXPECT_EQ(1u, capture.countLevel("WRN", "Random device link [" + dev +
                                                "/urandom] exists but isn't a link."));
}

TEST(SysTemplateTest, JailDeviceNodesAreRandomDevicesOrLoggedFailures)
{
    TempDir dir;
    // Group and others get the execute bit so that the child without rights can still pass through
    // to its own root.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(dir / "kept/dev");
    dir.write("kept/dev/random", "not a device");

    const struct
    {
        const char* what;
        std::string root;
        bool mayMakeNodes; ///< Without the right to make device nodes, each is an error.
    } cases[] = {
        { "a fresh tmp", dir / "fresh", true },
        { "an existing entry", dir / "kept", true },
        { "a process without the right", dir / "barred", false },
    };
    for (const auto& c : cases)
    {
        fs::create_directories(c.root);
        fs::permissions(c.root, fs::perms::all);
        // Giving up root can't be undone within a process, so each case runs in a child and
        // reports its count of failures on standard output.
        Subprocess child(
            [&]
            {
                // A parent that isn't root lacks the right already, so nothing has to be dropped.
                // Status 3 tells a failed setuid from a failed test.
                if (!c.mayMakeNodes && ::geteuid() == 0 && ::setuid(65534) != 0)
                    return 3;
                LogCapture capture;
                JailUtil::setupJailDevNodes(c.root);
                std::printf("%zu\n", capture.count("failed. Mount must not use nodev flag. (EPERM"));
                return 0;
            });
        ASSERT_TRUE(child.waitExit()) << c.what;
        ASSERT_EQ(0, child.exitCode()) << c.what << child.err();
        const bool canMake = c.mayMakeNodes && ::geteuid() == 0;
        // Without the right, each node that is attempted fails once: two in an empty root, but one
        // in kept, where random exists and is left alone.
        EXPECT_EQ(canMake ? "0\n" : (c.root == dir / "kept" ? "1\n" : "2\n"), child.out())
            << c.what << ": " << child.err();

        // On Linux both devices have major number 1, with minor 8 for random and 9 for urandom.
        for (const auto& [name, minor] : { std::pair<const char*, unsigned>{ "random", 8 },
                                           std::pair<const char*, unsigned>{ "urandom", 9 } })
        {
            struct stat st;
            const std::string node = c.root + "/dev/" + name;
            if (c.root == dir / "kept" && std::string(name) == "random")
            {
                EXPECT_EQ("not a device", contentOf(node)) << c.what;
                continue;
            }
            if (!canMake)
            {
                EXPECT_FALSE(fs::exists(node)) << c.what << ' ' << name;
                continue;
            }
            // lstat doesn't follow links, so a link to the host's device would not pass as a node.
            ASSERT_EQ(0, ::lstat(node.c_str(), &st)) << c.what << ' ' << name;
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.what << ' ' << name;
            EXPECT_EQ(::makedev(1, minor), st.st_rdev) << c.what << ' ' << name;
        }
    }
}
