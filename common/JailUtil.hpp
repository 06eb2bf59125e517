// The jail root below which the forkit creates one jail per kit, its clean-up, and the bind
// mounts of jail contents through the mount helper "sorvanemount".
#pragma once

#include <set>
#include <string>

namespace JailUtil
{
/// Name of the directory inside each jail that holds the engine installation.
constexpr const char* CvSubPath = "cv";

/// Environment variable telling the children that jail contents are bind-mounted (set) or
/// copied (absent).
constexpr const char* BindMountEnv = "ZORV_BIND_MOUNT";

/// The marker of a jail whose contents were copied: the whole tree may go.
constexpr const char* CopiedMarker = "delete.me";

/// The directory of the child root where the start-up tries a bind mount.
constexpr const char* ProbeDirectory = "zorv_test_mount";

/// Removes the jails left below jailRoot, creates it, and enables bind mounting for this run
/// when bindMount is wanted and a test bind of sysTemplate works. A child root that is "/" or
/// a top-level system directory is refused: nothing is removed or mounted there, and
/// Poco::InvalidArgumentException is thrown.
void setupJails(bool bindMount, const std::string& jailRoot, const std::string& sysTemplate);

/// Removes every jail below root (a directory holding an entry "cv") but the direct entries
/// named in keep, the "tmp" and "extensions" entries of what is not a jail, and each directory
/// that ends up empty, root included. Links are never followed below root, nothing is removed
/// while anything is mounted at or below it.
void cleanupJails(const std::string& root, const std::set<std::string>& keep = {});

/// Unmounts what a jail has mounted and removes it (whole when it is marked as copied).
void removeJail(const std::string& root);

/// Unmounts path and removes it: recursively when it is marked as copied, else only when it is
/// empty or bind mounting is off. False when it was left because it is not empty.
bool safeRemoveDir(const std::string& path);

void markJailCopied(const std::string& root);
bool isJailCopied(const std::string& root);

/// One run of the mount helper each; true on success.
bool bind(const std::string& source, const std::string& target);
bool remountReadonly(const std::string& source, const std::string& target);
bool unmount(const std::string& target);

/// Runs the mount helper beside the program with option, source and target (trailing '/'
/// removed, empty ones left out); true when it exits with 0.
bool sorvanemount(const std::string& option, std::string source, std::string target);

void enableBindMounting();
void disableBindMounting();
bool isBindMountingEnabled();

/// True for "/" and the directories directly below it that belong to the system (/usr, /etc,
/// /tmp, ...), however the path names them: no child root may be one of these.
bool isSystemDirectory(const std::string& path);

/// Removes a tree without following links and without entering another file system or any
/// mount point (a bind mount of the same file system included); a mount point itself stays.
void removeTreeOnOneFileSystem(const std::string& path);
} // namespace JailUtil
