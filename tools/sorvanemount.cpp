// sorvanemount: bind-mounts a directory of the system template or the engine installation into
// a jail, remounts such a mount read-only, or unmounts below the child root. Installed setuid
// root, run by the server as the user "zorv"; it reports on standard error and by its exit
// status only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MountRoots.hpp"

namespace
{
const char* Program = "sorvanemount";

void usage(const char* self)
{
    std::fprintf(stderr, "Usage: %s <-s|-r> <source path> <target path>\n", self);
    std::fprintf(stderr, "       %s -u <target>.\n", self);
    std::fprintf(stderr, "       -b bind and mount the source to target.\n");
    std::fprintf(stderr, "       -r bind and mount the source to target as readonly.\n");
    std::fprintf(stderr, "       -u to unmount the target.\n");
}

bool isDirectory(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSymbolicLink(const char* path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

/// The checked directory held open, so that what the kernel is given is what was checked,
/// whatever a kit renames meanwhile; closed with the helper.
// Thread: the helper's single thread.
class CheckedDir
{
public:
    /// Opens resolved (no link in its last component) and confirms where it is.
    explicit CheckedDir(const std::string& resolved)
        : _fd(::open(resolved.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        if (_fd < 0)
            return;
        const std::string proc = "/proc/self/fd/" + std::to_string(_fd);
        const std::string where = resolvedPath(proc);
        // Without /proc the checked name is all there is.
        _path = where.empty() ? resolved : (where == resolved ? proc : std::string());
    }
    ~CheckedDir()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    CheckedDir(const CheckedDir&) = delete;
    CheckedDir& operator=(const CheckedDir&) = delete;

    /// The name to hand the kernel; empty when the directory moved or could not be opened.
    const std::string& path() const { return _path; }

private:
    int _fd;
    std::string _path;
};

/// Only the user the server runs as may use the helper.
bool isCallerAllowed(const char* self)
{
    const struct passwd* entry = ::getpwuid(::getuid());
    const char* name = entry && entry->pw_name ? entry->pw_name : "<null>";
    if (std::strcmp(name, "zorv") == 0)
        return true;
    std::fprintf(stderr, "Error: %s incorrect user-name: %s - aborting\n", Program, name);
    std::fprintf(stderr, "%s: incorrect UID.", self);
    return false;
}

bool loadRoots(const char* self, MountRoots& roots)
{
    std::string error;
    if (MountRoots::load(roots, error))
        return true;
    std::fprintf(stderr, "%s: %s.\n", self, error.c_str());
    return false;
}

int unmount(const char* self, const char* target, const MountRoots& roots)
{
    if (!isDirectory(target))
        return EXIT_SUCCESS;

    const std::string resolved = resolvedPath(target);
    if (!roots.isMountTarget(resolved))
    {
        std::fprintf(stderr, "%s: refusing to unmount [%s]: not below the child root.\n", self,
                     target);
        return EXIT_FAILURE;
    }
    const CheckedDir dir(resolved);
    if (dir.path().empty())
    {
        std::fprintf(stderr, "%s: refusing to unmount [%s]: it moved.\n", self, target);
        return EXIT_FAILURE;
    }

    if (::umount2(dir.path().c_str(), MNT_DETACH) != 0 && errno != EINVAL)
        std::fprintf(stderr, "%s: unmount failed to detach [%s]: %s.\n", self, target,
                     std::strerror(errno));
    if (::umount2(dir.path().c_str(), MNT_FORCE) != 0 && errno != EINVAL)
    {
        std::fprintf(stderr, "%s: forced unmount of [%s] failed: %s.\n", self, target,
                     std::strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

/// The resolved source and target, checked against the roots; false after its message.
bool checkMountPaths(const char* self, const char* source, const char* target,
                     const MountRoots& roots, std::string& from, std::string& onto)
{
    from = resolvedPath(source);
    if (!roots.isMountSource(from))
    {
        std::fprintf(stderr,
                     "%s: refusing to mount from [%s]: not below the system template or the "
                     "engine installation.\n",
                     self, source);
        return false;
    }
    if (isSymbolicLink(target))
    {
        std::fprintf(stderr, "%s: refusing to mount on [%s]: it is a symbolic link.\n", self,
                     target);
        return false;
    }
    onto = resolvedPath(target);
    if (!roots.isMountTarget(onto))
    {
        std::fprintf(stderr, "%s: refusing to mount on [%s]: not below the child root.\n", self,
                     target);
        return false;
    }
    return true;
}

int mount(const char* self, const std::string& option, const char* source, const char* target,
          const MountRoots& roots)
{
    if (!isDirectory(source))
    {
        std::fprintf(stderr, "%s: cannot mount from invalid source directory [%s].\n", self,
                     source);
        return EXIT_FAILURE;
    }
    if (!isDirectory(target))
    {
        std::fprintf(stderr, "%s: cannot mount on invalid target directory [%s].\n", self, target);
        return EXIT_FAILURE;
    }
    if (option != "-b" && option != "-r")
        return EXIT_SUCCESS;

    std::string from, onto;
    if (!checkMountPaths(self, source, target, roots, from, onto))
        return EXIT_FAILURE;
    const CheckedDir sourceDir(from);
    const CheckedDir targetDir(onto);
    if (sourceDir.path().empty() || targetDir.path().empty())
    {
        std::fprintf(stderr, "%s: refusing to mount [%s] on [%s]: a directory moved.\n", self,
                     source, target);
        return EXIT_FAILURE;
    }
    const char* src = sourceDir.path().c_str();
    const char* dst = targetDir.path().c_str();

    if (option == "-b")
    {
        if (::mount(src, dst, nullptr, MS_MGC_VAL | MS_BIND | MS_REC, nullptr) != 0)
        {
            std::fprintf(stderr, "%s: mount failed to bind [%s] to [%s]: %s.\n", self, source,
                         target, std::strerror(errno));
            return EXIT_FAILURE;
        }
        return EXIT_SUCCESS;
    }

    const unsigned long readOnly = MS_BIND | MS_REC | MS_REMOUNT | MS_RDONLY | MS_NOSUID |
                                   MS_NODEV | MS_NOATIME | MS_SILENT;
    if (::mount(src, dst, nullptr, readOnly, nullptr) != 0)
    {
        std::fprintf(stderr, "%s: mount failed remount [%s] readonly: %s.\n", self, target,
                     std::strerror(errno));
        return EXIT_FAILURE;
    }
    if (::mount(src, dst, nullptr, MS_UNBINDABLE | MS_REC, nullptr) != 0)
    {
        std::fprintf(stderr, "%s: mount failed make [%s] private: %s.\n", self, target,
                     std::strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
} // namespace

int main(int argc, char** argv)
{
    // Nothing of the caller's environment reaches the C library's look-ups or the kernel calls.
    ::clearenv();
    const char* self = argc > 0 ? argv[0] : Program;
    if (!isCallerAllowed(self))
        return EXIT_FAILURE;

    if (argc < 3 || argc > 4 || (argc == 3 && std::strcmp(argv[1], "-u") != 0))
    {
        usage(self);
        return EXIT_FAILURE;
    }

    MountRoots roots;
    if (!loadRoots(self, roots))
        return EXIT_FAILURE;

    const int code =
        argc == 3 ? unmount(self, argv[2], roots) : mount(self, argv[1], argv[2], argv[3], roots);
    std::fflush(stderr);
    return code;
}
