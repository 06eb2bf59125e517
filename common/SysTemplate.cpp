/*
 * Keeps a template directory's versions of a few host files current and prepares the random
 * devices for jails. setupDynamicFiles runs first: it tries links, falls back to copies by
 * clearing the shared flag DynamicFilesLinked, and turns bind mounting off when copying fails too.
 * updateDynamicFiles is the later refresh, which does work only while that flag is false. The
 * links made in the template's dev point into tmp/dev, where setupJailDevNodes makes the nodes
 * when it is given a jail's tmp.
 */
#include "SysTemplate.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <Poco/File.h>

#include "FileUtil.hpp"
#include "JailUtil.hpp"
#include "Log.hpp"

namespace
{
/// Plain state of the kit side's single set-up thread.
bool DynamicFilesLinked = false;

bool exists(const std::string& path, struct stat& st)
{
    // Only ENOENT and ENOTDIR prove absence; another error, such as EACCES, counts as existing,
    // and st is then not filled in. stat follows links, so a link whose target is missing does not
    // exist here.
    return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool exists(const std::string& path)
{
    struct stat st;
    return exists(path, st);
}

/// Same size and modification time down to the millisecond; both files, neither a directory.
bool isUpToDate(const std::string& hostFile, const std::string& templateFile)
{
    struct stat host, copy;
    if (::stat(hostFile.c_str(), &host) != 0 || ::stat(templateFile.c_str(), &copy) != 0)
        return false;
    if (S_ISDIR(host.st_mode) || S_ISDIR(copy.st_mode) || host.st_size != copy.st_size)
        return false;
    // For a linked template file both stat calls reach the same inode, so it compares as current.
    // Nanoseconds 123456789 and 123999999 both divide to 123 and match.
    return host.st_mtim.tv_sec == copy.st_mtim.tv_sec &&
           host.st_mtim.tv_nsec / 1000000 == copy.st_mtim.tv_nsec / 1000000;
}

/// Links the template file to the host file; on failure warns and turns linking off, unless the
/// template file meanwhile turned out current. True when nothing is left to do for the file.
bool linkDynamicFile(const std::string& hostFile, const std::string& templateFile)
{
    LOG_INF("Linking [" << hostFile << "] -> [" << templateFile << "].");
    // A hard link cannot cross file systems, so a symbolic link is the second try. Both fail with
    // EEXIST when an outdated template file is still in place.
    if (::link(hostFile.c_str(), templateFile.c_str()) == 0 ||
        ::symlink(hostFile.c_str(), templateFile.c_str()) == 0)
        return true;
    // Saved at once, because the stat calls in isUpToDate may change errno before the warning
    // prints it.
    const int error = errno;
    if (isUpToDate(hostFile, templateFile))
    {
        LOG_INF("File [" << templateFile << "] now seems to be up-to-date.");
        return true;
    }
    LOG_WRN("Failed to link [" << hostFile << "] -> [" << templateFile << "] ("
                               << std::strerror(error)
                               << "). Will copy and disable linking dynamic system files in "
                                  "this run.");
    // Takes effect within the running pass: this file and the later outdated ones are copied
    // instead of linked.
    DynamicFilesLinked = false;
    return false;
}

void makeDeviceNode(const std::string& root, const char* name, unsigned minor)
{
    const std::string path = root + "/dev/" + name;
    if (exists(path))
        return;
    LOG_DBG("Making /dev/" << name << " node in [" << root << "/dev].");
    // Making a device node needs privilege (CAP_MKNOD on Linux), and the umask is taken off the
    // 0666 mode. A failure is logged and the caller goes on.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        LOG_SYS("mknod(" << root << "/dev/" << name
                         << ") failed. Mount must not use nodev flag.");
}
} // namespace

