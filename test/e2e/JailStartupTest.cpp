// The child root at start-up, for --cleanup and at exit: which leftovers go, what the log says,
// the bind-mount probe through the mount helper, and the limits and filter the kits run under.
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "../support/MountHelperInstall.hpp"
#include "DaemonFixture.hpp"

namespace fs = std::filesystem;
using daemon_test::Daemon;
using daemon_test::waitFor;

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Runs the real server on a child root prepared under the test's own directory and judges it from
// outside: by what is left on disk, by the log on stderr and by the /proc entries of the server,
// forkit and kits. makeLeftovers and expectLeftoversCleaned belong together and serve both the
// start-up and the --cleanup test. Tests that need a running server wait for readyLine, which
// depends on the port chosen beforehand, then take a copy of the log and finish with SIGTERM and
// an exit code of 0.
constexpr bool SanitizerShadowMemory = true;
#else
constexpr bool SanitizerShadowMemory = false;
#endif

std::string envValue(const std::vector<std::string>& environ, const std::string& name)
{
    // Comparing the equals sign as well keeps a name from matching a longer variable that starts
    // with it. The text returned for a missing variable differs from the empty string of one that
    // is set to nothing.
    for (const std::string& entry : environ)
        if (entry.compare(0, name.size() + 1, name + '=') == 0)
            return entry.substr(name.size() + 1);
    return "<unset>";
}

/// The soft limit column of one line of /proc/<pid>/limits.
std::string limitOf(int pid, const std::string& name)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind(name, 0) == 0)
        {
            // The name column is 26 characters wide and the names contain spaces, so it is cut off
            // by width before the soft limit is read as a word. The result stays text because it
            // may be "unlimited".
            std::istringstream fields(line.substr(26));
            std::string soft;
            fields >> soft;
            return soft;
        }
    // Also the result when the process has already gone and its file cannot be opened.
    return std::string();
}

std::string statusField(int pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon and tab are part of the match, so "Seccomp" does not pick up "Seccomp_filters";
    // the value starts two characters after the name.
    while (std::getline(status, line))
        if (line.rfind(name + ":\t", 0) == 0)
            return line.substr(name.size() + 2);
    return std::string();
}

// Holds the port between starting a server and waiting for it, and the pair of helpers that lay
// out leftovers and check them. The leftovers have to be written before the server or the
// --cleanup run starts.
class JailStartupTest : public DaemonFixture
{
protected:
    /// A child root with a copied and a bind-mounted jail, one deeper down, shared entries, a
    /// stray file and a link to a directory outside that looks like a jail.
    void makeLeftovers() const
    {
        dir().write("jails/copied/cv/program/x", "x");
        dir().write("jails/copied/tmp/doc.odt", "doc");
        // This marker is the difference from the mounted jail below: with it the whole jail goes,
        // without it only the jail's tmp does.
        dir().write("jails/copied/delete.me", "");
        dir().write("jails/mounted/cv/program/x", "x");
        dir().write("jails/mounted/tmp/doc.odt", "doc");
        // One level further down, so it is found only if a directory without an engine directory
        // is searched in turn.
        dir().write("jails/deeper/a/cv/x", "x");
        dir().write("jails/deeper/a/delete.me", "");
        dir().write("jails/tmp/t", "t");
        dir().write("jails/stray", "stray");
        // Has both cv and tmp, so a clean-up that followed the link to it would take it for a jail
        // and delete files outside the child root.
        dir().write("outside/cv/x", "keep");
        dir().write("outside/tmp/precious", "keep");
        fs::create_directory_symlink(dir() / "outside", dir() / "jails/outlink");
    }

