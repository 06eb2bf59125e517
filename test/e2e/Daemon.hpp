// Runs the real server program for end-to-end tests: its standard error goes to a file that
// the test reads while it runs (a sanitizer report there fails the test); every process it
// leaves behind is killed and reaped.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/FreePort.hpp"
#include "../support/SanitizerReport.hpp"
#include "../support/WaitFor.hpp"

namespace daemon_test
{
using Clock = std::chrono::steady_clock;

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    try
    {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    catch (const std::ios_base::failure&)
    {
        // A process's /proc files fail to read once it has gone: that is nothing to read.
        return std::string();
    }
}

/// Polls until the condition holds or the limit has passed; returns the last result.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return testsupport::waitFor(condition, limit);
}

using testsupport::freePort;

/// What /proc says of a process.
struct ProcInfo
{
    int pid = 0;
    int ppid = 0;
    char state = '?';
    std::string comm;
};

inline bool readProc(int pid, ProcInfo& info)
{
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
        return false;
    info.pid = pid;
    info.comm = stat.substr(open + 1, close - open - 1);
    info.state = stat[close + 2];
    info.ppid = std::atoi(stat.c_str() + close + 4);
    return true;
}

inline std::vector<ProcInfo> allProcesses()
{
    std::vector<ProcInfo> result;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return result;
    while (const dirent* entry = ::readdir(dir))
    {
        const int pid = std::atoi(entry->d_name);
        ProcInfo info;
        if (pid > 0 && readProc(pid, info))
            result.push_back(info);
    }
    ::closedir(dir);
    return result;
}

/// Live (not zombie) processes whose parent is ppid.
inline std::vector<ProcInfo> liveChildren(int ppid)
{
    std::vector<ProcInfo> result;
    for (const ProcInfo& info : allProcesses())
        if (info.ppid == ppid && info.state != 'Z')
            result.push_back(info);
    return result;
}

/// The NUL-separated items of /proc/pid/cmdline or environ.
inline std::vector<std::string> procList(int pid, const char* file)
{
    const std::string text = slurp("/proc/" + std::to_string(pid) + '/' + file);
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

class Daemon
{
public:
    /// Starts the program in workDir with the arguments and extra environment entries; with
    /// ownGroup as the leader of a process group of its own, as a shell starts a job.
    Daemon(const std::string& program, const std::vector<std::string>& args,
           const std::string& workDir,
           const std::vector<std::pair<std::string, std::string>>& env = {},
           bool ownGroup = false)
        : _errPath(workDir + "/stderr.txt")
    {
        // Orphaned forkits and kits come to this process, so none can escape clean-up.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);

        _pid = ::fork();
        // Both sides, so that the group exists whichever runs first.
        if (_pid > 0 && ownGroup)
            ::setpgid(_pid, _pid);
        if (_pid == 0)
        {
            if (ownGroup)
                ::setpgid(0, 0);
            const int out
                = ::open((workDir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0)
                ::_exit(127);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            // As from a shell: what this test program ignores, the server must see to itself.
            ::signal(SIGPIPE, SIG_DFL);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }

    ~Daemon()
    {
        if (_pid > 0 && !_exited)
        {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        killStragglers();
        // The server, its forkit and its kits share this standard error.
        const std::string report = testsupport::sanitizerReport(stderrText());
        if (!report.empty())
            ADD_FAILURE() << "sanitizer report in the server's standard error:\n" << report;
    }

    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    int pid() const { return _pid; }
    std::string stderrText() const { return slurp(_errPath); }

    /// Waits until standard error holds the text (from byte offset from on).
    bool waitForStderr(const std::string& text, std::size_t from = 0,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        return waitFor(
            [&]
            {
                const std::string err = stderrText();
                return err.size() > from && err.find(text, from) != std::string::npos;
            },
            limit);
    }

    void signal(int signo) const { ::kill(_pid, signo); }

    /// Signals every process of the server's process group, as a terminal's Ctrl+C does.
    void signalGroup(int signo) const { ::kill(-_pid, signo); }

    /// Whether it has ended (it is reaped then).
    bool hasExited()
    {
        int status = 0;
        if (!_exited && ::waitpid(_pid, &status, WNOHANG) == _pid)
        {
            _exited = true;
            _status = status;
        }
        return _exited;
    }

    /// The exit code, or -1 when it did not exit normally within the limit.
    int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        int status = 0;
        const bool done = waitFor(
            [&]
            {
                if (_exited)
                    return true;
                const pid_t rc = ::waitpid(_pid, &status, WNOHANG);
                if (rc == _pid)
                {
                    _exited = true;
                    _status = status;
                }
                return _exited;
            },
            limit);
        if (!done)
            return -1;
        return WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
    }

    /// The forkit, when there is exactly one running.
    int forKitPid() const
    {
        for (const ProcInfo& info : liveChildren(_pid))
            // Named "forkit" once it runs; the program's name only between exec and that.
            if (info.comm == "forkit" || info.comm == "sorvaneforkit")
                return info.pid;
        return 0;
    }

    /// Live kits: children of the forkit.
    std::set<int> kitPids() const
    {
        std::set<int> kits;
        const int forKit = forKitPid();
        if (forKit > 0)
            for (const ProcInfo& info : liveChildren(forKit))
                kits.insert(info.pid);
        return kits;
    }

    /// Every process still alive that this test process started or adopted.
    static std::vector<int> strays()
    {
        std::vector<int> pids;
        for (const ProcInfo& info : liveChildren(::getpid()))
            pids.push_back(info.pid);
        return pids;
    }

private:
    static void killStragglers()
    {
        for (int round = 0; round < 3; ++round)
        {
            for (const ProcInfo& info : liveChildren(::getpid()))
                ::kill(info.pid, SIGKILL);
            while (::waitpid(-1, nullptr, WNOHANG) > 0)
            {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string _errPath;
    pid_t _pid = -1;
    bool _exited = false;
    int _status = 0;
};
} // namespace daemon_test
