#include "SpawnUtil.hpp"

#include <algorithm>
#include <thread>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "Log.hpp"

extern char** environ;

namespace Util
{
namespace
{
/// Everything the child needs, prepared before fork: between fork and exec the child may
/// only make async-signal-safe calls, so it must not allocate, look anything up or log.
// Thread: the spawning thread; a value built before the fork.
struct ExecPlan
{
    std::vector<std::string> argStorage;
    std::vector<char*> argv;
    /// The file to execute; empty when the lookup found none.
    std::string program;
    int lookupError = 0;
    /// Descriptors above 2 to keep, sorted and unique.
    std::vector<int> keep;
    /// "Failed to exec command '<cmd>' with error '".
    std::string failurePrefix;
    /// Entered by the child before exec; empty for none.
    std::string workDir;
    /// "Failed to enter directory '<dir>' with error '".
    std::string workDirFailurePrefix;
    /// Highest descriptor number plus one, for the slow sweep.
    int fdLimit = 1024;
};

/// The file execvp would run: cmd itself when it holds a '/', else the first executable
/// regular file of that name in a directory of PATH.
std::string findProgram(const std::string& cmd, int& error)
{
    error = ENOENT;
    if (cmd.empty())
        return std::string();
    if (cmd.find('/') != std::string::npos)
    {
        error = 0;
        return cmd;
    }

    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv != nullptr ? pathEnv : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + '/' + cmd;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        {
            if (::access(candidate.c_str(), X_OK) == 0)
            {
                error = 0;
                return candidate;
            }
            error = EACCES;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

ExecPlan makePlan(const std::string& cmd, const StringVector& args,
                  const std::vector<int>* fdsToKeep, const std::string& workDir)
{
    ExecPlan plan;
    plan.argStorage.reserve(args.size() + 1);
    plan.argStorage.push_back(cmd);
    for (const StringToken& token : args)
        plan.argStorage.push_back(args.getParam(token));
    for (std::string& arg : plan.argStorage)
        plan.argv.push_back(&arg[0]);
    plan.argv.push_back(nullptr);

    plan.program = findProgram(cmd, plan.lookupError);

    if (fdsToKeep != nullptr)
    {
        for (const int fd : *fdsToKeep)
        {
            if (fd > STDERR_FILENO)
                plan.keep.push_back(fd);
        }
        std::sort(plan.keep.begin(), plan.keep.end());
        plan.keep.erase(std::unique(plan.keep.begin(), plan.keep.end()), plan.keep.end());
    }

    plan.failurePrefix = "Failed to exec command '" + cmd + "' with error '";
    plan.workDir = workDir;
    plan.workDirFailurePrefix = "Failed to enter directory '" + workDir + "' with error '";

    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        plan.fdLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    return plan;
}

/// A pipe of two close-on-exec ends; throws when there are no descriptors left.
void makePipe(int fds[2], const std::string& cmd)
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        LOG_SYS("Out of file descriptors spawning " << cmd);
        throw Poco::SystemException("Out of file descriptors");
    }
}

void closePipe(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            ::close(fds[i]);
}
// From here on: code run in the child before exec, async-signal-safe only.

/// Closes lo..hi; one by one up to the open-files limit when the kernel lacks close_range.
void closeRange(unsigned lo, unsigned hi, const ExecPlan& plan, bool& warned)
{
    if (lo > hi || ::close_range(lo, hi, 0) == 0)
        return;

    if (!warned)
    {
        Log::signalLog("Couldn't close fds efficiently from /proc\n");
        warned = true;
    }
    for (unsigned fd = lo; fd <= hi && fd < static_cast<unsigned>(plan.fdLimit); ++fd)
    {
        if (::close(static_cast<int>(fd)) != 0 && errno != EBADF)
        {
            Log::signalLog("Unexpected failure to close fd ");
            Log::signalLogNumber(fd);
            Log::signalLog("\n");
        }
    }
}

void closeAllButKept(const ExecPlan& plan)
{
    bool warned = false;
    unsigned lo = STDERR_FILENO + 1;
    for (const int fd : plan.keep)
    {
        // Kept descriptors must survive exec even when the parent marked them close-on-exec.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);

        closeRange(lo, static_cast<unsigned>(fd) - 1, plan, warned);
        lo = static_cast<unsigned>(fd) + 1;
    }
    closeRange(lo, ~0U, plan, warned);
}

void writeFailure(const std::string& prefix, int error)
{
    const char* text = ::strerrordesc_np(error);
    if (text == nullptr)
        text = "Unknown error";
    // One write, so that the line is not torn by other writers of the same stream.
    static const char end[] = "'\n";
    struct iovec parts[3];
    parts[0].iov_base = const_cast<char*>(prefix.data());
    parts[0].iov_len = prefix.size();
    parts[1].iov_base = const_cast<char*>(text);
    parts[1].iov_len = std::strlen(text);
    parts[2].iov_base = const_cast<char*>(end);
    parts[2].iov_len = sizeof(end) - 1;
    (void)::writev(STDERR_FILENO, parts, 3);
}

/// Makes fd the child's descriptor target, open across exec.
void moveTo(int fd, int target)
{
    if (fd != target)
        ::dup2(fd, target);
    else
        ::fcntl(target, F_SETFD, 0);
}

[[noreturn]] void runChild(const ExecPlan& plan, int pipeRead, int outputWrite,
                           bool outputErrors, ProcessGroup group)
{
    if (group == ProcessGroup::OwnSession)
        (void)::setsid();

    if (pipeRead >= 0)
        moveTo(pipeRead, STDIN_FILENO);
    if (outputWrite >= 0)
    {
        moveTo(outputWrite, STDOUT_FILENO);
        if (outputErrors)
            moveTo(outputWrite, STDERR_FILENO);
    }

    closeAllButKept(plan);

    if (!plan.workDir.empty() && ::chdir(plan.workDir.c_str()) != 0)
    {
        writeFailure(plan.workDirFailurePrefix, errno);
        ::_exit(42);
    }

    int error = plan.lookupError;
    if (!plan.program.empty())
    {
        ::execve(plan.program.c_str(), plan.argv.data(), environ);
        error = errno;
    }

    // Logging is not touched here: its locks may have been held by another thread at fork.
    writeFailure(plan.failurePrefix, error);
    ::_exit(42);
}

} // namespace

int spawnProcess(const std::string& cmd, const StringVector& args,
                 const std::vector<int>* fdsToKeep, int* stdInput, ProcessGroup group)
{
    SpawnOptions options;
    options.fdsToKeep = fdsToKeep;
    options.stdInput = stdInput;
    options.group = group;
    return spawnProcess(cmd, args, options);
}

int spawnProcess(const std::string& cmd, const StringVector& args, const SpawnOptions& options)
{
    const ExecPlan plan = makePlan(cmd, args, options.fdsToKeep, options.workDir);

    int inputFds[2] = { -1, -1 };
    int outputFds[2] = { -1, -1 };
    if (options.stdInput != nullptr)
    {
        makePipe(inputFds, cmd);
        // Only our end is non-blocking: the child's standard input reads as programs expect.
        const int flags = ::fcntl(inputFds[1], F_GETFL);
        ::fcntl(inputFds[1], F_SETFL, flags | O_NONBLOCK);
    }
    if (options.output != nullptr)
    {
        try
        {
            makePipe(outputFds, cmd);
        }
        catch (...)
        {
            closePipe(inputFds);
            throw;
        }
    }

    const pid_t pid = ::fork();
    if (pid < 0)
    {
        const int err = errno;
        closePipe(inputFds);
        closePipe(outputFds);
        LOG_SYS_ERRNO(err, "Failed to fork for command '" << cmd);
        throw Poco::SystemException("Failed to fork for command ", cmd);
    }

    if (pid == 0)
        runChild(plan, inputFds[0], outputFds[1], options.outputErrors, options.group);

    if (options.stdInput != nullptr)
    {
        ::close(inputFds[0]);
        *options.stdInput = inputFds[1];
    }
    if (options.output != nullptr)
    {
        ::close(outputFds[1]);
        *options.output = outputFds[0];
    }
    return pid;
}
ChildWait waitForChild(int pid, std::chrono::milliseconds limit, int& status,
                       std::chrono::milliseconds tick)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const int got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return ChildWait::Ended;
        if (got < 0 && errno != EINTR)
            return ChildWait::Lost;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            return ChildWait::Killed;
        }
        std::this_thread::sleep_for(tick);
    }
}
} // namespace Util
