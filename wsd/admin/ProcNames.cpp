#include "ProcNames.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "ProcUtil.hpp"

namespace ProcNames
{
const char* const KitPattern = "kit_[0-9]*";
const char* const SpareKitPattern = "kit_spare_[0-9]*";

namespace
{
std::string pidPath(const std::string& procRoot, int pid, const char* file)
{
    return procRoot + '/' + std::to_string(pid) + (file ? std::string("/") + file : std::string());
}

int filterNumberName(const struct dirent* entry)
{
    return ::fnmatch("[0-9]*", entry->d_name, 0) == 0;
}

bool matchesKitName(const std::string& comm)
{
    static const std::regex kit(KitPattern);
    static const std::regex spare(SpareKitPattern);
    return std::regex_match(comm, kit) || std::regex_match(comm, spare);
}
} // namespace

bool readComm(const std::string& procRoot, int pid, std::string& comm)
{
    std::ifstream file(pidPath(procRoot, pid, "comm"));
    std::string line;
    if (!std::getline(file, line))
        return false;
    comm = line.substr(0, 255);
    return true;
}

int readParentPid(const std::string& procRoot, int pid)
{
    return static_cast<int>(Util::getStatFromFile(pidPath(procRoot, pid, "stat"), 3));
}

bool exists(const std::string& procRoot, int pid)
{
    struct stat st;
    return ::stat(pidPath(procRoot, pid, nullptr).c_str(), &st) == 0;
}

int getPidsFromProcName(const std::string& procRoot, const std::regex& pattern,
                        std::vector<int>* pids, int parentPid)
{
    struct dirent** entries = nullptr;
    const int n = ::scandir(procRoot.c_str(), &entries, filterNumberName, nullptr);
    if (n < 0)
        return -1;

    if (pids)
        pids->clear();
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        const int pid = static_cast<int>(std::strtol(entries[i]->d_name, nullptr, 10));
        std::free(entries[i]);
        std::string comm;
        if (!readComm(procRoot, pid, comm) || !std::regex_match(comm, pattern))
            continue;
        if (parentPid > 0 && readParentPid(procRoot, pid) != parentPid)
            continue;
        ++count;
        if (pids)
            pids->push_back(pid);
    }
    std::free(entries);
    return count;
}

bool isOurKit(const std::string& procRoot, int pid, int forKitPid)
{
    if (pid <= 1 || forKitPid <= 1)
        return false;
    std::string comm;
    return readComm(procRoot, pid, comm) && matchesKitName(comm)
           && readParentPid(procRoot, pid) == forKitPid;
}
} // namespace ProcNames
