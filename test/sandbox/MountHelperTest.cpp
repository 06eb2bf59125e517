// The mount helper as installed: setuid root, run by the user "zorv" (see MountHelperInstall);
// where that cannot be done (not root, no setuid on /tmp), the tests are skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "../support/MountHelperInstall.hpp"
#include "../support/Subprocess.hpp"
#include "../support/TempDir.hpp"

namespace fs = std::filesystem;

namespace
{
// Lists the mount points this process sees, in the kernel's order. TearDown relies on that order
// when it walks the list backwards.
std::vector<std::string> mountPoints()
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        // The mount point is the fifth field: "36 35 98:0 / /mnt rw" yields "/mnt". The fields
        // after it are not needed, and a line with fewer than five is passed over.
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint)
            points.push_back(mountPoint);
    }
    return points;
}

bool isMounted(const std::string& path)
{
    // Plain text comparison against the kernel's resolved paths: a path that goes through a
    // symbolic link, or ends in a slash, is not found even when something is mounted there.
    for (const std::string& point : mountPoints())
        if (point == path)
            return true;
    return false;
}

struct HelperRun
{
    int code = -1;
    std::string err;
    std::string out;
};
} // namespace

class MountHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // install() answers with an empty string on success and otherwise with the reason, which
        // becomes the skip message. Skipping leaves SetUp at once, so the tree below is not built
        // and the test body does not run, but TearDown still does.
        const std::string why = _install.install(_dir / "bin", _dir / "systemplate",
                                                 _dir / "engine", _dir / "jails");
        if (!why.empty())
            GTEST_SKIP() << why;
        _helper = _install.helper;
        _uid = _install.uid;
        _gid = _install.gid;

        // Each part of the tree has its use: hosts and kitbinary show through a bind mount,
        // jails/j/file is a target that is no directory, and outside/precious lies beyond every
        // permitted root.
        _dir.write("systemplate/etc/hosts", "127.0.0.1 localhost\n");
        _dir.write("engine/program/kitbinary", "engine");
        _dir.write("jails/j/file", "plain");
        _dir.write("outside/precious", "keep");
        fs::create_directories(_dir / "jails/j/cv");
        fs::create_directories(_dir / "links");
        // toEtc leads out of the permitted sources, while toTemplate and toJails lead to permitted
        // places. jails/j/link is itself the last name of a target, which is refused although it
        // points to a directory below the child root.
        fs::create_directory_symlink("/etc", _dir / "links/toEtc");
        fs::create_directory_symlink(_dir / "systemplate", _dir / "links/toTemplate");
        fs::create_directory_symlink(_dir / "jails", _dir / "links/toJails");
        fs::create_directory_symlink(_dir / "jails/j/cv", _dir / "jails/j/link");
    }

    void TearDown() override
    {
        // Whatever a failed test left mounted below the scratch directory goes first.
        const std::string prefix = _dir.path() + '/';
        std::vector<std::string> points = mountPoints();
        // Backwards, so that a mount made on top of or inside another goes before the one it
        // depends on. MNT_DETACH also takes mounts that are still in use. The members, _dir among
        // them, are destroyed only after this.
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0)
                ::umount2(it->c_str(), MNT_DETACH);
    }

    /// Runs the installed helper with the arguments, as zorv or as root.
    HelperRun run(const std::vector<std::string>& args, bool asZorv = true) const
    {
        const std::string helper = _helper;
        const uid_t uid = _uid;
        const gid_t gid = _gid;
        Subprocess child(
            [&]
            {
                // Groups and gid go first, because after setuid() the process no longer has the
                // right to change them. Exit code 126 keeps a failed switch apart from the
                // helper's own 0 and 1.
                if (asZorv && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
                               ::setuid(uid) != 0))
                    return 126;
                // The full path is also argv[0]; the expected messages start with it. The strings
                // must live until execv(), which they do as the captured variables belong to the
                // waiting caller.
                std::vector<char*> argv{ const_cast<char*>(helper.c_str()) };
                for (const std::string& arg : args)
                    argv.push_back(const_cast<char*>(arg.c_str()));
                argv.push_back(nullptr);
                ::execv(helper.c_str(), argv.data());
                // Reached only when execv() failed, as a successful call does not return.
                return 127;
            });
        EXPECT_TRUE(child.waitExit());
        return { child.exitCode(), child.err(), child.out() };
    }

    // Compared byte for byte with the helper's error output, so a change to the helper's wording
    // has to be repeated here.
    std::string usage() const
    {
        return "Usage: " + _helper + " <-s|-r> <source path> <target path>\n       " + _helper +
               " -u <target>.\n       -b bind and mount the source to target.\n       -r bind "
               "and mount the source to target as readonly.\n       -u to unmount the target.\n";
    }

    // Declared before _install and therefore destroyed after it, as the installed files lie below
    // this directory.
    TempDir _dir;
    testsupport::MountHelperInstall _install;
    std::string _helper;
    uid_t _uid = 0;
    gid_t _gid = 0;
};

