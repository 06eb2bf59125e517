#include "JailUtil.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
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

bool isMountPoint(const std::string& path, dev_t parentDevice)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != parentDevice;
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
    struct stat st;
    if (::lstat(jail.c_str(), &st) != 0)
        return;
    for (const std::string& name : listDirectory(jail))
    {
        const std::string path = jail + '/' + name;
        if (isMountPoint(path, st.st_dev) && !runMountHelper({ "-u", path }))
            LOG_WRN("Cannot unmount [" << path << "]; it is left in place.");
    }
}

int removeEntry(const char* path, const struct stat*, int typeflag, struct FTW*)
{
    if (typeflag == FTW_DP)
        ::rmdir(path);
    else if (typeflag != FTW_DNR && typeflag != FTW_NS)
        ::unlink(path);
    return 0;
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
    // Depth first, no links followed, nothing on another file system visited: a mount
    // that is still there keeps its contents and its mount point stays.
    ::nftw(path.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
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
