/*
 * Starts the server program as a separate process and judges it from outside: by its standard
 * error, its process tree, its exit code and the directories it leaves. A test launches a daemon,
 * waits for the log line that marks the point it needs, then reads or disturbs the processes and
 * ends them with stopAndCheck. The port picked at the launch is kept in _port, and the ready line
 * and expected forkit options are built from it, so the launch has to come first. The load test
 * also keeps connections open from a thread of its own.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/IgnoredSignals.hpp"
#include "../support/LoopbackConnect.hpp"
#include "../support/TestCertificate.hpp"
#include "DaemonFixture.hpp"
#include "LogFormatCheck.hpp"

namespace fs = std::filesystem;
using daemon_test::Daemon;
using daemon_test::waitFor;

namespace
{
class ServerRunTest : public DaemonFixture
{
protected:
    /// Starts the server on a free port, without TLS, and waits until it is ready.
    std::unique_ptr<Daemon> startReady(const std::string& extraConfig = std::string(),
                                       const std::vector<std::pair<std::string, std::string>>& env
                                       = {},
                                       const std::string& programPath = std::string())
    {
        // Picked before the command line is built, since the number goes into --port here and into
        // readyLine() later. A second call in the same test would overwrite it, and readyLine()
        // would then speak of the newer daemon.
        _port = daemon_test::freePort();
        // An empty programPath stands for the fixture's program(). The test with a failing forkit
        // passes a copy in another directory instead, because the server takes the forkit that
        // lies beside it.
        auto daemon = std::make_unique<Daemon>(
            programPath.empty() ? program() : programPath,
            arguments(writeConfig(extraConfig),
                      { "--disable-ssl", "--port=" + std::to_string(_port) }),
            dir().path(), env);
        // Callers wait for the log line they need: readyLine() in most cases, but "Forkit process
        // launched: " where no kit is accepted and the ready line would not come.
        return daemon;
    }

    // Meaningful once _port is set. The full stop and the line breaks belong to the match: without
    // them a wait for port 998 would also be satisfied by a line about port 9981.
    std::string readyLine() const
    {
        return "Ready to accept connections on port " + std::to_string(_port) + ".\n\n";
    }

    /// Asks for a housekeeping pass until the condition holds: SIGUSR1 wakes every poll.
    static bool nudgeUntil(Daemon& daemon, const std::function<bool()>& condition)
    {
        // Returns false if the condition still fails when waitFor gives up, so callers put it in
        // an EXPECT_TRUE.
        return waitFor(
            [&]
            {
                // Tested before the signal goes out, so that no further report is asked for once
                // the condition holds.
                if (condition())
                    return true;
                // The same signal makes the server write its state report, so standard error grows
                // with every round. A condition that searches that text has to look for a line the
                // report does not contain.
                daemon.signal(SIGUSR1);
                // Gives the server time to act before the second test; without the pause the
                // signals would follow each other as fast as waitFor repeats.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return condition();
            });
    }

    /// SIGTERM, then the checks of a clean end: exit 0, no process left, no jail left.
    void stopAndCheck(Daemon& daemon)
    {
        // The order matters: the exit code comes first, and what the server leaves behind is
        // judged once it has ended.
        daemon.signal(SIGTERM);
        EXPECT_EQ(0, daemon.waitExit(std::chrono::seconds(10))) << daemon.stderrText();
        // Children may take a moment longer than the server to vanish from the process list, hence
        // a wait of up to five seconds instead of a single look.
        EXPECT_TRUE(waitFor([] { return Daemon::strays().empty(); }, std::chrono::seconds(5)));
        // Looked at once, without a wait: after the server and its children are gone, nobody is
        // left to remove the directory.
        EXPECT_FALSE(fs::exists(dir() / "jails")) << daemon.stderrText();
    }

    // 0 until a test launches a daemon; set by startReady, or by the TLS test itself.
    int _port = 0;
};

// Tells a variable that is missing from one that is set but empty: the first gives "<unset>", the
// second an empty string.
std::string envValue(const std::vector<std::string>& environ, const std::string& name)
{
    // The '=' is part of the comparison, so ZORV_LOGFILE does not match an entry for
    // ZORV_LOGFILENAME. For MAX_CONCURRENCY, 15 characters long, the first 16 are compared and
    // substr(16) of "MAX_CONCURRENCY=4" gives "4".
    for (const std::string& entry : environ)
        if (entry.compare(0, name.size() + 1, name + '=') == 0)
            return entry.substr(name.size() + 1);
    return "<unset>";
}
} // namespace

TEST_F(ServerRunTest, ComesUpWithItsForkitAndEndsCleanlyOnSigterm)
{
    auto daemon = startReady("<allowed_languages>de_DE en_US</allowed_languages>");
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();

    const int forKit = daemon->forKitPid();
    ASSERT_GT(forKit, 0);
    // Waited for because the kit is started by the forkit and can show up in the process list a
    // little later than the ready line.
    EXPECT_TRUE(waitFor([&] { return daemon->kitPids().size() == 1; }));
    EXPECT_TRUE(testsupport::ignoresSignal(daemon->pid(), SIGPIPE));

    // The forkit's command line, exactly and in order.
    const std::string root = dir().path();
    // The test does not choose this port, so it is read from the log: the text between the label
    // and the next '|'. The label has 37 characters; found at 100 with the bar at 141, it leaves
    // 141 - 100 - 37 = 4 characters. Without the label the result is empty and the test stops
    // below.
    const std::string masterPort = [&]
    {
        const std::string err = daemon->stderrText();
        const std::string label = "Listening to prisoner connections on ";
        const std::size_t pos = err.find(label);
        return pos == std::string::npos
                   ? std::string()
                   : err.substr(pos + label.size(), err.find('|', pos) - pos - label.size());
    }();
    ASSERT_FALSE(masterPort.empty());
    std::vector<std::string> expected{ std::string(TEST_BIN_DIR) + "/sorvaneforkit",
                                       "--cvsubpath=cv",
                                       "--systemplate=" + root + "/systemplate",
                                       "--cvtemplate=/opt/sorvanesys",
                                       "--childroot=" + root + "/jails/",
                                       "--clientport=" + std::to_string(_port),
                                       "--masterport=" + masterPort,
                                       "--rlimits=limit_virt_mem_mb:0;limit_stack_mem_kb:8000;"
                                       "limit_file_size_mb:0;limit_num_open_files:0",
                                       "--version",
                                       "--ui=classic",
                                       "--pdfdpi=96",
                                       // 256 MiB and room for the command words.
                                       "--maxmessagesize=269484032",
                                       "--disable-zorv-user-checking" };
    // Compares whole vectors, so an option that is added, missing or moved fails here as well as a
    // changed value.
    EXPECT_EQ(expected, daemon_test::procList(forKit, "cmdline"));

    // What the server set for its children.
    const std::vector<std::string> env = daemon_test::procList(forKit, "environ");
    EXPECT_EQ("trace", envValue(env, "ZORV_LOGLEVEL"));
    EXPECT_EQ("-INFO-WARN", envValue(env, "SAL_LOG"));
    // Comes from the allowed_languages setting passed to startReady above.
    EXPECT_EQ("de_DE en_US", envValue(env, "CVK_ALLOWLIST_LANGUAGES"));
    EXPECT_EQ("4", envValue(env, "MAX_CONCURRENCY"));
    EXPECT_EQ("1", envValue(env, "DISABLE_REDLINE"));
    EXPECT_EQ("true", envValue(env, "SAL_DISABLE_OPENCL"));
    EXPECT_EQ("1", envValue(env, "LD_BIND_NOW"));
    // Standard error is a file, not a terminal; no log file, no anonymisation, no bind mounts.
    for (const char* unset : { "ZORV_LOGCOLOR", "ZORV_LOGFILE", "ZORV_LOGFILENAME",
                               "ZORV_ANONYMIZATION_SALT", "ZORV_BIND_MOUNT" })
        EXPECT_EQ("<unset>", envValue(env, unset)) << unset;
    const std::string err = daemon->stderrText();
    const std::string localeLabel = "Locale is set to ";
    const std::size_t locale = err.find(localeLabel);
    // The locale depends on the machine, so no fixed value is expected: if the server logged one,
    // its children must have the same, and if it logged none, nothing is compared.
    if (locale != std::string::npos)
    {
        EXPECT_EQ(err.substr(locale + localeLabel.size(),
                             err.find('|', locale) - locale - localeLabel.size()),
                  envValue(env, "LC_ALL"));
    }

    // A session of its own, with its kits: a terminal's Ctrl+C reaches only the server.
    EXPECT_EQ(forKit, ::getsid(forKit));
    for (const int kit : daemon->kitPids())
        EXPECT_EQ(forKit, ::getsid(kit));

    stopAndCheck(*daemon);
    // An ended process keeps its /proc entry until its parent has collected it, so this also shows
    // that no zombie of the forkit remains.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(forKit)));

    // Read after the end, so that the lines written during shutdown are checked too.
    const std::vector<std::string> bad = daemon_test::malformedLogLines(daemon->stderrText());
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(bad.empty()) << bad.size() << " malformed, first: " << bad.front();
    // A clean start and stop, without bind mounts, has nothing to report as an error.
    std::istringstream lines(daemon->stderrText());
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(std::string::npos, line.find("] ERR  ")) << line;
}

TEST_F(ServerRunTest, ForkitOptionsFollowTheSettings)
{
    auto daemon = startReady(
        "<security><capabilities>false</capabilities><seccomp>false</seccomp></security>"
        "<user_interface><mode>tabbed</mode><pdf_viewer_resolution_dpi>144"
        "</pdf_viewer_resolution_dpi></user_interface>"
        "<per_document><limit_virt_mem_mb>2048</limit_virt_mem_mb><limit_stack_mem_kb>4000"
        "</limit_stack_mem_kb><limit_file_size_mb>50</limit_file_size_mb>"
        "<limit_num_open_files>1024</limit_num_open_files></per_document>"
        "<net><limit_upload_size_mb>512</limit_upload_size_mb></net>");
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();

    const std::vector<std::string> args = daemon_test::procList(daemon->forKitPid(), "cmdline");
    // Must stop the test on failure: args[7] and begin() + 8 below rely on it. The program and
    // seven options come first, with the limits at index 7, and seven more follow: 8 + 7 = 15.
    ASSERT_EQ(15u, args.size());
    EXPECT_EQ("--rlimits=limit_virt_mem_mb:2048;limit_stack_mem_kb:4000;limit_file_size_mb:50;"
              "limit_num_open_files:1024",
              args[7]);
    const std::vector<std::string> tail(args.begin() + 8, args.end());
    // 512 MiB are 536870912 bytes, and 1 MiB more for the command words gives 537919488. The mode
    // "tabbed" reaches the forkit as "notebookbar".
    EXPECT_EQ((std::vector<std::string>{ "--version", "--nocaps", "--noseccomp", "--ui=notebookbar",
                                         "--pdfdpi=144", "--maxmessagesize=537919488",
                                         "--disable-zorv-user-checking" }),
              tail);
    stopAndCheck(*daemon);
}

TEST_F(ServerRunTest, ComesUpWithTlsOnAsByDefault)
{
    // Declared outside the try block and before the daemon, so it is destroyed after the daemon
    // that was given its paths.
    std::unique_ptr<TestCertificate> certificate;
    try
    {
        certificate = std::make_unique<TestCertificate>();
    }
    catch (const std::exception& ex)
    {
        // Leaves the test as skipped, not failed, when the tool for making certificates is missing
        // or unusable.
        GTEST_SKIP() << "openssl cannot make a certificate here: " << ex.what();
    }
    const std::string cert = certificate->cert();
    const std::string key = certificate->key();

    _port = daemon_test::freePort();
    // The certificate is also named as its own authority, so no second file is needed.
    const std::string config
        = writeConfig("<ssl><cert_file_path>" + cert + "</cert_file_path><key_file_path>" + key
                      + "</key_file_path><ca_file_path>" + cert + "</ca_file_path></ssl>");
    // Built by hand because startReady passes --disable-ssl, which would turn off what is tested
    // here.
    Daemon daemon(program(), arguments(config, { "--port=" + std::to_string(_port) }),
                  dir().path());
    ASSERT_TRUE(daemon.waitForStderr(readyLine())) << daemon.stderrText();
    EXPECT_NE(std::string::npos, daemon.stderrText().find("SSL support: SSL is enabled."));
    stopAndCheck(daemon);
}

TEST_F(ServerRunTest, SigUsr1WritesTheStateReport)
{
    auto daemon = startReady("<logging><level>information</level></logging>");
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();
    // Everything up to this offset is older than the signal. Both the wait and the cut start from
    // it, so earlier text cannot pass for the report.
    const std::size_t before = daemon->stderrText().size();

    daemon->signal(SIGUSR1);
    // This is the line awaited as the end of the report; cutting the text earlier could lose parts
    // that the loop below looks for.
    ASSERT_TRUE(daemon->waitForStderr("Converter count: 0\n", before)) << daemon->stderrText();
    const std::string report = daemon->stderrText().substr(before);
    // Each piece is searched for on its own, so their order is not checked. A leading line break
    // ties a piece to the start of its line.
    for (const std::string& line :
         { std::string("ZORVWSDServer: "),
           "\n  Ports: server " + std::to_string(_port) + " prisoner ",
           std::string("\n  SSL: http\n"), std::string("\n  NumPreSpawnedChildren: 1\n"),
           std::string("\n  ChildSpawnTimeoutMs: 5000\n"),
           "\n  ChildRoot: " + dir().path() + "/jails/\n", std::string("\nServer poll:\n"),
           std::string("Web Server poll:\n"), std::string("Prisoner poll:\n"),
           std::string("Admin poll:\n"), std::string("Document Broker polls [ 0 ]:\n") })
        EXPECT_NE(std::string::npos, report.find(line)) << line << "\n" << report;

    stopAndCheck(*daemon);
}

namespace
{
/// The bytes shown by the hex dumps of a report: the character column of every dump line.
std::string dumpedCharacters(const std::string& report)
{
    // A dump line ends with " | " and 32 characters. In a line of 120 characters the separator
    // must stand at 120 - 32 - 3 = 85, and the text starts at 88; a line that does not fit adds
    // nothing.
    constexpr std::size_t Width = 32;
    // The pieces are joined without a break, so a word split across two dump lines can be found
    // again.
    std::string text;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("\t\t0x", 0) == 0 && line.size() > Width + 3
            && line.compare(line.size() - Width - 3, 3, " | ") == 0)
            text += line.substr(line.size() - Width);
    return text;
}

/// Keeps connections with unfinished requests open, a few at a time, until told to stop.
class HalfRequests
{
public:
    // The thread gets its own copies of the port and the request, so the caller's string need not
    // outlive this call.
    HalfRequests(int port, std::string request)
        : _thread([this, port, request] { run(port, request); })
    {
    }
    // The join is needed: destroying a std::thread that is still joinable ends the program. It
    // also means that no connection of this object is open afterwards.
    ~HalfRequests()
    {
        _stop = true;
        _thread.join();
    }
    std::size_t made() const { return _made; }

private:
    void run(int port, const std::string& request)
    {
        std::deque<int> open;
        // Also ends by itself: 2000 rounds with pauses of 2 ms last at least four seconds, after
        // which the remaining connections are closed.
        for (int i = 0; i < 2000 && !_stop; ++i)
        {
            const int fd = connectLoopback(port);
            if (fd >= 0)
            {
                (void)!::write(fd, request.data(), request.size());
                open.push_back(fd);
                ++_made;
            }
            // The 17th connection makes the oldest one close, so up to 16 stay open while others
            // come and go.
            if (open.size() > 16)
            {
                ::close(open.front());
                open.pop_front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int fd : open)
            ::close(fd);
    }

    std::atomic<bool> _stop{ false };
    std::atomic<std::size_t> _made{ 0 };
    // Declared last, because members are initialised in this order: the thread reads _stop and
    // _made from its first round on.
    std::thread _thread;
};
} // namespace

// Reports while clients come and go: each poll writes its own part, so the dump reads no
// socket of another thread, and the requests it shows have their credentials hidden.
TEST_F(ServerRunTest, StateDumpUnderLoadShowsNoCredentials)
{
    auto daemon = startReady("<logging><level>information</level></logging>");
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();

    // The empty line that would end the headers is left out on purpose, so the server keeps
    // waiting for the rest and the request is still there to be dumped.
    const std::string request = "GET /hosting/x?access_token=tok3nS3cret&y=1 HTTP/1.1\r\n"
                                "Host: localhost\r\nAuthorization: Bearer b3arerS3cret\r\n"
                                "Cookie: jar=c00kieS3cret\r\n";
    std::string reports;
    {
        // The inner block ends the load, and joins its thread, before the reports are judged and
        // the server is stopped.
        HalfRequests load(_port, request);
        // More than 16 means that the closing of old connections has set in, so the reports meet
        // clients that leave as well as clients that arrive.
        ASSERT_TRUE(waitFor([&] { return load.made() > 16; }));
        // Each report is awaited before the next signal: pending signals of the same kind are
        // merged, so five in a row could yield fewer reports.
        for (int i = 0; i < 5; ++i)
        {
            const std::size_t before = daemon->stderrText().size();
            daemon->signal(SIGUSR1);
            ASSERT_TRUE(daemon->waitForStderr("Converter count: ", before)) << daemon->stderrText();
            reports += daemon->stderrText().substr(before);
        }
    }

    const std::string shown = dumpedCharacters(reports);
    // Shows that a request was dumped at all; without this the searches for the secrets would also
    // succeed on empty text.
    EXPECT_NE(std::string::npos, shown.find("access_token=<hidden>&y=1")) << reports;
    for (const char* secret : { "tok3nS3cret", "b3arerS3cret", "c00kieS3cret" })
    {
        // The raw text finds a secret that stands whole in a line, the joined text one that a dump
        // breaks after 32 characters.
        EXPECT_EQ(std::string::npos, reports.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, shown.find(secret)) << secret;
    }
    EXPECT_EQ(std::string::npos, reports.find("did not answer")) << reports;
    stopAndCheck(*daemon);
    // Says something only in a build with ThreadSanitizer, which reports data races on standard
    // error; read after the end to include the shutdown.
    EXPECT_EQ(std::string::npos, daemon->stderrText().find("ThreadSanitizer"))
        << daemon->stderrText();
}

TEST_F(ServerRunTest, KilledSpareKitIsReplaced)
{
    auto daemon = startReady();
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();
    // Has to hold before the next line, which takes the first element of the set.
    ASSERT_TRUE(waitFor([&] { return daemon->kitPids().size() == 1; }));
    const int kit = *daemon->kitPids().begin();

    ::kill(kit, SIGKILL);
    EXPECT_TRUE(nudgeUntil(*daemon,
                           [&]
                           {
                               // One snapshot for both tests, so that the number and the missing
                               // old pid speak of the same moment.
                               const std::set<int> kits = daemon->kitPids();
                               return kits.size() == 1 && kits.count(kit) == 0;
                           }))
        << daemon->stderrText();
    stopAndCheck(*daemon);
}

TEST_F(ServerRunTest, KitsThatOutliveTheirConnectionAreGoneBeforeTheirJailsAreRemoved)
{
    // Each kit is refused (a wrong path), ignores SIGTERM and keeps writing into its jail: the
    // server never knew it as a kit of its own, only as a child of the forkit.
    auto daemon = startReady("", { { "SORVANE_DEVKIT_KIT_LINGER", "1" },
                                   { "SORVANE_DEVKIT_PATH", "/zorvws/elsewhere" } });
    ASSERT_TRUE(daemon->waitForStderr("Forkit process launched: ")) << daemon->stderrText();
    std::set<int> kits;
    ASSERT_TRUE(waitFor(
        [&]
        {
            // Kept outside the lambda: the last set seen is needed after the stop, when the
            // server's children can no longer be listed.
            kits = daemon->kitPids();
            // The directory may not exist yet. With the error code the iterator is then simply at
            // its end, where it would otherwise throw, and waitFor tries again.
            std::error_code ec;
            for (const auto& jail : fs::directory_iterator(dir() / "jails", ec))
                if (!kits.empty() && fs::exists(jail.path() / "tmp/alive"))
                    return true;
            return false;
        }))
        << daemon->stderrText();

    stopAndCheck(*daemon);
    for (const int kit : kits)
    {
        daemon_test::ProcInfo info;
        // A zombie counts as gone: it runs no more code and cannot write into a jail.
        EXPECT_TRUE(!daemon_test::readProc(kit, info) || info.state == 'Z') << kit;
    }
}

TEST_F(ServerRunTest, KilledForkitIsRelaunched)
{
    auto daemon = startReady();
    ASSERT_TRUE(daemon->waitForStderr(readyLine())) << daemon->stderrText();
    const int forKit = daemon->forKitPid();
    ASSERT_GT(forKit, 0);

    ::kill(forKit, SIGKILL);
    const std::string died = "Forkit process [" + std::to_string(forKit) + "] died with SIGKILL";
    EXPECT_TRUE(nudgeUntil(*daemon,
                           [&]
                           {
                               // A pid above 0 that differs from the old one shows the relaunch;
                               // the log line shows that the server also saw how the old one
                               // ended.
                               const int now = daemon->forKitPid();
                               return now > 0 && now != forKit
                                      && daemon->stderrText().find(died) != std::string::npos;
                           }))
        << daemon->stderrText();
    EXPECT_TRUE(waitFor([&] { return daemon->kitPids().size() == 1; }));
    stopAndCheck(*daemon);
}

TEST_F(ServerRunTest, SigtermWhileWaitingForTheFirstKitEndsPromptly)
{
    auto daemon = startReady("", { { "SORVANE_DEVKIT_NO_INITIAL_KIT", "1" } });
    ASSERT_TRUE(daemon->waitForStderr("Forkit process launched: ")) << daemon->stderrText();

    // The limit of ten seconds in stopAndCheck is what "promptly" means here.
    stopAndCheck(*daemon);
    EXPECT_EQ(std::string::npos, daemon->stderrText().find("Ready to accept connections"));
}

TEST_F(ServerRunTest, ForkitThatExitsAtOnceIsRelaunchedWhileWaitingForTheFirstKit)
{
    // A copy of the server beside a forkit that fails at once.
    const std::string binDir = dir() / "bin";
    fs::create_directories(binDir);
    fs::copy_file(program(), binDir + "/sorvane");
    {
        // The inner block closes the script before it is run: its text must have been written out,
        // and Linux refuses to execute a file that is open for writing.
        std::ofstream script(binDir + "/sorvaneforkit");
        script << "#!/bin/sh\nexit 3\n";
    }
    // A file made by ofstream is not executable, so the right has to be added.
    fs::permissions(binDir + "/sorvaneforkit", fs::perms::owner_all);

    auto daemon = startReady("", {}, binDir + "/sorvane");
    // Housekeeping goes on during the wait: the forkit is launched again and again.
    EXPECT_TRUE(waitFor(
        [&]
        {
            const std::string err = daemon->stderrText();
            // The 3 is the script's exit code. One such line shows a single launch; the second,
            // searched from first + 1, shows that the forkit was launched again.
            const std::string exited = "] exited with code: 3.";
            const std::size_t first = err.find(exited);
            return first != std::string::npos && err.find(exited, first + 1) != std::string::npos;
        }))
        << daemon->stderrText();
    stopAndCheck(*daemon);
}
