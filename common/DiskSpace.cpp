// Free-space watching of the file systems that hold the server's working files.
#include "FileUtil.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <sys/statfs.h>
#include <vector>

#include "Log.hpp"
#include "Unit.hpp"

namespace
{
// Thread: any; a value (the set of them is guarded by fsmutex).
struct fs
{
    fs(const std::string& p, dev_t d)
        : path(p)
        , dev(d)
    {
    }

    std::string path;
    std::uint64_t dev;
};

// Thread: any; stateless.
struct fsComparator
{
    bool operator()(const fs& lhs, const fs& rhs) const { return lhs.dev < rhs.dev; }
};

/// Guards the registered file systems and the time of the last check.
std::mutex fsmutex;
std::set<fs, fsComparator> filesystems;
std::chrono::steady_clock::time_point lastCheck;

constexpr std::uint64_t PlentyOfBytes = 5ULL * 1024 * 1024 * 1024;
constexpr double MinimumFreeRatio = 0.05;
} // namespace

namespace FileUtil
{
void registerFileSystemForDiskSpaceChecks(const std::string& path)
{
    const std::size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string::npos)
        return;

    const std::string dirPath = path.substr(0, lastSlash + 1) + '.';
    LOG_INF("Registering filesystem for space checks: [" << dirPath << "]");

    std::lock_guard<std::mutex> lock(fsmutex);
    struct stat st;
    if (::stat(dirPath.c_str(), &st) == 0)
        filesystems.insert(fs(dirPath, st.st_dev));
}

bool isDiskSpaceEnough(std::uint64_t availableBlocks, std::uint64_t totalBlocks,
                       std::uint64_t blockSize)
{
    const std::uint64_t availableBytes = availableBlocks * blockSize;
    if (availableBytes > PlentyOfBytes)
        return true;

    const double ratio = static_cast<double>(availableBlocks) / static_cast<double>(totalBlocks);
    // A file system without any blocks cannot be judged, so it does not count as full.
    return !std::isfinite(ratio) || ratio > MinimumFreeRatio;
}

bool checkDiskSpace(const std::string& path)
{
    bool result = true;
    if (UnitBase::Global && UnitBase::Global->filterCheckDiskSpace(path, result))
        return result;

    struct statfs sfs;
    if (::statfs(path.c_str(), &sfs) == -1)
        return true;

    const std::int64_t availableBytes
        = static_cast<std::int64_t>(sfs.f_bavail) * static_cast<std::int64_t>(sfs.f_bsize);
    LOG_INF("Filesystem [" << path << "] has " << availableBytes / (1024 * 1024) << " MB free ("
                           << sfs.f_bavail * 100.0 / sfs.f_blocks << "%).");

    return isDiskSpaceEnough(sfs.f_bavail, sfs.f_blocks, sfs.f_bsize);
}

std::string checkDiskSpaceOnRegisteredFileSystems(bool cacheLastCheck)
{
    const auto now = std::chrono::steady_clock::now();

    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(fsmutex);
        if (now - lastCheck < std::chrono::seconds(60))
            return std::string();

        if (cacheLastCheck)
            lastCheck = now;

        for (const fs& entry : filesystems)
            paths.push_back(entry.path);
    }

    // Checked after the lock: a check may call a test hook.
    for (const std::string& path : paths)
    {
        if (!checkDiskSpace(path))
            return path;
    }
    return std::string();
}
} // namespace FileUtil
