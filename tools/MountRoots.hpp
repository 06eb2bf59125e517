// Where the mount helper may mount from and onto: fixed when it is built, or set by a file that
// only root can have written. The caller has no say in them.
#pragma once

#include <string>

// Thread: the helper's single thread; a value.
struct MountRoots
{
    std::string sysTemplate;
    std::string cvTemplate;
    std::string childRoot;

    /// The built-in roots, then those of "sorvanemount.conf" in the directory of the running
    /// program (as the kernel names it), each root resolved. False with a reason when the file
    /// exists but is not root's alone (owned by root, neither it nor its directory writable by
    /// group or others) or cannot be read, or a root cannot be resolved.
    static bool load(MountRoots& roots, std::string& error);

    /// True when path (resolved) is root or lies below it.
    static bool isAtOrBelow(const std::string& path, const std::string& root);
    /// True when path (resolved) lies strictly below root.
    static bool isBelow(const std::string& path, const std::string& root);

    /// A bind source must be at or below the system template or the engine installation.
    bool isMountSource(const std::string& resolved) const;
    /// A mount target, and what is unmounted, must be below the child root.
    bool isMountTarget(const std::string& resolved) const;
};

/// The canonical path, every link resolved; empty when it cannot be resolved.
std::string resolvedPath(const std::string& path);
