// Removal of directory trees through directory descriptors, confined to the mount of their top:
// what a kit may change while it is removed is never followed out of it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

/// An open descriptor, closed when it goes; used by one thread at a time.
class DirFd
{
public:
    explicit DirFd(int fd = -1)
        : _fd(fd)
    {
    }
    ~DirFd() { reset(); }
    DirFd(DirFd&& other) noexcept;
    DirFd& operator=(DirFd&& other) noexcept;
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;

    int get() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }
    void reset();

private:
    int _fd;
};

/// Walks below one open directory, its top, without following a link, leaving the top's device
/// or entering a mount point (one of another file system, or a bind mount of the same one, as the
/// mount table or the mount id shows it). Used by one thread at a time.
class TreeRemover
{
public:
    /// Directories this deep below the top are moved up to the top and removed in a later pass,
    /// so that open descriptors and recursion stay bounded however deep a tree is.
    static constexpr int MaxDepth = 64;
    static constexpr int MaxPasses = 256;

    /// top stays the caller's and open while this object is used; path names it in the mount
    /// table and in the log.
    TreeRemover(int top, const std::string& path);

    /// After something was unmounted.
    void rereadMountTable();

    /// True when the mount table, as last read, has a mount point at path or below it.
    bool hasMountAtOrBelow(const std::string& path) const;

    int top() const { return _top; }
    /// Where the top is: as the kernel names it, else as given.
    const std::string& topPath() const { return _path; }

    /// The entry names of an open directory, without "." and "..".
    static std::vector<std::string> listNames(int dir);

    /// The mount points of this process's mount table at path or below it, deepest first.
    static std::vector<std::string> mountsAtOrBelow(const std::string& path);

    /// The subdirectory name of dir (a directory at dirPath below the top), opened, when it is a
    /// directory on the top's mount; none for a link, anything else, a mount point, or an entry
    /// that changed between the look and the open.
    DirFd openSubdirectory(int dir, const std::string& dirPath, const std::string& name) const;

    /// The subdirectory name of dir, opened, when it is a mount point; none otherwise.
    DirFd openMountPoint(int dir, const std::string& dirPath, const std::string& name) const;

    /// Removes the entry name of the top: a link or file is unlinked, a directory emptied and
    /// removed; a mount point and all below it stay. False when something stayed.
    bool removeEntry(const std::string& name);

    /// Removes everything below the top; false when something stayed.
    bool emptyTop();

    /// Where an open directory is, as the kernel names it; empty when it cannot tell.
    static std::string pathOf(int fd);

    /// The path of the entry name of the directory at dirPath.
    static std::string join(const std::string& dirPath, const std::string& name);

private:
    enum class Kind
    {
        Gone,
        Plain,
        Mounted
    };

    /// Opens the subdirectory and tells which of the two it is.
    DirFd openChecked(int dir, const std::string& dirPath, const std::string& name,
                      Kind& kind) const;
    bool emptyDirectory(int dir, const std::string& path, int depth);
    bool removeIn(int dir, const std::string& dirPath, const std::string& name, int depth);
    bool hoist(int dir, const std::string& dirPath, const std::string& name);

    const int _top;
    const std::string _path;
    dev_t _device = 0;
    std::uint64_t _mountId = 0;
    bool _hasMountId = false;
    std::set<std::string> _mountPoints;
    bool _hoisted = false;
    unsigned _hoistSerial = 0;
};
