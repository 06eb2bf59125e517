/*
 * Gathers figures about processes and the machine, mostly from /proc, and keeps a few values in
 * memory: each thread's id and name, and the application path. The functions that take a path or
 * pid open the file, scan it and close it again, while those given an open FILE leave closing to
 * the caller. Overloads without a path hand the usual system path to the overload that does the
 * work. Readers report failure through their result, and where that is 0 a caller can't tell it
 * from a real zero.
 */
#include "ProcUtil.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Log.hpp"
#include "TextUtil.hpp"

namespace Util
{
namespace
{
// Zero stands for "not asked yet", which works because no thread has that id. Being thread_local,
// both caches need no lock.
thread_local long ThreadTid = 0;
thread_local char ThreadName[32] = { 0 };

// No lock guards this string, so it has to be set before other threads read it.
std::string ApplicationPath;

// Looks only at the cache and doesn't ask the kernel, so a thread that has neither set nor queried
// its name counts as unnamed.
std::string formerName()
{
    if (ThreadName[0])
        return std::string("known as [") + ThreadName + ']';
    return "unnamed";
}

/// The decimal number from the first digit after key, when line begins with key.
bool numberAfterKey(const char* line, const char* key, std::size_t& value)
{
    const std::size_t keyLength = std::strlen(key);
    if (std::strncmp(line, key, keyLength) != 0)
        return false;
    const char* pos = line + keyLength;
    // Skips padding and anything else that isn't a digit: "MemTotal:   16000 kB" gives 16000.
    // Without a digit, pos stops at the terminator and value becomes 0, still with a true result.
    while (*pos && (*pos < '0' || *pos > '9'))
        ++pos;
    value = std::strtoull(pos, nullptr, 10);
    return true;
}

/// The leading decimal digits of text; 0 when it does not start with one.
std::size_t leadingNumber(const char* text)
{
    // strtoull alone would accept leading blanks and a sign, turning "-1" into a huge unsigned
    // number.
    if (*text < '0' || *text > '9')
        return 0;
    return std::strtoull(text, nullptr, 10);
}

long pageSize()
{
    static const long Size = ::sysconf(_SC_PAGESIZE);
    return Size;
}

std::string procPath(pid_t pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + '/' + entry;
}

} // namespace

long getThreadId()
{
    if (ThreadTid == 0)
        ThreadTid = ::syscall(SYS_gettid);
    return ThreadTid;
}

const char* getThreadName()
{
    // The fallback name fills the cache too, so a failed query isn't repeated. The result points
    // into the calling thread's own buffer, whose text a later setThreadName on that thread
    // replaces.
    if (ThreadName[0] == '\0')
    {
        if (::prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(ThreadName), 0, 0, 0) != 0)
            std::strncpy(ThreadName, "<noid>", sizeof(ThreadName) - 1);
        ThreadName[sizeof(ThreadName) - 1] = '\0';
    }
    return ThreadName;
}

void setThreadName(const std::string& name)
{
    // Taken before the cache is overwritten; otherwise the log would show the new name as the
    // former one.
    const std::string former = formerName();
    std::strncpy(ThreadName, name.c_str(), sizeof(ThreadName) - 1);
    // strncpy writes no terminator when the name fills the space it is given.
    ThreadName[sizeof(ThreadName) - 1] = '\0';

    std::ostringstream self;
    self << std::hex << std::this_thread::get_id();
    if (::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name.c_str()), 0, 0, 0) != 0)
        LOG_SYS("Cannot set thread name of " << getThreadId() << " (" << self.str()
                << ") of process " << ::getpid() << " currently " << former << " to [" << name
                << "].");
    else
        LOG_INF("Thread " << getThreadId() << " (" << self.str() << ") of process " << ::getpid()
                << " formerly " << former << " is now called [" << name << "].");
}

std::size_t getTotalSystemMemoryKb() { return getTotalSystemMemoryKb("/proc/meminfo"); }

std::size_t getTotalSystemMemoryKb(const std::string& meminfoPath)
{
    FILE* file = std::fopen(meminfoPath.c_str(), "r");
    if (!file)
        return 0;

    std::size_t total = 0;
    char line[4096];
    while (std::fgets(line, sizeof(line), file))
    {
        if (numberAfterKey(line, "MemTotal:", total))
            break;
    }
    std::fclose(file);
    return total;
}

std::pair<std::size_t, std::size_t> getPssAndDirtyFromSMaps(FILE* file)
{
    if (!file)
        return { 0, 0 };

    // Lets a caller keep one smaps file open and pass it in repeatedly, each time reading from the
    // top.
    std::rewind(file);
    std::size_t pss = 0;
    std::size_t dirty = 0;
    // getline allocates this buffer and enlarges it as needed, so it serves all lines and is freed
    // once after the loop, even if nothing was read.
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, file) >= 0)
    {
        std::size_t value = 0;
        // smaps repeats its keys for each mapping, hence the sums. Keys must match from the start
        // of the line including the colon, so "SwapPss:" and "Pss_Dirty:" don't count.
        if (numberAfterKey(line, "Pss:", value))
            pss += value;
        else if (numberAfterKey(line, "Private_Dirty:", value))
            dirty += value;
    }
    std::free(line);
    return { pss, dirty };
}

