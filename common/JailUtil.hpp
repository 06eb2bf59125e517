// The jail root below which the forkit creates one jail per kit.
#pragma once

#include <set>
#include <string>

namespace JailUtil
{
/// Name of the directory inside each jail that holds the engine installation.
constexpr const char* CvSubPath = "cv";

/// Environment variable telling the children whether bind mounts work ("1") or not (unset).
constexpr const char* BindMountEnv = "ZORV_BIND_MOUNT";

/// Removes the jails left below root by an earlier run, creates root, and sets or clears
/// ZORV_BIND_MOUNT by whether a test bind mount of sysTemplate works (tried only when
/// bindMount is wanted).
void setupJails(bool bindMount, const std::string& root, const std::string& sysTemplate);

/// Removes every jail below root (a directory holding an entry "cv") but those named in keep,
/// and the "tmp" and "extensions" entries, then root itself when it is empty. Works through
/// directory descriptors: a link is unlinked, never followed, and nothing off the device of
/// root or below a mount point is touched. A mount directly inside a jail is unmounted
/// first; what cannot be unmounted is left alone rather than emptied.
void cleanupJails(const std::string& root, const std::set<std::string>& keep = {});

/// Removes a tree without following links and without entering another file system or any
/// mount point (a bind mount of the same file system included); a mount point itself stays.
void removeTreeOnOneFileSystem(const std::string& path);
} // namespace JailUtil