    /// Only what the clean-up may remove is gone.
    void expectLeftoversCleaned(const std::string& err) const
    {
        EXPECT_FALSE(fs::exists(dir() / "jails/copied")) << err;
        EXPECT_FALSE(fs::exists(dir() / "jails/deeper")) << err;
        EXPECT_FALSE(fs::exists(dir() / "jails/tmp")) << err;
        // Not marked as copied: its tmp goes, what may be mounted stays.
        EXPECT_FALSE(fs::exists(dir() / "jails/mounted/tmp")) << err;
        // The engine directory of an unmarked jail could be a live mount of the shared tree, where
        // deleting would reach the original.
        EXPECT_TRUE(fs::exists(dir() / "jails/mounted/cv/program/x")) << err;
        EXPECT_TRUE(fs::exists(dir() / "jails/stray")) << err;
        EXPECT_TRUE(fs::is_symlink(dir() / "jails/outlink")) << err;
        EXPECT_TRUE(fs::exists(dir() / "outside/cv/x")) << err;
        EXPECT_TRUE(fs::exists(dir() / "outside/tmp/precious")) << err;

        const std::string root = dir() / "jails";
        // Each text is looked for together with the source file name that follows it in the log,
        // so the message must end exactly there. Both the mounted jail and the root report that
        // they are not empty, because something was left in them.
        for (const std::string& line :
             { "Cleaning up childroot directory [" + root + "].",
               "Directory [" + root + "] is not a jail, recursing.",
               "Removing jail [" + root + "/copied].", "Removing jail [" + root + "/mounted].",
               "Directory [" + root + "/deeper] is not a jail, recursing.",
               "Removing jail [" + root + "/deeper/a].",
               "Directory [" + root + "/stray] is not a directory or doesn't exist.",
               "Directory [" + root + "/outlink] is not a directory or doesn't exist.",
               "Jails root directory [" + root + "/mounted] is not empty. Will not remove it.",
               "Jails root directory [" + root + "] is not empty. Will not remove it." })
            EXPECT_NE(std::string::npos, err.find(line + "| common/JailUtil.cpp")) << line;
        // The bracket is left open so that a path below the link would be caught too. The next
        // check does the same for the link's target under its real name.
        EXPECT_EQ(std::string::npos, err.find("Removing jail [" + root + "/outlink"));
        EXPECT_EQ(std::string::npos, err.find(dir() / "outside/"));
    }

    // Picks a new port at each call, which lets one test start several servers in turn, and stores
    // it for readyLine. The additional arguments come after the fixed ones.
    std::unique_ptr<Daemon> startServer(const std::string& extraConfig,
                                        const std::vector<std::string>& more = {},
                                        const std::vector<std::pair<std::string, std::string>>& env
                                        = {})
    {
        _port = daemon_test::freePort();
        std::vector<std::string> args{ "--disable-ssl", "--port=" + std::to_string(_port) };
        args.insert(args.end(), more.begin(), more.end());
        return start(arguments(writeConfig(extraConfig), args), env);
    }

    std::string readyLine() const
    {
        // The closing dot is part of the match and keeps the port from matching as the start of a
        // longer number.
        return "Ready to accept connections on port " + std::to_string(_port) + ".";
    }

    // Zero until a server is started; the setuid test fills it in itself because it does not go
    // through startServer.
    int _port = 0;
};
} // namespace