std::size_t getMemoryUsagePSS(pid_t pid)
{
    if (pid <= 0)
        return 0;

    FILE* file = std::fopen(procPath(pid, "smaps").c_str(), "r");
    if (!file)
        return 0;
    const std::size_t pss = getPssAndDirtyFromSMaps(file).first;
    std::fclose(file);
    return pss;
}

std::size_t getStatFromLine(const std::string& line, int index)
{
    // Field 1, the command name, is the only one in parentheses and may hold blanks and
    // parentheses itself: later fields are counted from the last ")".
    if (index < 2)
        return 0;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;

    // Each blank after the parenthesis starts the next field. In "7 (a b) S 1", the first one
    // makes field 2, the letter S, which yields 0 as it is no number; the second makes field 3,
    // which yields 1. Running out of fields also yields 0.
    int field = 1;
    std::size_t pos = close + 1;
    while (pos < line.size())
    {
        if (line[pos] != ' ')
        {
            ++pos;
            continue;
        }
        ++field;
        ++pos;
        if (field == index)
            return leadingNumber(line.c_str() + pos);
    }
    return 0;
}

std::size_t getStatFromFile(const std::string& statPath, int index)
{
    FILE* file = std::fopen(statPath.c_str(), "r");
    if (!file)
        return 0;

    char line[4096];
    const bool read = std::fgets(line, sizeof(line), file) != nullptr;
    std::fclose(file);
    if (!read)
        return 0;
    return getStatFromLine(line, index);
}

std::size_t getStatFromPid(pid_t pid, int index)
{
    if (pid <= 0 || index <= 0)
        return 0;
    return getStatFromFile(procPath(pid, "stat"), index);
}

std::size_t getMemoryUsageRSS(pid_t pid)
{
    if (pid <= 0)
        return 0;
    // Field 23 counts pages, so 500 pages of 4096 bytes give 2000 kB. Multiplying before dividing
    // keeps the result exact for any page size.
    return getStatFromPid(pid, 23) * static_cast<std::size_t>(pageSize()) / 1024;
}

std::size_t getCpuUsage(pid_t pid)
{
    if (pid <= 0)
        return 0;
    // Fields 13 and 14 are the user and system time. Each call reads the file anew, so the two may
    // stem from slightly different moments.
    return getStatFromPid(pid, 13) + getStatFromPid(pid, 14);
}

std::string getMemoryStats(FILE* file)
{
    const std::pair<std::size_t, std::size_t> pssAndDirty = getPssAndDirtyFromSMaps(file);
    std::ostringstream oss;
    oss << "procmemstats: pid=" << ::getpid() << " pss=" << pssAndDirty.first
        << " dirty=" << pssAndDirty.second;
    const std::string stats = oss.str();
    LOG_TRC("Collected " << stats);
    return stats;
}

int getProcessThreadCount() { return getProcessThreadCount("/proc/self/task"); }

int getProcessThreadCount(const std::string& taskDir)
{
    DIR* dir = ::opendir(taskDir.c_str());
    if (!dir)
    {
        LOG_ERR("No proc mounted");
        return -1;
    }

    int count = 0;
    while (const struct dirent* entry = ::readdir(dir))
    {
        // Leaves out "." and ".."; each other entry of a task directory is one thread.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

void setProcessAndThreadPriorities(pid_t pid, int priority)
{
    int result = ::setpriority(PRIO_PROCESS, pid, priority);
    LOG_TRC("Lowered kit [" << pid << "] priority: " << priority << " with result: " << result);

    // On Linux the nice value belongs to a single thread, so the call for pid doesn't reach the
    // calling thread, which is set by its own id.
    const long tid = getThreadId();
    result = ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority);
    LOG_TRC("Lowered own thread [" << tid << "] priority: " << priority
            << " with result: " << result);
}

std::string getLinuxVersion() { return getLinuxVersion("/etc/os-release"); }

std::string getLinuxVersion(const std::string& osReleasePath)
{
    std::ifstream file(osReleasePath);
    if (!file)
        return "unknown";

    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
    {
        if (!line.empty())
            lines.push_back(line);
    }

    const std::map<std::string, std::string> entries = stringVectorToMap(lines, '=');
    const auto it = entries.find("PRETTY_NAME");
    return it != entries.end() ? it->second : "unknown";
}

void setApplicationPath(const std::string& path)
{
    // With an error code, absolute() reports failure without throwing, and the path is then stored
    // as given.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    ApplicationPath = ec ? path : absolute.string();
}

std::string getApplicationPath() { return ApplicationPath; }

// Only the variable's presence counts: an empty DISPLAY gives true as well.
bool windowingAvailable() { return std::getenv("DISPLAY") != nullptr; }
} // namespace Util
