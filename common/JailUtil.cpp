/*
 * Clears the directory tree that holds the jails, tries out bind mounting and runs the external
 * helper that mounts and unmounts. Control descends from setupJails through cleanupJails and
 * cleanupTree to removeJail, and deletions there go through removePath, which works on directory
 * descriptors. Unmounting comes first and deletion second: removePath looks at the mounts again
 * and leaves the path alone if one remains. An environment variable and a marker file in the jail
 * tell safeRemoveDir whether to remove a whole tree or only an empty directory.
 */
#include "JailUtil.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <Poco/Exception.h>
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

/// Directories below the child root nested deeper than this are not searched for jails.
constexpr int MaxCleanupDepth = 64;

/// What no child root may be: below "/", these hold the system itself.
const char* const SystemDirectories[] = { "bin",  "boot", "dev",   "etc",    "home", "lib",
                                          "lib32", "lib64", "libx32", "media", "mnt",  "opt",
                                          "proc", "root", "run",   "sbin",   "srv",  "sys",
                                          "tmp",  "usr",  "var" };

std::string withoutTrailingSlash(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

/// The path without trailing '/', "/" itself kept.
std::string normalized(const std::string& path)
{
    const std::string clean = withoutTrailingSlash(path);
    // A non-empty path that lost everything consisted of slashes only, so "//" gives "/"; an empty
    // path stays empty.
    return clean.empty() && !path.empty() ? "/" : clean;
}

std::string joined(const std::string& dir, const std::string& name)
{
    return dir == "/" ? '/' + name : dir + '/' + name;
}

/// A path exists when its status can be read, or reading fails for another reason than its
/// absence. A link counts as itself, wherever it points.
bool entryExists(const std::string& path)
{
    struct stat st;
    // An entry that cannot be examined, for example for lack of permission (EACCES), counts as
    // present; ENOTDIR means that a leading component is not a directory.
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

/// Runs the helper with exactly these arguments; true when it exits with 0.
bool runMountHelper(const std::string& program, const std::vector<std::string>& args)
{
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

    int status = 0;
    switch (Util::waitForChild(pid, MountHelperLimit, status, MountHelperPollInterval))
    {
        case Util::ChildWait::Ended:
            // A helper ended by a signal has no exit code and counts as failed.
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        case Util::ChildWait::Killed:
            LOG_ERR("The mount helper did not finish in time: killed.");
            return false;
        case Util::ChildWait::Lost:
            break;
    }
    return false;
}

/// The directory that holds the path's last component, and that component; false when there
/// is none to remove ("", "." or "..").
bool splitLast(const std::string& path, std::string& parentPath, std::string& name)
{
    const std::string clean = normalized(path);
    const std::size_t slash = clean.rfind('/');
    // "/srv/jails/" splits into "/srv" and "jails", "/jails" into "/" and "jails", and a bare
    // "jails" into "." and "jails"; "/" leaves an empty name and is refused.
    name = slash == std::string::npos ? clean : clean.substr(slash + 1);
    parentPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
    return !name.empty() && name != "." && name != "..";
}

/// Removes path, a whole tree when recursive, through directory descriptors: links are
/// unlinked, never followed, and nothing is removed while anything is mounted at or below it.
void removePath(const std::string& path, bool recursive)
{
    LOG_DBG("Removing [" << path << "] " << (recursive ? "recursively." : "only."));
    std::string parentPath;
    std::string name;
    if (!splitLast(path, parentPath, name))
        return;

    // From here on the entry is named relative to this descriptor, so a directory renamed higher
    // up does not redirect the removal. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    DirFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!parent || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
    {
        if (::unlinkat(parent.get(), name.c_str(), 0) != 0)
            LOG_DBG("Failed to remove [" << path << "]: " << std::strerror(errno));
        return;
    }

    TreeRemover remover(parent.get(), parentPath);
    // Asked before the first deletion, so that a tree with a leftover mount stays whole instead of
    // being emptied around the mount.
    if (remover.hasMountAtOrBelow(TreeRemover::join(remover.topPath(), name)))
    {
        LOG_WRN("Not removing [" << path << "]: something is still mounted at or below it.");
        return;
    }
    DirFd dir = remover.openSubdirectory(parent.get(), remover.topPath(), name);
    if (!dir)
    {
        LOG_WRN("Not removing [" << path << "]: it changed or is a mount point.");
        return;
    }
    if (recursive)
    {
        TreeRemover tree(dir.get(), TreeRemover::join(remover.topPath(), name));
        tree.emptyTop();
    }
    dir.reset();
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        LOG_DBG("Failed to remove [" << path << "]: " << std::strerror(errno));
}

/// The path with its links resolved; as given (without trailing '/') while it does not exist,
/// as a child root before its first start.
std::string resolvedOrAsGiven(const std::string& path)
{
    const std::string clean = normalized(path);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(clean.c_str(), nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : clean;
}

/// Asks the helper to unmount what the mount table shows at path or below it, the inner
/// mounts first: nothing else can be unmounted.
void unmountAtOrBelow(const std::string& path)
{
    // Links are resolved first because the mount table shows real paths. A failed unmount does not
    // stop the loop; removePath finds that mount later and refuses.
    for (const std::string& point : TreeRemover::mountsAtOrBelow(resolvedOrAsGiven(path)))
        JailUtil::unmount(point);
}

bool isDirectory(const std::string& path, bool followLink)
{
    struct stat st;
    const int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}

// Works depth first: with root/a/jail, the jail goes, then a if that left it empty, then root on
// the same condition. A directory holding "cv" is a jail and is not searched further, even when it
// is the child root itself.
void cleanupTree(const std::string& root, const std::set<std::string>& keep, int depth)
{
    LOG_INF("Cleaning up childroot directory [" << root << "].");
    // Only the child root itself, configuration, may be reached through a link.
    if (!isDirectory(root, depth == 0))
    {
        LOG_TRC("Directory [" << root << "] is not a directory or doesn't exist.");
        return;
    }

    if (entryExists(joined(root, JailUtil::CvSubPath)))
        JailUtil::removeJail(root);
    else if (depth >= MaxCleanupDepth)
        LOG_WRN("Directory [" << root << "] is nested too deep; it is not searched for jails.");
    else
    {
        LOG_TRC("Directory [" << root << "] is not a jail, recursing.");
        const DirFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const std::string& name : TreeRemover::listNames(dir.get()))
        {
            const std::string path = joined(root, name);
            // These two go whole wherever the search meets them outside a jail. keep is consulted
            // after them and only for direct entries of the child root, so the same name one level
            // deeper is not spared.
            if (name == "tmp" || name == "extensions")
                removePath(path, true);
            else if (depth == 0 && keep.count(name) != 0)
                LOG_WRN("Leaving jail [" << path << "]: its kit is still running.");
            else
                cleanupTree(path, keep, depth + 1);
        }
    }

    if (FileUtil::isEmptyDirectory(root))
        JailUtil::safeRemoveDir(root);
    else
        LOG_WRN("Jails root directory [" << root << "] is not empty. Will not remove it.");
}
} // namespace

namespace JailUtil
{
bool isSystemDirectory(const std::string& path)
{
    // Links are resolved first, so a child root that is a link to /usr is recognised as /usr.
    const std::string clean = normalized(resolvedOrAsGiven(path));
    if (clean == "/")
        return true;
    // Only a path exactly one level below "/" can match: "/var/jails" has a second slash and
    // passes, as does a relative path that did not resolve.
    if (clean.size() < 2 || clean[0] != '/' || clean.find('/', 1) != std::string::npos)
        return false;
    for (const char* name : SystemDirectories)
        if (clean.compare(1, std::string::npos, name) == 0)
            return true;
    return false;
}

void enableBindMounting() { ::setenv(BindMountEnv, "1", 1); }

void disableBindMounting() { ::unsetenv(BindMountEnv); }

// Only presence counts: a variable set to "0" still reads as enabled.
bool isBindMountingEnabled() { return std::getenv(BindMountEnv) != nullptr; }

void markJailCopied(const std::string& root)
{
    const std::string marker = root + '/' + CopiedMarker;
    if (!entryExists(marker))
        Poco::File(marker).createFile();
}

bool isJailCopied(const std::string& root) { return entryExists(root + '/' + CopiedMarker); }

bool sorvanemount(const std::string& option, std::string source, std::string target)
{
    source = withoutTrailingSlash(source);
    target = withoutTrailingSlash(target);
    const std::string program = joined(normalized(Util::getApplicationPath()), "sorvanemount");
    LOG_TRC("Executing sorvanemount command: " << program << ' ' << option << ' ' << source << ' '
                                               << target);
    // An unmount has no source: "-u", "" and "/jails/a/" run the helper with just "-u" and
    // "/jails/a".
    std::vector<std::string> args{ option };
    for (const std::string* path : { &source, &target })
        if (!path->empty())
            args.push_back(*path);
    return runMountHelper(program, args);
}

bool bind(const std::string& source, const std::string& target)
{
    // createDirectory accepts an existing directory but makes only the last level, so it throws
    // when the parent of target is missing.
    Poco::File(target).createDirectory();
    const bool done = sorvanemount("-b", source, target);
    if (done)
        LOG_TRC("Bind-mounted [" << source << "] -> [" << target << "].");
    else
        LOG_ERR("Failed to bind-mount [" << source << "] -> [" << target << "].");
    return done;
}

bool remountReadonly(const std::string& source, const std::string& target)
{
    Poco::File(target).createDirectory();
    const bool done = sorvanemount("-r", source, target);
    if (done)
        LOG_TRC("Mounted [" << source << "] -> [" << target << "] readonly.");
    else
        LOG_ERR("Failed to mount [" << source << "] -> [" << target << "] readonly.");
    return done;
}

bool unmount(const std::string& target)
{
    LOG_DBG("Unmounting [" << target << "].");
    const bool done = sorvanemount("-u", std::string(), target);
    if (done)
        LOG_TRC("Unmounted [" << target << "] successfully.");
    else
        LOG_ERR("Failed to unmount [" << target << "].");
    return done;
}

bool safeRemoveDir(const std::string& path)
{
    // Must come first: while a mount covers path, the marker and emptiness checks below would look
    // at the mounted contents, not at the directory itself.
    unmountAtOrBelow(path);
    const bool copied = isJailCopied(path);
    if (copied || !isBindMountingEnabled() || FileUtil::isEmptyDirectory(path))
    {
        // Only a copied jail is removed with its contents. With bind mounting off and no marker,
        // removePath takes a directory only if it is empty, so true means that the removal was not
        // refused here, not that path is gone.
        removePath(path, copied);
        return true;
    }
    LOG_WRN("Path [" << path << "] is not empty. Will not remove it.");
    return false;
}

void removeJail(const std::string& root)
{
    LOG_INF("Removing jail [" << root << "].");
    unmountAtOrBelow(root);
    // A jail without the copied marker is removed below only when it is empty, so its tmp has to
    // go first.
    removePath(joined(root, "tmp"), true);
    safeRemoveDir(root);
}

void cleanupJails(const std::string& root, const std::set<std::string>& keep)
{
    const std::string top = normalized(root);
    if (!top.empty() && isSystemDirectory(top))
    {
        LOG_ERR("Refusing to clean up jails in [" << top << "]: it is a system directory.");
        return;
    }
    cleanupTree(top, keep, 0);
}

void setupJails(bool bindMount, const std::string& jailRoot, const std::string& sysTemplate)
{
    const std::string root = normalized(jailRoot);
    // Kits would build their jails among the system's own files.
    if (isSystemDirectory(root))
    {
        // Cleared before the throw, so that a caller that catches it does not go on with an
        // inherited setting.
        disableBindMounting();
        throw Poco::InvalidArgumentException("child root [" + root + "] is a system directory");
    }
    // While this runs, the variable still has its inherited value, which safeRemoveDir reads. A
    // root that ends up empty is removed as well, hence the createDirectories that follows.
    cleanupJails(root);
    Poco::File(root).createDirectories();
    // Off until proven: neither an unwanted nor a failed bind mount may leave an inherited setting
    // behind.
    disableBindMounting();

    if (!bindMount)
    {
        LOG_INF("Disabling Bind-Mounting of jail contents per mount_jail_tree config in "
                "sorvane.xml.");
        return;
    }

    const std::string probe = joined(root, ProbeDirectory);
    if (bind(sysTemplate, probe))
    {
        // Enabled before the probe is removed: safeRemoveDir then leaves the directory with a
        // warning if the unmount failed and the template's contents still show there.
        enableBindMounting();
        safeRemoveDir(probe);
        LOG_INF("Enabling Bind-Mounting of jail contents for better performance per "
                "mount_jail_tree config in sorvane.xml.");
    }
    else
        LOG_ERR("Bind-Mounting fails and will be disabled for this run. To disable permanently "
                "set mount_jail_tree config entry in sorvane.xml to false.");
}

// Unlike removePath, this does not give up on a tree with mounts inside: only a mount on path
// itself stops it, otherwise it empties what lies around them.
void removeTreeOnOneFileSystem(const std::string& path)
{
    std::string parentPath;
    std::string name;
    if (!splitLast(path, parentPath, name))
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
} // namespace JailUtil