TEST_F(JailStartupTest, StartUpRemovesOnlyTheJailsItMayAndSaysWhat)
{
    makeLeftovers();
    auto daemon = startServer("");
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();
    // Copied after the ready line, by which time the start-up clean-up must have logged all that
    // is checked.
    const std::string err = daemon->stderrText();
    expectLeftoversCleaned(err);
    EXPECT_NE(std::string::npos,
              err.find("Disabling Bind-Mounting of jail contents per mount_jail_tree config in "
                       "sorvane.xml."));

    daemon->signal(SIGTERM);
    EXPECT_EQ(0, daemon->waitExit()) << daemon->stderrText();
    // The kits' own jails went at exit; the leftovers that stayed are still there.
    std::set<std::string> names;
    // Compares the complete set of names, so a kit's jail left behind fails the test just as a
    // missing leftover does.
    for (const auto& entry : fs::directory_iterator(dir() / "jails"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ((std::set<std::string>{ "mounted", "outlink", "stray" }), names)
        << daemon->stderrText();
    EXPECT_TRUE(fs::exists(dir() / "outside/tmp/precious"));
}

// Runs the program to its end with the same leftovers as the start-up test. The absent ready line
// shows that the option did not go on to serve.
TEST_F(JailStartupTest, CleanupOptionRemovesTheSameAndExits)
{
    makeLeftovers();
    std::string err;
    EXPECT_EQ(0, run(arguments(writeConfig(), { "--cleanup" }), err)) << err;
    expectLeftoversCleaned(err);
    EXPECT_EQ(std::string::npos, err.find("Ready to accept connections"));
}

// Covers two ways to end up without bind mounts: the probe is tried and refused, or the
// configuration rules it out and the helper is not called. In both the variable handed to the
// server must not reach the forkit.
TEST_F(JailStartupTest, BindMountProbeAsRootFailsAndWithoutMountingIsNotTried)
{
    const std::string probe = dir() / "jails/zorv_test_mount";
    const struct
    {
        const char* what;
        const char* mountJailTree;
        const char* line;
    } cases[] = {
        // Beside the server the helper is not installed setuid: run as root, it refuses.
        { "as root", "true",
          "Bind-Mounting fails and will be disabled for this run. To disable permanently set "
          "mount_jail_tree config entry in sorvane.xml to false." },
        { "mount_jail_tree=false", "false",
          "Disabling Bind-Mounting of jail contents per mount_jail_tree config in sorvane.xml." },
    };
    for (const auto& c : cases)
    {
        // Whatever the server was started with, only the probe decides.
        auto daemon = startServer("", { std::string("--override=mount_jail_tree=") +
                                        c.mountJailTree },
                                  { { "ZORV_BIND_MOUNT", "1" } });
        ASSERT_TRUE(daemon->waitForStderr(readyLine())) << c.what << daemon->stderrText();
        const std::string err = daemon->stderrText();
        EXPECT_NE(std::string::npos, err.find(std::string(c.line) + "| common/JailUtil.cpp"))
            << c.what << err;
        ASSERT_TRUE(waitFor([&] { return daemon->forKitPid() > 0; })) << c.what;
        EXPECT_EQ("<unset>",
                  envValue(daemon_test::procList(daemon->forKitPid(), "environ"),
                           "ZORV_BIND_MOUNT"))
            << c.what;
        // Turns the checks below into two-way ones: what must be present in the first case must be
        // absent in the second.
        const bool tried = std::string(c.mountJailTree) == "true";
        EXPECT_EQ(tried, err.find("Executing sorvanemount command: " + std::string(TEST_BIN_DIR) +
                                  "/sorvanemount -b " + dir() / "systemplate " + probe) !=
                             std::string::npos)
            << c.what;
        // The refusal is the helper's own message, which shows that it really ran and did not
        // merely fail to start.
        EXPECT_EQ(tried, err.find("Error: sorvanemount incorrect user-name: root - aborting") !=
                             std::string::npos)
            << c.what;
        // A failed probe leaves its empty directory to the next clean-up.
        EXPECT_EQ(tried, fs::is_directory(probe)) << c.what;
        daemon->signal(SIGTERM);
        EXPECT_EQ(0, daemon->waitExit()) << c.what << daemon->stderrText();
        // At exit the whole child root goes, the probe's empty directory included, since there are
        // no leftovers here that have to stay.
        EXPECT_FALSE(fs::exists(dir() / "jails")) << c.what << daemon->stderrText();
    }
}

// Four limits are configured, but only address space and stack are applied to the kit. File size
// and open files are reported as ignored and must equal the server's own.
TEST_F(JailStartupTest, KitsRunFilteredWithTheAddressSpaceAndStackLimitsOnly)
{
    auto daemon = startServer(
        "<per_document><limit_virt_mem_mb>3000</limit_virt_mem_mb><limit_stack_mem_kb>16000"
        "</limit_stack_mem_kb><limit_file_size_mb>50</limit_file_size_mb>"
        "<limit_num_open_files>100</limit_num_open_files></per_document>",
        {}, { { "SORVANE_DEVKIT_LOGLEVEL", "information" } });
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();
    std::set<int> kits;
    // The condition stores the set it tested, so the kit used below is one that was really seen.
    ASSERT_TRUE(waitFor([&] { return !(kits = daemon->kitPids()).empty(); }));
    const int kit = *kits.begin();

    EXPECT_EQ(std::to_string(16000 * 1024), limitOf(kit, "Max stack size"));
    // The address space is multiplied as unsigned long long because 3000 MB is 3145728000 bytes,
    // more than a 32-bit int holds. Sanitizers reserve huge ranges for shadow memory, so in such
    // builds the kit is expected to have the server's limit instead.
    EXPECT_EQ(SanitizerShadowMemory ? limitOf(daemon->pid(), "Max address space")
                                    : std::to_string(3000ull * 1024 * 1024),
              limitOf(kit, "Max address space"));
    // Only logged: the kit keeps what the server has.
    EXPECT_EQ(limitOf(daemon->pid(), "Max file size"), limitOf(kit, "Max file size"));
    EXPECT_EQ(limitOf(daemon->pid(), "Max open files"), limitOf(kit, "Max open files"));
    const std::string err = daemon->stderrText();
    // The messages give converted values: 50 MB is 50 * 1024 * 1024 = 52428800 bytes, and 16000 kB
    // of stack is 16384000 bytes. The number of files is used as it stands.
    for (const std::string line :
         { "Ignored setting RLIMIT_FSIZE to 52428800 bytes.",
           "Ignored setting RLIMIT_NOFILE to 100 files.",
           "RLIMIT_STACK is 16384000 bytes after setting it to 16384000 bytes." })
        EXPECT_NE(std::string::npos, err.find(line + "| common/Rlimit.cpp")) << line << err;

    // The filter is in force, and the kit still works under it: it connected.
    EXPECT_EQ("2", statusField(kit, "Seccomp"));
    // The kernel demands this flag of an unprivileged process before it accepts a filter; once
    // set, it cannot be taken back.
    EXPECT_EQ("1", statusField(kit, "NoNewPrivs"));
    // Filters are inherited across fork and cannot be removed, so a forkit in mode 0 shows that
    // the kit received its filter after it was forked.
    EXPECT_EQ("0", statusField(daemon->forKitPid(), "Seccomp"));
    EXPECT_NE(std::string::npos, err.find("] connected.")) << err;

    daemon->signal(SIGTERM);
    EXPECT_EQ(0, daemon->waitExit()) << daemon->stderrText();
}

TEST_F(JailStartupTest, KitsRunUnfilteredWhenTheFilterIsSwitchedOff)
{
    auto daemon = startServer("<security><seccomp>false</seccomp></security>");
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();
    std::set<int> kits;
    ASSERT_TRUE(waitFor([&] { return !(kits = daemon->kitPids()).empty(); }));
    // Mode 0 means no filter. It also shows that the mode 2 in the test before comes from the
    // setting and is not inherited from the environment the tests run in.
    EXPECT_EQ("0", statusField(*kits.begin(), "Seccomp"));
    daemon->signal(SIGTERM);
    EXPECT_EQ(0, daemon->waitExit()) << daemon->stderrText();
}

// The counterpart of the failing probe: run as an ordinary user with a setuid helper beside the
// server, the probe mounts, unmounts and removes its directory, and the forkit is told to use bind
// mounts.
TEST_F(JailStartupTest, BindMountProbeThroughTheSetuidHelperEnablesBindMounting)
{
    // The server runs as zorv from a directory that also holds the helper, installed setuid.
    const std::string bin = dir() / "bin";
    testsupport::MountHelperInstall install;
    // Returns the reason why the helper could not be set up, empty on success; where the machine
    // does not allow it, the test is skipped and not failed.
    const std::string why =
        install.install(bin, dir() / "systemplate", "/opt/sorvanesys", dir() / "jails");
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const char* program : { "sorvane", "sorvaneforkit" })
    {
        std::error_code ec;
        // A hard link cannot cross file systems, so a failed link falls back to a copy. The error
        // code keeps the first attempt from throwing, while a failing copy still does.
        fs::create_hard_link(std::string(TEST_BIN_DIR) + '/' + program, bin + '/' + program, ec);
        if (ec)
            fs::copy_file(std::string(TEST_BIN_DIR) + '/' + program, bin + '/' + program);
    }
    // The build tree may lie where zorv cannot read (a checkout below a 0700 home): the
    // server's own library comes along, found through the library path before its runpath.
    const std::string lib = dir() / "lib";
    fs::create_directories(lib);
    // Sets the mode explicitly because the one given at creation depends on the umask; zorv must
    // be able to enter the directory and read it.
    fs::permissions(lib, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(fs::path(TEST_BIN_DIR).parent_path() / "lib/libquilix.so", lib + "/libquilix.so");
    fs::create_directories(dir() / "jails");
    // The child root is created in advance and given to zorv, who could not otherwise be sure of
    // being allowed to write there.
    ASSERT_EQ(0, ::chown((dir() / "jails").c_str(), install.uid, install.gid));

    _port = daemon_test::freePort();
    // Options for setpriv come first, then the program, then the program's own arguments. Clearing
    // the groups matters because a changed group id alone would leave the caller's supplementary
    // groups in place.
    std::vector<std::string> args{ "--reuid=" + std::to_string(install.uid),
                                   "--regid=" + std::to_string(install.gid), "--clear-groups",
                                   bin + "/sorvane" };
    for (const std::string& arg :
         arguments(writeConfig(), { "--disable-ssl", "--port=" + std::to_string(_port),
                                    "--override=mount_jail_tree=true" }))
        args.push_back(arg);
    // setpriv replaces itself with the server, so the process started here is the server itself,
    // and signals, exit code and the search for the forkit work as in the other tests.
    Daemon daemon("/usr/bin/setpriv", args, dir().path(), { { "LD_LIBRARY_PATH", lib } });
    // A server that cannot start as zorv ends at once: no need to wait for its ready line.
    ASSERT_TRUE(waitFor([&] {
        // Stops waiting on either outcome; the assertion after it tells them apart and prints the
        // log of a server that ended early.
        return daemon.stderrText().find(readyLine()) != std::string::npos || daemon.hasExited();
    }));
    ASSERT_NE(std::string::npos, daemon.stderrText().find(readyLine()))
        << "the server ended before it was ready, as zorv\n"
        << daemon.stderrText();

    const std::string err = daemon.stderrText();
    const std::string probe = dir() / "jails/zorv_test_mount";
    EXPECT_NE(std::string::npos,
              err.find("Bind-mounted [" + dir() / "systemplate] -> [" + probe + "]."))
        << err;
    EXPECT_NE(std::string::npos, err.find("Unmounted [" + probe + "] successfully.")) << err;
    EXPECT_NE(std::string::npos,
              err.find("Enabling Bind-Mounting of jail contents for better performance per "
                       "mount_jail_tree config in sorvane.xml.| common/JailUtil.cpp"))
        << err;
    ASSERT_TRUE(waitFor([&] { return daemon.forKitPid() > 0; }));
    // The same variable that the failing probe leaves unset: this is how the result reaches the
    // forkit.
    EXPECT_EQ("1", envValue(daemon_test::procList(daemon.forKitPid(), "environ"),
                            "ZORV_BIND_MOUNT"));
    EXPECT_FALSE(fs::exists(probe));
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string table((std::istreambuf_iterator<char>(mounts)),
                            std::istreambuf_iterator<char>());
    // Read while the server is still up: no mount below the test's directory may show in this
    // process's table, whether from the probe or from a jail. The slash keeps a directory whose
    // name merely starts the same from matching.
    EXPECT_EQ(std::string::npos, table.find(dir().path() + '/')) << table;

    daemon.signal(SIGTERM);
    EXPECT_EQ(0, daemon.waitExit()) << daemon.stderrText();
}