namespace JailUtil
{
namespace SysTemplate
{
const char* const DynamicSystemFiles[8] = { "/etc/passwd",        "/etc/group",
                                            "/etc/host.conf",     "/etc/hosts",
                                            "/etc/nsswitch.conf", "/etc/resolv.conf",
                                            "/etc/timezone",      "/etc/localtime" };

/// One pass over the dynamic files; false when one could neither be linked nor copied and is
/// still out of date (the later files are then not tried).
static bool updateDynamicFilesImpl(const std::string& sysTemplate)
{
    LOG_INF("Updating systemplate dynamic files in [" << sysTemplate << "].");
    for (const char* hostFile : DynamicSystemFiles)
    {
        if (!exists(hostFile))
            continue;
        const std::string templateFile = sysTemplate + hostFile;
        if (isUpToDate(hostFile, templateFile))
        {
            LOG_INF("File [" << templateFile << "] is already up-to-date.");
            continue;
        }
        LOG_INF("File [" << templateFile << "] needs to be updated.");
        if (DynamicFilesLinked && linkDynamicFile(hostFile, templateFile))
            continue;

        LOG_INF("Copying [" << hostFile << "] -> [" << templateFile << "].");
        if (!FileUtil::copyAtomic(hostFile, templateFile, true) &&
            !isUpToDate(hostFile, templateFile))
            return false;
    }
    return true;
}

void setupDynamicFiles(const std::string& sysTemplate)
{
    LOG_INF("Setting up systemplate dynamic files in [" << sysTemplate << "].");
    // Set before the pass, which tries links only while this is true.
    DynamicFilesLinked = true;
    if (!updateDynamicFilesImpl(sysTemplate))
    {
        LOG_WRN("Failed to update the dynamic files in ["
                << sysTemplate
                << "]. Will disable bind-mounting in this run and clone systemplate into the "
                   "jails, which is more resource intensive.");
        JailUtil::disableBindMounting();
        DynamicFilesLinked = false;
    }
    LOG_INF("Systemplate dynamic files in ["
            << sysTemplate << "] "
            << (DynamicFilesLinked ? "are linked and will remain" : "will be copied to keep them")
            << " up-to-date.");
}

bool updateDynamicFiles(const std::string& sysTemplate)
{
    return DynamicFilesLinked || updateDynamicFilesImpl(sysTemplate);
}

bool areDynamicFilesLinked() { return DynamicFilesLinked; }

void setupRandomDeviceLink(const std::string& sysTemplate, const std::string& name)
{
    const std::string dir = sysTemplate + "/dev/";
    Poco::File(dir).createDirectories();
    const std::string path = dir + name;
    // Relative, so it resolves from the link's own directory: under whatever root holds
    // dev/random, it leads to that root's tmp/dev/random.
    const std::string target = "../tmp/dev/" + name;
    LOG_DBG("Linking symbolically [" << path << "] to [" << target << "].");

    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a link with a missing target
    // as absent.
    if (::lstat(path.c_str(), &st) == 0)
    {
        if (S_ISLNK(st.st_mode))
            LOG_TRC("Random device link [" << path << "] already exists.");
        else
            LOG_WRN("Random device link [" << path << "] exists but isn't a link.");
        return;
    }
    if (::symlink(target.c_str(), path.c_str()) != 0)
        LOG_SYS("Failed to symlink(\"" << target << "\", \"" << path << "\")");
}

void setupRandomDeviceLinks(const std::string& sysTemplate)
{
    setupRandomDeviceLink(sysTemplate, "random");
    setupRandomDeviceLink(sysTemplate, "urandom");
}
} // namespace SysTemplate

void setupJailDevNodes(const std::string& root)
{
    const std::string dev = root + "/dev";
    // The nodes need this directory before them. createDirectory makes one level only, so root
    // itself must exist.
    if (!exists(dev))
        Poco::File(dev).createDirectory();
    // On Linux the character device 1:8 is random and 1:9 is urandom.
    makeDeviceNode(root, "random", 8);
    makeDeviceNode(root, "urandom", 9);
}
} // namespace JailUtil
