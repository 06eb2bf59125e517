#include "JailUtil.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
#include "TreeRemover.hpp"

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
bool runMountHelper(const std::vector<std::string>& args, const std::vector<int>& keep = {})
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
        pid = Util::spawnProcess(program, Util::toStringVector(args), &keep);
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

/// The helper is handed the open directory (its own copy of the descriptor) rather than the
/// name, so a name changed after the check cannot send it elsewhere; without /proc, the name.
bool unmount(int fd, const std::string& path)
{
    if (::access("/proc/self/fd", X_OK) != 0)
        return runMountHelper({ "-u", path });
    return runMountHelper({ "-u", "/proc/self/fd/" + std::to_string(fd) }, { fd });
}

/// Unmounts what is mounted directly inside the jail (its "cv" and other bound trees).
void unmountInside(TreeRemover& jail)
{
    bool unmounted = false;
    for (const std::string& name : TreeRemover::listNames(jail.top()))
    {
        const DirFd mount = jail.openMountPoint(jail.top(), jail.topPath(), name);
        if (!mount)
            continue;
        const std::string path = TreeRemover::join(jail.topPath(), name);
        if (unmount(mount.get(), path))
            unmounted = true;
        else
            LOG_WRN("Cannot unmount [" << path << "]; it is left in place.");
    }
    if (unmounted)
        jail.rereadMountTable();
}

/// Removes the entry name of parent's top: a directory has what is mounted directly in it
/// unmounted first (what cannot be stays, with all below it), then goes; anything else that is
/// not a mount is unlinked.
void removeBelow(TreeRemover& parent, const std::string& name)
{
    const std::string& parentPath = parent.topPath();
    DirFd dir = parent.openSubdirectory(parent.top(), parentPath, name);
    if (!dir)
    {
        parent.removeEntry(name);
        return;
    }
    TreeRemover tree(dir.get(), TreeRemover::join(parentPath, name));
    unmountInside(tree);
    tree.emptyTop();
    dir.reset();
    if (::unlinkat(parent.top(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        LOG_DBG("[" << TreeRemover::join(parentPath, name) << "] stays: " << std::strerror(errno));
}

bool isFileSystemRoot(int fd)
{
    struct stat st, root;
    return ::fstat(fd, &st) == 0 && ::stat("/", &root) == 0 && st.st_dev == root.st_dev &&
           st.st_ino == root.st_ino;
}

bool hasEntry(int dir, const char* name)
{
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
} // namespace

namespace JailUtil
{
void removeTreeOnOneFileSystem(const std::string& path)
{
    const std::string clean = withoutTrailingSlash(path);
    const std::size_t slash = clean.rfind('/');
    const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
    const std::string parentPath =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
    if (name.empty() || name == "." || name == "..")
        return;

    DirFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return;
    TreeRemover remover(parent.get(), parentPath);
    if (remover.openMountPoint(parent.get(), remover.topPath(), name))
    {
        LOG_WRN("Not removing [" << path << "]: it is a mount point.");
        return;
    }
    DirFd dir = remover.openSubdirectory(parent.get(), remover.topPath(), name);
    if (!dir)
    {
        remover.removeEntry(name);
        return;
    }
    // A mount that is still there keeps its contents and its mount point stays.
    TreeRemover tree(dir.get(), TreeRemover::join(remover.topPath(), name));
    tree.emptyTop();
    dir.reset();
    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

void cleanupJails(const std::string& root, const std::set<std::string>& keep)
{
    if (root.empty())
        return;
    // The child root is configuration and may be reached through links; nothing below it is.
    DirFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top)
        return;
    // Its "tmp" would be the system's own.
    if (isFileSystemRoot(top.get()))
    {
        LOG_ERR("Refusing to clean up jails at the file system root.");
        return;
    }

    TreeRemover remover(top.get(), root);
    for (const std::string& name : TreeRemover::listNames(top.get()))
    {
        const std::string path = TreeRemover::join(remover.topPath(), name);
        if (name == "tmp" || name == "extensions")
        {
            LOG_DBG("Removing [" << path << ']');
            removeBelow(remover, name);
            continue;
        }
        const DirFd dir = remover.openSubdirectory(top.get(), remover.topPath(), name);
        if (!dir || !hasEntry(dir.get(), CvSubPath))
            continue;
        if (keep.count(name) != 0)
        {
            LOG_WRN("Leaving jail [" << path << "]: its kit is still running.");
            continue;
        }
        LOG_DBG("Removing jail [" << path << ']');
        removeBelow(remover, name);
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
