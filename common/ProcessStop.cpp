/*
 * Finds processes, freezes them and ends them, judging their state from /proc/<pid>/stat. A
 * process is known by its pid together with its start time, because the kernel may give a freed
 * pid to a new process. Signals sent by stopAll and its waits go through isGone, so a reused pid
 * is treated as a process that has ended. Zombies count as gone, and nothing here reaps them.
 * Waiting is done by polling against a steady-clock deadline.
 */
#include "ProcessStop.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "Log.hpp"
#include "ProcUtil.hpp"

namespace
{
constexpr std::chrono::milliseconds PollInterval{ 10 };
/// Fields of /proc/<pid>/stat, counted from 0.
constexpr int ParentField = 3;
constexpr int StartTimeField = 21;

/// The first line of /proc/<pid>/stat; empty when there is no such process or no /proc.
std::string statLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    return line;
}

/// The state letter after the command name, which may hold blanks and parentheses itself.
char stateOf(const std::string& line)
{
    // The letter stands two places after the parenthesis: "7 (a) S 1" gives 'S'. An empty or cut
    // line gives '?', which matches none of the states tested for.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

/// Signals the process only when it is still the one meant: through a descriptor for the
/// process where the kernel has them, so that its id cannot be given away in between.
void signal(const ProcessStop::Identity& process, int signo)
{
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // The descriptor is opened before the identity check. If the pid was reused earlier, the check
    // notices; if the process ends afterwards, the descriptor still refers to it and the signal
    // reaches nobody else.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    if (fd >= 0)
    {
        if (!ProcessStop::isGone(process))
            (void)::syscall(SYS_pidfd_send_signal, fd, signo, nullptr, 0);
        ::close(fd);
        return;
    }
#endif
    // Used when no descriptor could be had; here the pid is only as good as the check just before.
    if (!ProcessStop::isGone(process))
        (void)::kill(process.pid, signo);
}

std::vector<ProcessStop::Identity> remaining(const std::vector<ProcessStop::Identity>& processes)
{
    std::vector<ProcessStop::Identity> left;
    for (const ProcessStop::Identity& process : processes)
        if (!ProcessStop::isGone(process))
            left.push_back(process);
    return left;
}

std::vector<ProcessStop::Identity> waitGone(std::vector<ProcessStop::Identity> processes,
                                            std::chrono::milliseconds grace)
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;)
    {
        // Checked before the deadline, so even a grace of 0 looks once and returns an up-to-date
        // list.
        processes = remaining(processes);
        if (processes.empty() || std::chrono::steady_clock::now() >= deadline)
            return processes;
        std::this_thread::sleep_for(PollInterval);
    }
}
} // namespace

namespace ProcessStop
{
Identity identify(pid_t pid)
{
    Identity process;
    process.pid = pid;
    const std::string line = statLine(pid);
    // Without a stat line the start time isn't filled in here. isGone takes a start time of 0 as
    // unknown and then goes by the pid alone.
    if (!line.empty())
        process.startTime = Util::getStatFromLine(line, StartTimeField);
    return process;
}

bool isGone(const Identity& process)
{
    // kill() with 0 or less would reach a process group.
    if (process.pid <= 0)
        return true;
    const std::string line = statLine(process.pid);
    // With no stat line to read, signal 0 probes for the process without disturbing it. Only ESRCH
    // proves it gone; a refusal for lack of permission means it exists.
    if (line.empty())
        return ::kill(process.pid, 0) != 0 && errno == ESRCH;
    const char state = stateOf(line);
    if (state == 'Z' || state == 'X')
        return true;
    return process.startTime != 0 &&
           Util::getStatFromLine(line, StartTimeField) != process.startTime;
}

std::vector<Identity> childrenOf(pid_t parent)
{
    std::vector<Identity> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (const dirent* entry = ::readdir(proc))
    {
        // Names that aren't numbers, such as "self", become 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string line = statLine(pid);
        const char state = stateOf(line);
        // Parent, state and start time come from the same line, so they describe one process even
        // if the pid is reused meanwhile. Only direct children are found.
        if (!line.empty() && state != 'Z' && state != 'X' &&
            Util::getStatFromLine(line, ParentField) == static_cast<std::size_t>(parent))
            children.push_back(Identity{ pid, Util::getStatFromLine(line, StartTimeField) });
    }
    ::closedir(proc);
    return children;
}

bool holdStill(pid_t pid, std::chrono::milliseconds grace)
{
    // A process that no longer exists counts as held, since it can't run on; a pid of 0 or less
    // gives false and is never signalled.
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return pid > 0 && errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;)
    {
        const std::string line = statLine(pid);
        const char state = stateOf(line);
        // SIGSTOP takes effect some time after kill() returns, hence the polling. Both stopped
        // states, 'T' and the traced 't', will do, and so will a process that has ended.
        if (line.empty() || state == 'T' || state == 't' || state == 'Z' || state == 'X')
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(PollInterval);
    }
}

std::vector<Identity> stopAll(const std::vector<Identity>& processes, int gentle,
                              std::chrono::milliseconds grace)
{
    std::vector<Identity> left = remaining(processes);
    for (const Identity& process : left)
        signal(process, gentle);
    // The grace applies to each of the two rounds, so a grace of 500 ms can take about a second in
    // all. Once the list is empty, the wait returns at once.
    left = waitGone(left, grace);
    for (const Identity& process : left)
    {
        LOG_WRN("Process [" << process.pid << "] did not end on signal " << gentle
                            << "; killing it.");
        signal(process, SIGKILL);
    }
    left = waitGone(left, grace);
    for (const Identity& process : left)
        LOG_ERR("Process [" << process.pid << "] is still there after SIGKILL.");
    return left;
}
} // namespace ProcessStop
