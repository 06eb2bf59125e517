#include "JailUtil.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <Poco/File.h>

#include "FileUtil.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "SpawnUtil.hpp"
#include "StringVector.hpp"

namespace
{
/// The mount helper may take a moment; it is never waited for longer than this.
constexpr std::chrono::milliseconds MountHelperLimit{ 5000 };
constexpr std::chrono::milliseconds MountHelperPollInterval{ 10 };

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

/// Runs the mount helper beside the program; true when it exits with 0.
bool runMountHelper(const std::vector<std::string>& args)
{
    const std::string program = withSlash(Util::getApplicationPath()) + "sorvanemount";
    if (::access(program.c_str(), X_OK) != 0)
    {
        LOG_DBG("No mount helper at [" << program << ']');
        return false;
    }

    int pid = -1;
    try
    {
        pid = Util::spawnProcess(program, Util::toStringVector(args));
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Cannot run the mount helper: " << exc.what());
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + MountHelperLimit;
    int status = 0;
    for (;;)
    {
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (rc < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
        {
            LOG_ERR("The mount helper did not finish in time; killing it.");
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(MountHelperPollInterval);
    }
}

/// The kernel writes a space, tab, newline and backslash in a mount path as \ooo.
std::string decodeMountPath(const std::string& field)
{
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i)
    {
        const auto isOctal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) &&
            isOctal(i + 3))
        {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        }
        else
            path += field[i];
    }
    return path;
}

/// Every mount point of this process: a bind mount from the same file system has the
/// same device number as its parent, so the device alone does not show it.
std::set<std::string> readMountPoints()
{
    std::set<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
    {
        // "id parent major:minor root mount-point ..."
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint)
            points.insert(decodeMountPath(mountPoint));
    }
    return points;
}

std::string canonicalPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

/// path must be canonical (as from canonicalPath, or one plain name below such a path).
bool isMountPoint(const std::string& path, const struct stat& st, dev_t parentDevice,
                  const std::set<std::string>& mountPoints)
{
    return st.st_dev != parentDevice || mountPoints.count(path) != 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listDirectory(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

/// Unmounts what is mounted directly inside the jail (its "cv" and other bound trees).
void unmountInside(const std::string& jail)
{
    const std::string base = canonicalPath(jail);
    struct stat st;
    if (base.empty() || ::lstat(base.c_str(), &st) != 0)
        return;
    const std::set<std::string> mountPoints = readMountPoints();
    for (const std::string& name : listDirectory(base))
    {
        const std::string path = withSlash(base) + name;
        struct stat entry;
        if (::lstat(path.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode))
            continue;
        if (isMountPoint(path, entry, st.st_dev, mountPoints) && !runMountHelper({ "-u", path }))
            LOG_WRN("Cannot unmount [" << path << "]; it is left in place.");
    }
}

/// Depth first, no links followed; a mount point (and all below it) is left as it is.
void removeTree(const std::string& path, const struct stat& st,
                const std::set<std::string>& mountPoints)
{
    for (const std::string& name : listDirectory(path))
    {
        const std::string child = withSlash(path) + name;
        struct stat entry;
        if (::lstat(child.c_str(), &entry) != 0)
            continue;
        if (isMountPoint(child, entry, st.st_dev, mountPoints))
        {
            LOG_WRN("Leaving the mount at [" << child << "] in place.");
            continue;
        }
        if (S_ISDIR(entry.st_mode))
            removeTree(child, entry, mountPoints);
        else
            ::unlink(child.c_str());
    }
    ::rmdir(path.c_str());
}
} // namespace

namespace JailUtil
{
void removeTreeOnOneFileSystem(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
    {
        ::unlink(path.c_str());
        return;
    }
    const std::string base = canonicalPath(path);
    const std::set<std::string> mountPoints = readMountPoints();
    if (base.empty() || mountPoints.count(base) != 0)
    {
        LOG_WRN("Not removing [" << path << "]: it is a mount point.");
        return;
    }
    // A mount that is still there keeps its contents and its mount point stays.
    removeTree(base, st, mountPoints);
}

void cleanupJails(const std::string& root)
{
    if (root.empty() || !isDirectory(root))
        return;
    // Its "tmp" would be the system's own.
    if (FileUtil::realpath(root) == "/")
    {
        LOG_ERR("Refusing to clean up jails at the file system root.");
        return;
    }

    const std::string base = withSlash(root);
    for (const std::string& name : listDirectory(root))
    {
        const std::string path = base + name;
        if (name == "tmp" || name == "extensions")
        {
            LOG_DBG("Removing [" << path << ']');
            unmountInside(path);
            removeTreeOnOneFileSystem(path);
        }
        else if (isDirectory(path + '/' + CvSubPath))
        {
            LOG_DBG("Removing jail [" << path << ']');
            unmountInside(path);
            removeTreeOnOneFileSystem(path);
        }
    }

    if (FileUtil::isEmptyDirectory(root))
        ::rmdir(root.c_str());
}

void setupJails(bool bindMount, const std::string& root, const std::string& sysTemplate)
{
    cleanupJails(root);
    Poco::File(root).createDirectories();

    bool mounted = false;
    if (bindMount)
    {
        const std::string target = withSlash(root) + "tmp/bind-test";
        Poco::File(target).createDirectories();
        mounted = runMountHelper({ "-b", sysTemplate, target });
        if (mounted && !runMountHelper({ "-u", target }))
            LOG_WRN("Cannot unmount the test bind mount [" << target << ']');
        if (!mounted)
            LOG_WRN("Bind mounting the system template is not possible; jails are copied.");
        removeTreeOnOneFileSystem(withSlash(root) + "tmp");
    }

    if (mounted)
        ::setenv(BindMountEnv, "1", 1);
    else
        ::unsetenv(BindMountEnv);
    LOG_INF("Bind mounting of jails is " << (mounted ? "enabled." : "disabled."));
}
} // namespace JailUtil
