// Facts about the running process, its threads and its machine.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <sys/types.h>

namespace Util
{
/// The calling thread's kernel id, asked once per thread.
long getThreadId();
/// The calling thread's cached name (at most 31 characters).
const char* getThreadName();
/// Caches the name and sets the kernel's thread name (first 15 characters).
void setThreadName(const std::string& name);

// Memory in kB, processor time in clock ticks, as /proc gives them; 0 when unknown.

/// The "MemTotal:" of /proc/meminfo.
std::size_t getTotalSystemMemoryKb();
/// The "MemTotal:" of a meminfo file at the given path.
std::size_t getTotalSystemMemoryKb(const std::string& meminfoPath);

/// Rewinds an open smaps file and sums its (Pss, Private_Dirty); (0, 0) for null.
std::pair<std::size_t, std::size_t> getPssAndDirtyFromSMaps(FILE* file);
/// Proportional set size of a process.
std::size_t getMemoryUsagePSS(pid_t pid);

/// Field index (0 is the pid, 1 the command name) of /proc/pid/stat.
std::size_t getStatFromPid(pid_t pid, int index);
/// Field index of the first line of a stat file at the given path.
std::size_t getStatFromFile(const std::string& statPath, int index);
/// Field index of one stat line; fields after the command name are counted from its
/// closing parenthesis, so blanks inside the name do not shift them.
std::size_t getStatFromLine(const std::string& line, int index);

/// Resident set size of a process.
std::size_t getMemoryUsageRSS(pid_t pid);
/// User plus system time of a process.
std::size_t getCpuUsage(pid_t pid);

/// "procmemstats: pid=... pss=... dirty=..." for this process from its open smaps file.
std::string getMemoryStats(FILE* file);

/// Threads of this process, or -1 without /proc.
int getProcessThreadCount();
/// Entries of a task directory not starting with "."; -1 when it cannot be opened.
int getProcessThreadCount(const std::string& taskDir);

/// Sets the nice value of process pid and of the calling thread; failures are only logged.
void setProcessAndThreadPriorities(pid_t pid, int priority);

/// PRETTY_NAME of /etc/os-release as written (quotes included), or "unknown".
std::string getLinuxVersion();
/// PRETTY_NAME of an os-release file at the given path, or "unknown".
std::string getLinuxVersion(const std::string& osReleasePath);

/// Stores path made absolute; set once at start-up.
void setApplicationPath(const std::string& path);
/// The stored application path (empty before it is set).
std::string getApplicationPath();

/// True when an X display is named in the environment.
bool windowingAvailable();

/// The fuzzing-mode switch: never on in this build.
inline bool isFuzzing() { return false; }
} // namespace Util
