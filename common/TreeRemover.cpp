/*
 * Deletes the contents of a directory through open descriptors and leaves mounts found inside in
 * place. emptyTop lists the top directory and sends each name through removeIn, which unlinks
 * files and recurses into directories that openChecked has classified as plain. Directories at the
 * depth limit are renamed into the top by hoist, and emptyTop then makes another pass to reach
 * them. The device, mount id and mount table recorded by the constructor are what later checks
 * compare with, so the table has to be reread after mounts change.
 */
#include "TreeRemover.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "Log.hpp"

namespace
{
/// The kernel writes a space, tab, newline and backslash in a mount path as \ooo.
std::string decodeMountPath(const std::string& field)
{
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i)
    {
        const auto isOctal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        // The length test comes first so that isOctal never indexes past the end; an incomplete
        // escape is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) &&
            isOctal(i + 3))
        {
            // For example "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. The index then skips
            // three characters, and the loop's own step skips the fourth.
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        }
        else
            path += field[i];
    }
    return path;
}

/// Every mount point of this process: a bind mount from the same file system has the same
/// device number as its parent, so the device alone does not show it.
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

/// The kernel's id of the mount an open file is on; false where the kernel does not say.
bool mountIdOf(int fd, std::uint64_t& id)
{
    struct statx stx;
    // AT_EMPTY_PATH with an empty name asks about the descriptor itself. A call may succeed
    // without filling in the mount id, hence the look at the mask.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 ||
        (stx.stx_mask & STATX_MNT_ID) == 0)
        return false;
    id = stx.stx_mnt_id;
    return true;
}