// The caller is checked before the arguments: no arguments, an unmount and a bind all end with the
// same two messages, where zorv would get the usage text for the empty list.
TEST_F(MountHelperTest, RefusesEveryOtherCallerRootIncluded)
{
    for (const std::vector<std::string>& args :
         { std::vector<std::string>{}, { "-u", _dir / "jails/j/cv" },
           { "-b", _dir / "systemplate", _dir / "jails/j/cv" } })
    {
        const HelperRun result = run(args, false);
        EXPECT_EQ(1, result.code);
        EXPECT_EQ("Error: sorvanemount incorrect user-name: root - aborting\n" + _helper +
                      ": incorrect UID.",
                  result.err);
    }
    EXPECT_FALSE(isMounted(_dir / "jails/j/cv"));
}

// Runs as zorv, so the caller check passes and the arguments decide. The count is judged first,
// then whether source and target are directories, then whether they lie below the permitted roots.
TEST_F(MountHelperTest, UsageRefusalsAndCallsThatDoNothing)
{
    const std::string templ = _dir / "systemplate";
    const std::string cv = _dir / "jails/j/cv";
    const std::string& self = _helper;
    // With both paths bad, the source is the one reported. "-x" with good directories ends
    // silently with 0, yet with a plain file as source it fails, so the directory checks do not
    // depend on the option. The child root itself is refused, as a target must lie strictly below
    // it. From jails/j/cv, "/../../../outside" climbs through j and jails to the scratch directory
    // and ends in outside; the message still shows the path as it was given.
    const struct
    {
        std::vector<std::string> args;
        int code;
        std::string err; ///< "usage" for the usage text.
    } cases[] = {
        { {}, 1, "usage" },
        { { "-u" }, 1, "usage" },
        { { "-b", templ }, 1, "usage" },
        { { "-b", templ, cv, "extra" }, 1, "usage" },
        { { "-u", _dir / "jails/missing" }, 0, "" },
        { { "-u", _dir / "jails/j/file" }, 0, "" },
        { { "-u", cv }, 0, "" },
        { { "-x", templ, cv }, 0, "" },
        { { "-b", _dir / "jails/j/file", _dir / "nowhere" }, 1,
          self + ": cannot mount from invalid source directory [" + _dir / "jails/j/file" +
              "].\n" },
        { { "-x", _dir / "jails/j/file", cv }, 1,
          self + ": cannot mount from invalid source directory [" + _dir / "jails/j/file" +
              "].\n" },
        { { "-b", templ, _dir / "jails/j/file" }, 1,
          self + ": cannot mount on invalid target directory [" + _dir / "jails/j/file" + "].\n" },
        // Three arguments: the empty one is the source, not an unmount.
        { { "-u", "", cv }, 1, self + ": cannot mount from invalid source directory [].\n" },
        // Only below the child root, and from the templates.
        { { "-u", "/" }, 1, self + ": refusing to unmount [/]: not below the child root.\n" },
        { { "-u", _dir / "outside" }, 1,
          self + ": refusing to unmount [" + _dir / "outside" + "]: not below the child root.\n" },
        { { "-u", _dir / "jails" }, 1,
          self + ": refusing to unmount [" + _dir / "jails" + "]: not below the child root.\n" },
        { { "-b", _dir / "outside", cv }, 1,
          self + ": refusing to mount from [" + _dir / "outside" +
              "]: not below the system template or the engine installation.\n" },
        { { "-b", _dir / "links/toEtc", cv }, 1,
          self + ": refusing to mount from [" + _dir / "links/toEtc" +
              "]: not below the system template or the engine installation.\n" },
        { { "-r", _dir / "outside", cv }, 1,
          self + ": refusing to mount from [" + _dir / "outside" +
              "]: not below the system template or the engine installation.\n" },
        { { "-b", templ, _dir / "outside" }, 1,
          self + ": refusing to mount on [" + _dir / "outside" + "]: not below the child root.\n" },
        { { "-b", templ, cv + "/../../../outside" }, 1,
          self + ": refusing to mount on [" + cv + "/../../../outside" +
              "]: not below the child root.\n" },
        { { "-b", templ, _dir / "jails/j/link" }, 1,
          self + ": refusing to mount on [" + _dir / "jails/j/link" +
              "]: it is a symbolic link.\n" },
    };
    for (const auto& c : cases)
    {
        std::string line;
        // The brackets make an empty argument visible as [] in a failure message.
        for (const std::string& arg : c.args)
            line += " [" + arg + ']';
        const HelperRun result = run(c.args);
        EXPECT_EQ(c.code, result.code) << line << ": " << result.err;
        EXPECT_EQ(c.err == "usage" ? usage() : c.err, result.err) << line;
        EXPECT_EQ("", result.out) << line;
        // Checked after every case, because a refusal that had already mounted something would
        // still give the right code and text.
        EXPECT_FALSE(isMounted(cv)) << line;
        EXPECT_FALSE(isMounted(_dir / "outside")) << line;
    }
    // Nothing may have been mounted over outside or removed from it by the refused calls.
    EXPECT_TRUE(fs::exists(_dir / "outside/precious"));
}

