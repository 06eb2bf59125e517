/*
 * Tests process spawning, mostly by starting this same executable again as the child. The fixture
 * links to it under a name with blanks, a test sets the probe variable, and a constructor in the
 * child then writes a key=value report instead of running tests. spawnAndWait collects that report
 * by pointing the test's own output descriptors at temporary files during the spawn, then reaps
 * the child and parses the text into a map. Tests of sessions, working directories and timed waits
 * spawn system programs instead and look at their output and wait status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "../support/Subprocess.hpp"
#include "../support/LogCapture.hpp"
#include "../support/ReadAll.hpp"
#include "../support/ScopedEnv.hpp"
#include "SpawnUtil.hpp"
#include "StringVector.hpp"
#include "TextUtil.hpp"

namespace
{
// This test program doubles as the spawned child: with the probe variable set it reports
// what it inherited on standard output and exits, before the test framework starts.
constexpr const char* ProbeVar = "SORVANE_SPAWN_PROBE";
constexpr const char* ProbeValueVar = "SORVANE_SPAWN_PROBE_VALUE";

std::string listOpenDescriptors()
{
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    // The question mark matches no expected list, so a failed listing fails the comparison.
    if (dir == nullptr)
        return "?";
    // The listing itself holds a descriptor open. With 0, 1 and 2 inherited and 3 taken by
    // opendir, the result is "0,1,2".
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(dir);
    // Sorted as numbers, since the directory order is not defined and 10 would come before 9 as
    // text.
    std::sort(fds.begin(), fds.end());

    std::string text;
    for (const int fd : fds)
        text += (text.empty() ? "" : ",") + std::to_string(fd);
    return text;
}

// Builds the whole report in memory, writes it and leaves through _exit, so neither main nor any
// exit handler runs in the child. The code is 0 even when a step failed; what went wrong shows in
// the report's values.
[[noreturn]] void runProbe(const char* mode, int argc, char** argv)
{
    std::string report = "fds=" + listOpenDescriptors() + '\n';
    for (int i = 0; i < argc; ++i)
        report += "arg" + std::to_string(i) + '=' + argv[i] + '\n';

    const char* value = std::getenv(ProbeValueVar);
    report += std::string("env=") + (value != nullptr ? value : "(unset)") + '\n';

    char link[PATH_MAX] = {};
    // readlink adds no terminating zero. The zeroed array and the byte held back supply it for
    // strncmp.
    const ssize_t length = ::readlink("/proc/self/fd/0", link, sizeof(link) - 1);
    const bool isPipe = length > 0 && std::strncmp(link, "pipe:", 5) == 0;
    report += std::string("stdin=") + (isPipe ? "pipe" : "other") + '\n';
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    report += std::string("stdin-nonblocking=") + ((flags & O_NONBLOCK) ? "1" : "0") + '\n';

    // The input comes last because it may hold newlines, equal signs and zero bytes, and
    // parseReport takes everything after this key. Other modes leave standard input unread, as an
    // inherited terminal might never reach its end.
    if (std::strcmp(mode, "stdin") == 0)
        report += "input=" + readAll(::dup(STDIN_FILENO));

    const char* data = report.data();
    std::size_t left = report.size();
    // write may take fewer bytes than asked, so the loop goes on from the first unwritten one. An
    // error ends it and leaves the report short.
    while (left > 0)
    {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
}

// The C library passes the program's arguments to constructors of the executable.
__attribute__((constructor(101))) void probeEntry(int argc, char** argv, char**)
{
    // Read once, before main: setting the variable later in a running test changes only the
    // children started after that. Priority 101 also puts this ahead of ordinary static
    // constructors, so code reached from here may use constants such as ProbeVar, but no global
    // object that needs a constructor.
    const char* mode = std::getenv(ProbeVar);
    if (mode != nullptr)
        runProbe(mode, argc, argv);
}

// Gives an empty path when the link cannot be read; create_symlink in SetUp then throws, as Linux
// refuses an empty target.
std::string selfPath()
{
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

/// Points a standard descriptor at a temporary file until the end of the scope.
class Redirect
{
public:
    explicit Redirect(int fd)
        : _fd(fd)
        , _file(std::tmpfile())
    {
        // Text still buffered belongs to the old target and has to leave before the descriptor
        // changes.
        std::fflush(nullptr);
        // The copy has no close-on-exec flag, so a child spawned during the redirect would inherit
        // it if the spawn did not close it. The descriptor tests below count on that closing.
        _saved = ::dup(fd);
        ::dup2(::fileno(_file), fd);
    }
    ~Redirect()
    {
        restore();
        std::fclose(_file);
    }

    // Called directly, by text() and by the destructor; the saved descriptor set to -1 makes
    // repeated calls do nothing. The flush comes before dup2 so that text buffered meanwhile still
    // reaches the file.
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(nullptr);
        ::dup2(_saved, _fd);
        ::close(_saved);
        _saved = -1;
    }

    // Ends the redirect, then reads from the start. The child wrote through the same file offset,
    // which therefore stands at the end until rewind. A duplicate goes to readAll, while _file
    // stays open for the destructor.
    std::string text()
    {
        restore();
        std::rewind(_file);
        return readAll(::dup(::fileno(_file)));
    }

private:
    int _fd;
    FILE* _file;
    int _saved = -1;
};

struct SpawnResult
{
    // Stays -1 when the child was ended by a signal.
    int exitCode = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> report;
};

/// Splits a probe report into its key=value lines; the input runs to the end.
std::map<std::string, std::string> parseReport(const std::string& text)
{
    std::map<std::string, std::string> report;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        const std::size_t eq = text.find('=', pos);
        // Output without an equal sign, such as that of a failed exec, gives an empty map.
        if (eq == std::string::npos)
            break;
        const std::string key = text.substr(pos, eq - pos);
        // Only the first equal sign splits a line: "env=set after start = yes" gives the key env
        // and the value "set after start = yes". When no newline follows, the value runs to the
        // end of the text.
        const std::size_t end = key == "input" ? text.size() : text.find('\n', eq);
        report[key] = text.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return report;
}

/// Spawns with standard output and error collected, feeds input when given, and reaps.
SpawnResult spawnAndWait(const std::string& cmd, const StringVector& args,
                         const std::vector<int>* keep = nullptr,
                         const std::string* input = nullptr, bool* inputNonBlocking = nullptr)
{
    SpawnResult result;
    Redirect out(STDOUT_FILENO);
    Redirect err(STDERR_FILENO);
    int stdInput = -1;
    const int pid = Util::spawnProcess(cmd, args, keep, input != nullptr ? &stdInput : nullptr);
    // The child keeps the temporary files as its descriptors 1 and 2. The parent takes its own
    // back at once, so that messages from failed checks go to the real output.
    out.restore();
    err.restore();

    if (input != nullptr)
    {
        // The two ends of a pipe have separate status flags, so the parent's end can be
        // non-blocking while the child's end blocks.
        if (inputNonBlocking != nullptr)
            *inputNonBlocking = (::fcntl(stdInput, F_GETFL) & O_NONBLOCK) != 0;
        // One write has to take everything, so the input must fit into the pipe's buffer. The
        // close after it gives the child its end of file; without that the probe would read
        // forever and waitpid would never return.
        EXPECT_EQ(static_cast<ssize_t>(input->size()),
                  ::write(stdInput, input->data(), input->size()));
        ::close(stdInput);
    }

    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    // Read only after the child has been reaped, when its output is complete.
    result.out = out.text();
    result.err = err.text();
    result.report = parseReport(result.out);
    return result;
}

/// Tokens given one by one, so that a token may hold blanks.
StringVector makeArgs(const std::vector<std::string>& tokens)
{
    std::string text;
    std::vector<StringToken> positions;
    for (const std::string& token : tokens)
    {
        // The tokens "a b" and "c" give the text "a b", zero, "c", zero with the positions (0, 3)
        // and (4, 1). The zero bytes belong to no token.
        positions.emplace_back(text.size(), token.size());
        text += token + '\0';
    }
    return StringVector(text, positions);
}

// Gives each test a new directory and a link to this program, both with blanks in their names, so
// that any splitting of a path at blanks makes the spawn fail.
class SpawnUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = Util::createRandomTmpDir() + "/dir with blanks";
        std::filesystem::create_directories(_dir);
        _probe = _dir + "/spawn probe";
        std::filesystem::create_symlink(selfPath(), _probe);
    }

    void TearDown() override
    {
        // _dir lies one level below the random directory, so the parent is removed. remove_all
        // deletes the link itself and not the program it points to.
        std::filesystem::remove_all(std::filesystem::path(_dir).parent_path());
    }

    std::string _dir;
    std::string _probe;
};

TEST_F(SpawnUtilTest, ProgramThatCannotRunExits42WithTheFailureLine)
{
    const std::string notExecutable = _dir + "/not executable";
    std::FILE* file = std::fopen(notExecutable.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("#!/bin/sh\n", file);
    std::fclose(file);
    ::chmod(notExecutable.c_str(), 0644);

    // Mode 0644 has no execute bit, which makes exec fail even for root.
    const struct
    {
        std::string cmd;
        std::string error;
    } cases[] = {
        { "sorvane-no-such-program", "No such file or directory" },
        { "/no/such/dir/program", "No such file or directory" },
        { notExecutable, "Permission denied" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.cmd);
        SpawnResult result = spawnAndWait(test.cmd, makeArgs({ "x" }));
        // The failure shows only in the child: spawnProcess still returns a pid, which
        // spawnAndWait reaps.
        EXPECT_EQ(42, result.exitCode);
        EXPECT_EQ("Failed to exec command '" + test.cmd + "' with error '" + test.error + "'\n",
                  result.err);
        EXPECT_EQ("", result.out);
    }
}

TEST_F(SpawnUtilTest, ChildHoldsOnlyStandardDescriptors)
{
    // Descriptors the parent leaves open without close-on-exec must not leak.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // Numbers below 9 may be unused, so this also catches a closing loop that stops at the first
    // gap.
    ASSERT_EQ(9, ::dup2(stray, 9));

    ScopedEnv probe(ProbeVar, "plain");
    SpawnResult result = spawnAndWait(_probe, StringVector());
    ::close(9);
    ::close(stray);

    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("0,1,2", result.report["fds"]);
    EXPECT_EQ("0", result.report["stdin-nonblocking"]);
}

TEST_F(SpawnUtilTest, KeptDescriptorStaysOpenWithItsNumber)
{
    const int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    ASSERT_EQ(5, ::dup2(null, 5));
    // Open like 5 but not in the keep list, so it must be missing from the report.
    ASSERT_EQ(7, ::dup2(null, 7));
    // Kept even though the parent marked it close-on-exec.
    ASSERT_EQ(0, ::fcntl(5, F_SETFD, FD_CLOEXEC));

    ScopedEnv probe(ProbeVar, "plain");
    // Unsorted, and 1 is a standard descriptor that stays open anyway; neither may change the
    // result.
    const std::vector<int> keep = { 5, 1 };
    SpawnResult result = spawnAndWait(_probe, StringVector(), &keep);
    ::close(5);
    ::close(7);
    ::close(null);

    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("0,1,2,5", result.report["fds"]);
}

TEST_F(SpawnUtilTest, ArgumentsArePassedAsGivenWithoutAShell)
{
    // A shell would split, unquote or expand each of these.
    const std::vector<std::string> tokens = { "two words", "it's", "$HOME", "*", "a;b|c", "\"q\"" };
    ScopedEnv probe(ProbeVar, "plain");
    SpawnResult result = spawnAndWait(_probe, makeArgs(tokens));

    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(_probe, result.report["arg0"]);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(tokens[i], result.report["arg" + std::to_string(i + 1)]);
    // arg0 is the program and arg1 to arg6 are the six tokens, so arg7 must not exist.
    EXPECT_EQ(0u, result.report.count("arg" + std::to_string(tokens.size() + 1)));
}

TEST_F(SpawnUtilTest, NameWithoutSlashIsSearchedInPath)
{
    const char* oldPath = std::getenv("PATH");
    ScopedEnv path("PATH", _dir + ':' + (oldPath != nullptr ? oldPath : "/bin:/usr/bin"));
    ScopedEnv probe(ProbeVar, "plain");
    SpawnResult result = spawnAndWait("spawn probe", makeArgs({ "a  b" }));

    ASSERT_EQ(0, result.exitCode) << result.err;
    // The child gets the name as it was given, not the path found by the search.
    EXPECT_EQ("spawn probe", result.report["arg0"]);
    EXPECT_EQ("a  b", result.report["arg1"]);
}

TEST_F(SpawnUtilTest, ChildSeesTheEnvironmentAsItStands)
{
    ScopedEnv probe(ProbeVar, "plain");
    {
        // Set long after the program started, so an environment copied at startup would miss it.
        // The end of the scope unsets it again for the second spawn.
        ScopedEnv value(ProbeValueVar, "set after start = yes");
        EXPECT_EQ("set after start = yes", spawnAndWait(_probe, StringVector()).report["env"]);
    }
    EXPECT_EQ("(unset)", spawnAndWait(_probe, StringVector()).report["env"]);
}

TEST_F(SpawnUtilTest, StandardInputPipeCarriesTheParentsBytes)
{
    ScopedEnv probe(ProbeVar, "stdin");
    static const char bytes[] = "first line\nsecond\0third";
    // The length is given because of the zero byte inside: 24 bytes less the terminator make 23.
    const std::string input(bytes, sizeof(bytes) - 1);
    bool nonBlocking = false;
    SpawnResult result = spawnAndWait(_probe, StringVector(), nullptr, &input, &nonBlocking);

    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_TRUE(nonBlocking);
    EXPECT_EQ(input, result.report["input"]);
    EXPECT_EQ("pipe", result.report["stdin"]);
    // The child must read its input the way any program expects: blocking.
    EXPECT_EQ("0", result.report["stdin-nonblocking"]);
    // Neither end of the pipe is left over besides descriptor 0.
    EXPECT_EQ("0,1,2", result.report["fds"]);
}

TEST_F(SpawnUtilTest, OwnSessionLeavesTheCallersProcessGroup)
{
    // The shell prints its pid, process group and session (fields 1, 5 and 6 of its stat).
    const StringVector args = makeArgs({ "-c", "read -r line < /proc/$$/stat; set -- $line; "
                                               "echo \"$1 $5 $6\"" });
    const std::string caller
        = std::to_string(::getpgrp()) + ' ' + std::to_string(::getsid(0)) + '\n';

    // By default only the pid is new. If the caller has group 100 and session 90, child 120 prints
    // "120 100 90"; with OwnSession a child 121 leads both and prints "121 121 121".
    Redirect inheritOut(STDOUT_FILENO);
    const int inherit = Util::spawnProcess("/bin/sh", args);
    ::waitpid(inherit, nullptr, 0);
    inheritOut.restore();
    EXPECT_EQ(std::to_string(inherit) + ' ' + caller, inheritOut.text());

    Redirect ownOut(STDOUT_FILENO);
    const int own = Util::spawnProcess("/bin/sh", args, nullptr, nullptr,
                                       Util::ProcessGroup::OwnSession);
    ::waitpid(own, nullptr, 0);
    ownOut.restore();
    const std::string pid = std::to_string(own);
    EXPECT_EQ(pid + ' ' + pid + ' ' + pid + '\n', ownOut.text());
}

TEST_F(SpawnUtilTest, NoDescriptorForThePipeThrowsAndStartsNothing)
{
    // Runs in a child, so that neither the lowered limit nor waitpid for any child touches the
    // test program. The codes 1 to 4 tell which check failed.
    const ChildResult child = runInChild([] {
        LogCapture log;
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t saved = limit.rlim_cur;
        // Only numbers 0 to 2 may now be handed out, so opening a pipe fails. The hard limit stays
        // as it was, which lets the soft one be raised again.
        limit.rlim_cur = 3;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        int stdInput = -1;
        try
        {
            Util::spawnProcess("/bin/true", StringVector(), nullptr, &stdInput);
            return 1;
        }
        catch (const Poco::SystemException& exc)
        {
            // Descriptors back first: the undefined-behaviour checker opens a pipe to check
            // the type of an object it has not seen before.
            limit.rlim_cur = saved;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            if (exc.message() != "Out of file descriptors")
                return 2;
        }
        if (log.find("Out of file descriptors spawning /bin/true").empty())
            return 3;
        // No child was forked.
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 4;
    });
    EXPECT_EQ(0, child.exitCode) << child.err;
}

TEST_F(SpawnUtilTest, WorkingDirectoryAndJoinedOutputAreTheChildsOnly)
{
    const std::string before = std::filesystem::current_path().string();
    const StringVector args = makeArgs({ "-c", "pwd; echo to-err >&2; echo to-out" });
    const struct
    {
        bool joined;
        std::string pipe;
        std::string err;
    } cases[] = {
        { true, _dir + "\nto-err\nto-out\n", "" },
        { false, _dir + "\nto-out\n", "to-err\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.joined);
        Util::SpawnOptions options;
        options.workDir = _dir;
        int output = -1;
        options.output = &output;
        options.outputErrors = c.joined;
        Redirect err(STDERR_FILENO);
        const int pid = Util::spawnProcess("/bin/sh", args, options);
        err.restore();
        // Read to the end before waitpid; a child blocked on a full pipe would otherwise never
        // exit.
        EXPECT_EQ(c.pipe, readAll(output));
        int status = 0;
        EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(c.err, err.text());
    }
    EXPECT_EQ(before, std::filesystem::current_path().string());
}

TEST_F(SpawnUtilTest, AWorkingDirectoryThatCannotBeEnteredExits42)
{
    Util::SpawnOptions options;
    options.workDir = _dir + "/missing";
    int output = -1;
    options.output = &output;
    const int pid = Util::spawnProcess("/bin/true", StringVector(), options);
    // The child's failure text arrives through the output pipe, with outputErrors left at its
    // default.
    EXPECT_EQ("Failed to enter directory '" + _dir + "/missing' with error 'No such file or "
              "directory'\n",
              readAll(output));
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(42, WEXITSTATUS(status));
}
} // namespace

TEST(SpawnUtilWait, ATimedWaitReapsTheChildOrKillsItAtTheLimit)
{
    struct Case
    {
        const char* script;
        Util::ChildWait end;
        int exitCode;   // when it ended by itself
    };
    // exec replaces the shell, so the kill hits the sleep itself and leaves no orphan behind.
    const Case cases[] = {
        { "exit 3", Util::ChildWait::Ended, 3 },
        { "exec sleep 30", Util::ChildWait::Killed, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        const int pid = Util::spawnProcess("/bin/sh", Util::toStringVector({ "-c", c.script }));
        int status = 0;
        EXPECT_EQ(c.end, Util::waitForChild(pid, std::chrono::milliseconds(200), status));
        if (c.end == Util::ChildWait::Ended)
        {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(c.exitCode, WEXITSTATUS(status));
        }
        else
        {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(SIGKILL, WTERMSIG(status));
        }
        // Reaped either way: nothing is left to wait for.
        EXPECT_EQ(-1, ::waitpid(pid, &status, WNOHANG));
    }

    // The test's own pid is not its child, so there is nothing to wait for, and the limit must not
    // lead to a kill.
    int status = 0;
    EXPECT_EQ(Util::ChildWait::Lost,
              Util::waitForChild(::getpid(), std::chrono::milliseconds(50), status));
}