std::string withoutTrailingSlash(std::string path)
{
    // The size test keeps the root as "/" instead of reducing it to nothing.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

DirFd::DirFd(DirFd&& other) noexcept
    : _fd(std::exchange(other._fd, -1))
{
}

DirFd& DirFd::operator=(DirFd&& other) noexcept
{
    if (this != &other)
    {
        // The descriptor held so far is closed before the other one is taken over; other is left
        // with -1, so one object alone closes it.
        reset();
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

void DirFd::reset()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

TreeRemover::TreeRemover(int top, const std::string& path)
    : _top(top)
    , _path([&] {
        // The kernel's own name for the descriptor is preferred because it has links resolved, as
        // the paths in the mount table do; the caller's path serves only when that name cannot be
        // had.
        const std::string known = pathOf(top);
        return known.empty() ? withoutTrailingSlash(path) : known;
    }())
{
    struct stat st;
    if (::fstat(top, &st) == 0)
        _device = st.st_dev;
    _hasMountId = mountIdOf(top, _mountId);
    rereadMountTable();
}

void TreeRemover::rereadMountTable() { _mountPoints = readMountPoints(); }

std::vector<std::string> TreeRemover::mountsAtOrBelow(const std::string& path)
{
    const std::string top = withoutTrailingSlash(path);
    // The added slash keeps siblings out: for "/a" the prefix is "/a/", which matches "/a/b" but
    // not "/ab".
    const std::string below = top == "/" ? top : top + '/';
    std::vector<std::string> found;
    for (const std::string& point : readMountPoints())
        if (point == top || point.compare(0, below.size(), below) == 0)
            found.push_back(point);
    // A path sorts before everything below it: the reverse order unmounts the inner first.
    std::reverse(found.begin(), found.end());
    return found;
}

bool TreeRemover::hasMountAtOrBelow(const std::string& path) const
{
    if (_mountPoints.count(path) != 0)
        return true;
    const std::string below = path == "/" ? path : path + '/';
    // In the sorted set, paths beginning with the prefix stand together from this position on, so
    // looking at one entry settles it. path must be spelled as in the table, without a trailing
    // slash.
    const auto it = _mountPoints.lower_bound(below);
    return it != _mountPoints.end() && it->compare(0, below.size(), below) == 0;
}

std::string TreeRemover::join(const std::string& dirPath, const std::string& name)
{
    return dirPath == "/" ? '/' + name : dirPath + '/' + name;
}

std::string TreeRemover::pathOf(int fd)
{
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    // readlink adds no terminating zero, so the length bounds the result. Descriptors without a
    // path, such as sockets, give text that does not begin with a slash.
    if (length <= 0 || target[0] != '/')
        return std::string();
    return std::string(target, length);
}

std::vector<std::string> TreeRemover::listNames(int dir)
{
    std::vector<std::string> names;
    // A fresh open of the directory: its own reading position, whoever else reads dir.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns copy and closedir closes it; on failure copy still has to be
    // closed here. Either way a directory that cannot be listed looks empty to the caller.
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing)
    {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    // Names are collected before the caller removes anything, since changing a directory during
    // readdir leaves it unspecified which entries are returned.
    while (const dirent* entry = ::readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

DirFd TreeRemover::openChecked(int dir, const std::string& dirPath, const std::string& name,
                               Kind& kind) const
{
    // Set first so that each early return below reports Gone along with an empty DirFd.
    kind = Kind::Gone;
    struct stat seen;
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode))
        return DirFd();
    DirFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat opened;
    // What was looked at must be what was opened: the kit may have swapped the entry between.
    if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino)
        return DirFd();

    std::uint64_t id = 0;
    // Three signs are combined: another device, another mount id, or a path listed as a mount
    // point. The last two catch bind mounts from the same file system. When the top's id is known
    // but this one's cannot be read, the directory counts as mounted.
    const bool otherMount = opened.st_dev != _device ||
                            (_hasMountId && (!mountIdOf(sub.get(), id) || id != _mountId)) ||
                            _mountPoints.count(join(dirPath, name)) != 0;
    kind = otherMount ? Kind::Mounted : Kind::Plain;
    return sub;
}

DirFd TreeRemover::openSubdirectory(int dir, const std::string& dirPath,
                                    const std::string& name) const
{
    Kind kind;
    DirFd sub = openChecked(dir, dirPath, name, kind);
    // std::move is needed because a conditional expression does not move a local variable by
    // itself.
    return kind == Kind::Plain ? std::move(sub) : DirFd();
}

DirFd TreeRemover::openMountPoint(int dir, const std::string& dirPath,
                                  const std::string& name) const
{
    Kind kind;
    DirFd sub = openChecked(dir, dirPath, name, kind);
    return kind == Kind::Mounted ? std::move(sub) : DirFd();
}

bool TreeRemover::removeEntry(const std::string& name) { return removeIn(_top, _path, name, 0); }

bool TreeRemover::emptyTop()
{
    for (int pass = 0; pass < MaxPasses; ++pass)
    {
        // A directory hoisted during a pass is missing from the listing already taken, so a
        // further pass finds it at depth 0. A pass's result counts only if it hoisted nothing.
        _hoisted = false;
        const bool done = emptyDirectory(_top, _path, 0);
        if (!_hoisted)
            return done;
    }
    LOG_WRN("The tree below [" << _path << "] is too deep to be removed; the rest is left.");
    return false;
}

bool TreeRemover::emptyDirectory(int dir, const std::string& path, int depth)
{
    bool done = true;
    // removeIn stands left of && so that one failure does not keep the remaining entries from
    // being tried.
    for (const std::string& name : listNames(dir))
        done = removeIn(dir, path, name, depth) && done;
    return done;
}

bool TreeRemover::removeIn(int dir, const std::string& dirPath, const std::string& name,
                           int depth)
{
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const std::string path = join(dirPath, name);
    if (!S_ISDIR(st.st_mode))
    {
        // A file mounted over another shows the device it comes from.
        if (st.st_dev != _device)
        {
            LOG_WRN("Leaving the mount at [" << path << "] in place.");
            return false;
        }
        // unlinkat removes a link itself, never what it points to.
        return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    }

    // Each level of recursion keeps a directory open, so this limit bounds both the stack and the
    // number of descriptors in use.
    if (depth >= MaxDepth)
        return hoist(dir, dirPath, name);

    Kind kind;
    DirFd sub = openChecked(dir, dirPath, name, kind);
    if (kind == Kind::Mounted)
    {
        LOG_WRN("Leaving the mount at [" << path << "] in place.");
        return false;
    }
    if (!sub)
    {
        LOG_DBG("[" << path << "] changed while it was being removed; it is left.");
        return false;
    }
    // The result is not needed: if anything remains inside, the unlinkat below fails with a
    // non-empty directory and reports it.
    emptyDirectory(sub.get(), path, depth + 1);
    sub.reset();
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool TreeRemover::hoist(int dir, const std::string& dirPath, const std::string& name)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // The serial keeps counting across calls, giving ".deep-1", ".deep-2" and so on; a name
        // already taken in the top directory leads to the next attempt.
        const std::string target = ".deep-" + std::to_string(++_hoistSerial);
        // A rename stays on its mount: a mount point cannot be moved (EBUSY, EXDEV).
        int rc = ::renameat2(dir, name.c_str(), _top, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL)
        {
            // A file system without the flag: the name is checked first instead.
            struct stat st;
            // Setting EEXIST sends the loop on to the next name, just as RENAME_NOREPLACE would
            // have.
            if (::fstatat(_top, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
            else
                rc = ::renameat(dir, name.c_str(), _top, target.c_str());
        }
        if (rc == 0)
        {
            _hoisted = true;
            // The directory has only moved, not gone, so this is not yet a success; _hoisted tells
            // emptyTop to go round again.
            return false;
        }
        if (errno != EEXIST)
            break;
    }
    LOG_WRN("Cannot move the deep directory [" << join(dirPath, name) << "] up; it is left.");
    return false;
}