// The steps build on one another: the second call meets the mount left by the first, and the
// unmount has to clear what both have done. The ASSERTs stop the test where the later steps would
// have no meaning.
TEST_F(MountHelperTest, BindsReadOnlyRemountsAndUnmounts)
{
    const std::string cv = _dir / "jails/j/cv";
    // Links before the last name are resolved, on both sides.
    HelperRun result = run({ "-b", _dir / "links/toTemplate", _dir / "links/toJails/j/cv" });
    ASSERT_EQ(0, result.code) << result.err;
    EXPECT_EQ("", result.err);
    // Asks for the resolved path, not the one through links/toJails, since that is how the kernel
    // lists it.
    EXPECT_TRUE(isMounted(cv));
    EXPECT_TRUE(fs::exists(cv + "/etc/hosts"));

    result = run({ "-r", _dir / "systemplate", cv });
    ASSERT_EQ(0, result.code) << result.err;
    // The test itself runs as root, so permission bits would not stop this write; only a read-only
    // mount explains EROFS.
    const int fd = ::open((cv + "/etc/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Saved at once, as close() and the checks below may change errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(EROFS, error);

    result = run({ "-u", cv });
    EXPECT_EQ(0, result.code) << result.err;
    EXPECT_EQ("", result.err);
    // A single -u must leave no layer behind, neither from -b nor from -r. The empty directory
    // then shows that the plain cv is visible again and not the template.
    EXPECT_FALSE(isMounted(cv));
    EXPECT_TRUE(fs::is_empty(cv));

    // The engine installation is a source too.
    fs::create_directories(_dir / "jails/j/engine");
    result = run({ "-b", _dir / "engine", _dir / "jails/j/engine" });
    EXPECT_EQ(0, result.code) << result.err;
    EXPECT_TRUE(fs::exists(_dir / "jails/j/engine/program/kitbinary"));
    EXPECT_EQ(0, run({ "-u", _dir / "jails/j/engine" }).code);
    EXPECT_FALSE(isMounted(_dir / "jails/j/engine"));
}

// Uses a source and target that are otherwise accepted, so the refusal can only come from the
// state of the configuration file.
TEST_F(MountHelperTest, RootsFromAFileAnyoneElseCouldWriteAreRefused)
{
    const std::string conf = _dir / "bin/sorvanemount.conf";
    // Each pair breaks one condition alone: root's file that all may write, then a file with
    // normal mode that belongs to zorv.
    for (const auto& [mode, owner] : { std::pair<mode_t, uid_t>{ 0666, 0 },
                                       std::pair<mode_t, uid_t>{ 0644, _uid } })
    {
        // Mode and owner are both set in every round, so the second case does not inherit 0666
        // from the first.
        ASSERT_EQ(0, ::chmod(conf.c_str(), mode));
        ASSERT_EQ(0, ::chown(conf.c_str(), owner, 0));
        const HelperRun result = run({ "-b", _dir / "systemplate", _dir / "jails/j/cv" });
        EXPECT_EQ(1, result.code) << mode;
        EXPECT_EQ(_helper + ": [" + conf + "] is not root's alone.\n", result.err) << mode;
        EXPECT_FALSE(isMounted(_dir / "jails/j/cv"));
    }
}
