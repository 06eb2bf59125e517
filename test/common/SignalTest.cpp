/*
 * Checks signal handling on real processes, by what they print, how they end and which flags they
 * leave set. One group of tests starts a separate driver program through startDriver, sends it
 * signals or commands and compares its output, error text and wait status. The signalled tests go
 * in stages: each next signal is sent only after the text of the stage before has arrived, because
 * a standard signal that is still pending would swallow a second one. The errno and broken-pipe
 * tests run a lambda in a child and read the verdict from its exit code. The rest call SigUtil in
 * the test process.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <sys/wait.h>

#include "../support/Subprocess.hpp"
#include "../support/LogCapture.hpp"
#include "../support/WaitFor.hpp"
#include "SigUtil.hpp"

namespace
{
const std::string Driver = std::string(TEST_BIN_DIR) + "/common_SignalDriver";

// A driver that never reports ready is recorded as a failure but still returned, so the result is
// never null and the caller's own ASSERT ends the test.
std::unique_ptr<Subprocess> startDriver(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ Driver };
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<Subprocess>(argv);
    if (!child->waitForOutput("ready\n"))
        ADD_FAILURE() << "driver did not start: " << child->err();
    return child;
}

/// True when every thread of the process waits in a system call.
bool allWaiting(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    // A process that has gone has no task directory and counts as not waiting.
    if (dir == nullptr)
        return false;
    bool waiting = true;
    while (const dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open. Reading the line then fails, the
        // answer is false and the caller polls again. A thread blocked outside a system call shows
        // -1, which starts with no digit and so also gives false.
        std::ifstream in(tasks + '/' + entry->d_name + "/syscall");
        std::string line;
        // A number while in a system call, "running" otherwise.
        waiting = waiting && std::getline(in, line) && !line.empty()
                  && std::isdigit(static_cast<unsigned char>(line[0]));
    }
    ::closedir(dir);
    return waiting;
}

/// Sends the signal once the driver waits. The thread sanitizer's runtime hands a signal to the
/// handler at once only while the thread waits in a system call; one that comes in between it
/// may hold for good.
void signalWaiting(Subprocess& child, int signo)
{
    // An expired wait is recorded as a failure, yet the signal is still sent, so the test goes on
    // to its own checks.
    EXPECT_TRUE(testsupport::waitFor([&child] { return allWaiting(child.pid()); }));
    child.signal(signo);
}

bool diedBy(const Subprocess& child, int signo)
{
    // WTERMSIG has a meaning only when WIFSIGNALED holds, hence the order. The status must have
    // been collected, so the tests call waitExit first.
    return WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == signo;
}
} // namespace

TEST(SignalTest, TermThenTerminationThenHardTermination)
{
    auto child = startDriver({ "term" });

    signalWaiting(*child, SIGTERM);
    ASSERT_TRUE(child->waitForOutput("woken shutdown=1 termination=0\n")) << child->out();
    EXPECT_TRUE(child->waitForError(" Shutdown signal received: SIGTERM\n"));
    // The first signal only wakes the driver; the poll has to go on, since the next stage relies
    // on it.
    EXPECT_EQ(std::string::npos, child->out().find("poll finished"));

    signalWaiting(*child, SIGTERM);
    ASSERT_TRUE(child->waitForOutput("poll finished\n")) << child->out();
    EXPECT_TRUE(child->waitForError(" Forced-Termination signal received: SIGTERM\n"));

    // The third signal must really kill the process. An exit with code 143 (128 + 15), as a shell
    // would report such a death, would not satisfy diedBy.
    signalWaiting(*child, SIGTERM);
    ASSERT_TRUE(child->waitExit());
    EXPECT_TRUE(diedBy(*child, SIGTERM)) << child->status();
    EXPECT_NE(std::string::npos,
              child->err().find(" ok, ok - hard-termination signal received: SIGTERM\n"));
    // Handler lines carry the signal-writer prefix.
    EXPECT_NE(std::string::npos, child->err().find(" SIG  "));
}

TEST(SignalTest, HangupFirstAsksForTerminationOnly)
{
    auto child = startDriver({ "term" });
    signalWaiting(*child, SIGHUP);
    ASSERT_TRUE(child->waitForOutput("poll finished\n")) << child->out();
    // One SIGHUP does what takes two SIGTERMs in the test above: the poll ends with no shutdown
    // stage before it.
    EXPECT_EQ(std::string::npos, child->out().find("shutdown=1"));
    EXPECT_TRUE(child->waitForError(" Forced-Termination signal received: SIGHUP\n"));
}

TEST(SignalTest, InterruptAfterRequestedShutdownTerminates)
{
    // With shutdown already requested, the first SIGINT counts as the second stage, so the
    // shutdown line must not appear at all.
    auto child = startDriver({ "term", "requested" });
    signalWaiting(*child, SIGINT);
    ASSERT_TRUE(child->waitForOutput("poll finished\n")) << child->out();
    EXPECT_TRUE(child->waitForError(" Forced-Termination signal received: SIGINT\n"));
    EXPECT_EQ(std::string::npos, child->err().find("Shutdown signal received"));
}

TEST(SignalTest, UserSignalsBeforeTheWakeupGiveOneDump)
{
    auto child = startDriver({ "usr1" });
    signalWaiting(*child, SIGUSR1);
    ASSERT_TRUE(child->waitForError(" User signal received: SIGUSR1\n"));
    signalWaiting(*child, SIGUSR1);
    // The first signal has already left this text, so the count of 2 is what makes the test wait
    // for the second run of the handler.
    ASSERT_TRUE(child->waitForError(" User signal received: SIGUSR1\n", 2));

    // Sent only after both handler lines are seen. Any earlier, the second signal could arrive
    // after the wakeup and cause a dump of its own.
    child->send("go\n");
    ASSERT_TRUE(child->waitForOutput("dump\n")) << child->out();
    child->send("quit\n");
    ASSERT_TRUE(child->waitExit());
    EXPECT_TRUE(WIFEXITED(child->status()) && WEXITSTATUS(child->status()) == 0);
    // Counted after the exit, when no further dump can be printed.
    EXPECT_EQ(1u, Subprocess::occurrences(child->out(), "dump\n"));
}

TEST(SignalTest, FatalSignalPrintsBacktraceAndDiesByIt)
{
    auto child = startDriver({ "fatal" });
    child->send("crash\n");
    ASSERT_TRUE(child->waitExit());

    EXPECT_TRUE(diedBy(*child, SIGSEGV)) << child->status();
    const std::string& err = child->err();
    EXPECT_NE(std::string::npos, err.find(" Fatal signal received: SIGSEGV"));
    const std::string header = "\nBacktrace " + std::to_string(child->pid()) + ":\n";
    const std::size_t at = err.find(header);
    // The search below starts at the header, so the driver's name counts only inside the backtrace
    // and not in an earlier line.
    ASSERT_NE(std::string::npos, at) << err;
    // Symbolised frames follow, the driver's own among them.
    EXPECT_NE(std::string::npos, err.find("common_SignalDriver", at)) << err;
    EXPECT_EQ(std::string::npos, err.find("Attach debugger"));
}

TEST(SignalTest, DebuggingWaitAfterAFaultInTheLoggerWritesWithoutIt)
{
    // The fault comes while the channel holds its lock: a handler that logged would hang.
    auto child = startDriver({ "fatal-in-logger" });
    child->send("crash\n");
    // The test waits for the text and not for the exit, since the process announces a sleep of 30
    // seconds.
    ASSERT_TRUE(child->waitForError(" ERR  Sleeping 30s to allow debugging.| ")) << child->err();
    const std::string& err = child->err();
    EXPECT_NE(std::string::npos, err.find(" SIG   Fatal signal received: SIGSEGV")) << err;
    EXPECT_NE(std::string::npos, err.find("\nBacktrace " + std::to_string(child->pid()) + ":\n"));
    EXPECT_NE(std::string::npos, err.find("\nERROR: Fatal signal! Attach debugger with:\n"
                                          "sudo gdb --pid=" + std::to_string(child->pid())));
    // The hint and the line are whole lines of their own.
    EXPECT_NE(std::string::npos, err.find("\ndrv-")) << err;
}

TEST(SignalTest, HandlersKeepTheInterruptedErrno)
{
    // With standard error closed, every write of a handler fails and sets errno.
    Subprocess child(
        []
        {
            ::close(STDERR_FILENO);
            SigUtil::setUserSignals();
            SigUtil::setTerminationSignals();
            int step = 0;
            for (const int signo : { SIGUSR1, SIGINT, SIGHUP })
            {
                // The exit code names the signal whose handler changed errno: 2 stands for SIGINT.
                ++step;
                // A write to a closed descriptor sets EBADF, so ENOTTY can still be here only if
                // the handler put it back.
                errno = ENOTTY;
                ::raise(signo);
                if (errno != ENOTTY)
                    return step;
            }
            // The flags show that the handlers really ran; ignored signals would keep errno too.
            // The code 9 lies outside the steps 1 to 3.
            return SigUtil::getShutdownRequestFlag() && SigUtil::getTerminationFlag() ? 0 : 9;
        });
    ASSERT_TRUE(child.waitExit());
    EXPECT_EQ(0, child.exitCode());
}

TEST(SignalTest, BrokenPipesAreIgnored)
{
    Subprocess child(
        []
        {
            ::signal(SIGPIPE, SIG_DFL);
            // The default action is put back first, so that an ignored SIGPIPE inherited from the
            // parent cannot make the test pass.
            SigUtil::ignoreBrokenPipes();
            int fds[2];
            if (::pipe(fds) != 0)
                return 2;
            ::close(fds[0]);
            // The read end is closed. With SIGPIPE still at its default, the process would die
            // here and return no code.
            const ssize_t written = ::write(fds[1], "x", 1);
            return written == -1 && errno == EPIPE ? 0 : 3;
        });
    ASSERT_TRUE(child.waitExit());
    EXPECT_EQ(0, child.exitCode()) << child.status();
}

TEST(SignalTest, SignalNames)
{
    // The numbers are written out and hold for Linux on x86 and ARM, where SIGUSR1 is 10. The
    // values 0, 32 and -1 lie just outside the named range of 1 to 31.
    const struct
    {
        int signo;
        const char* name;
    } cases[] = { { 1, "SIGHUP" },   { 2, "SIGINT" },   { 10, "SIGUSR1" }, { 11, "SIGSEGV" },
                  { 15, "SIGTERM" }, { 16, "SIGSTKFLT" }, { 29, "SIGPOLL" }, { 31, "SIGSYS" },
                  { 0, "unknown" },  { 32, "unknown" }, { -1, "unknown" } };
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, SigUtil::signalName(c.signo)) << c.signo;
}

TEST(SignalTest, DumpRunsOnlyWhenRequested)
{
    // SIGUSR1 is raised or sent only in child processes by the other tests, so no request is
    // pending here.
    int dumps = 0;
    SigUtil::checkDumpGlobalState([&]() { ++dumps; });
    EXPECT_EQ(0, dumps);
}

TEST(SignalTest, KillChildOfAGoneProcessSucceedsQuietly)
{
    // The number outlives the object: once the child has been reaped it names no process, and
    // killChild has to treat that as success.
    pid_t pid;
    {
        Subprocess child({ "/bin/true" });
        pid = child.pid();
        ASSERT_TRUE(child.waitExit());
    }
    LogCapture log;
    EXPECT_TRUE(SigUtil::killChild(pid, SIGTERM));
    EXPECT_FALSE(log.contains("Error when trying to kill PID"));
    EXPECT_TRUE(log.contains("Killing PID: " + std::to_string(pid)));
}

TEST(SignalTest, KillChildRefusesPidsThatNameNoSingleChild)
{
    // 0 is our process group, -1 every process we may signal, 1 is init; a signal that would
    // end the test process shows that nothing was sent.
    for (const int pid : { 0, 1, -1, -2 })
    {
        LogCapture log;
        EXPECT_FALSE(SigUtil::killChild(pid, SIGKILL)) << pid;
        EXPECT_TRUE(log.contains("Refusing to kill PID: " + std::to_string(pid))) << pid;
        EXPECT_FALSE(log.contains("Killing PID: ")) << pid;
    }
}

TEST(SignalTest, KillChildEndsARunningProcess)
{
    // The sleep is far longer than the test, so a prompt end comes from the signal.
    Subprocess child({ "/bin/sleep", "30" });
    EXPECT_TRUE(SigUtil::killChild(child.pid(), SIGKILL));
    ASSERT_TRUE(child.waitExit());
    EXPECT_TRUE(diedBy(child, SIGKILL));
}

TEST(SignalTest, KillChildWithAnUnsendableSignalProbesAndGivesUp)
{
    Subprocess child({ "/bin/sleep", "30" });
    LogCapture log;
    // An invalid signal number cannot be sent; the process stays.
    EXPECT_FALSE(SigUtil::killChild(child.pid(), 12345));
    EXPECT_TRUE(log.contains("Error when trying to kill PID: " + std::to_string(child.pid()) +
                             ". Will wait for termination." + Log::errnoSuffix(EINVAL)));
}
