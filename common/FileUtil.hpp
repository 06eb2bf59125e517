// File operations with full error reporting, disk-space watching and log anonymisation.
#pragma once

#include <cstdint>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/stat.h>

namespace FileUtil
{
/// Copies a whole file into a synced sibling that then replaces the destination. On failure
/// logs "Error while copying from ...", leaves an existing destination as it was, and throws
/// std::runtime_error (throwOnError) or returns false.
bool copy(const std::string& fromPath, const std::string& toPath, bool log, bool throwOnError);

/// Copies into a temporary sibling of the destination, then renames it into place.
bool copyAtomic(const std::string& fromPath, const std::string& toPath, bool preserveTimestamps);

/// Hard-links, or copies when linking fails.
bool linkOrCopyFile(const char* source, const char* target);

/// Copies srcDir/srcFilename into the temporary directory under a fresh name that starts with
/// dstFilenamePrefix; the copy is removed when the process ends.
std::string getTempFilePath(const std::string& srcDir, const std::string& srcFilename,
                            const std::string& dstFilenamePrefix);

/// Removes a file, or a whole tree when recursive; never follows symbolic links inside the tree.
void removeFile(const std::string& path, bool recursive = false);

/// Tree-walk callback of removeFile.
int nftw_cb(const char* fpath, const struct stat* sb, int typeflag, struct FTW* ftwbuf);

/// Creates a directory with a random 64-character name below parent; returns the name.
std::string createRandomDir(const std::string& parent);

/// Puts a new file at toPath whole or not at all: fill writes it (throwing on failure) under
/// a hidden name beside toPath, which directory scanners skip; it is given mode and, unless
/// group is (gid_t)-1, that group, synced and renamed over toPath, and the directory is
/// synced. Throws std::system_error, the partial file removed, when it cannot.
void replaceDurably(const std::string& toPath, mode_t mode, gid_t group,
                    const std::function<void(int fd)>& fill);

/// replaceDurably with a copy of the file at fromPath.
void copyDurably(const std::string& fromPath, const std::string& toPath, mode_t mode);

/// Makes a new directory named pathPrefix followed by six random characters, mode 0700, in
/// one step, so nobody can have it ready for us; its path, or "" (errno set) when it cannot.
std::string makeTempDirectory(const std::string& pathPrefix);

/// Creates the directory 0700 when missing; throws Poco::FileException unless it is a real
/// directory (no symbolic link) owned by this process's user and closed to everyone else.
void ensurePrivateDirectory(const std::string& path);

/// True when the directory holds nothing but "." and "..", or cannot be opened for any
/// reason but lacking permission.
bool isEmptyDirectory(const char* path);
inline bool isEmptyDirectory(const std::string& path) { return isEmptyDirectory(path.c_str()); }

/// The canonical absolute path, or the input when it cannot be resolved.
std::string realpath(const char* path);
inline std::string realpath(const std::string& path) { return realpath(path.c_str()); }

bool updateTimestamps(const std::string& filename, timespec tsAccess, timespec tsModified);

// Disk space.

/// Remembers the file system of the path's directory for checkDiskSpaceOnRegisteredFileSystems.
void registerFileSystemForDiskSpaceChecks(const std::string& path);

/// True when the file system of path has enough free space, or when that cannot be read.
bool checkDiskSpace(const std::string& path);

/// The rule of checkDiskSpace: more than 5 GiB available, or else more than 5 % of the blocks.
bool isDiskSpaceEnough(std::uint64_t availableBlocks, std::uint64_t totalBlocks,
                       std::uint64_t blockSize);

/// The path of the first registered file system short of space; empty when none is, or when
/// a check was recorded less than a minute ago. cacheLastCheck records this check.
std::string checkDiskSpaceOnRegisteredFileSystems(bool cacheLastCheck = true);

// Anonymisation of what reaches the logs.

/// Switches anonymisation of URLs and user names on or off. Called once at start-up.
void setUrlAnonymization(bool enabled, std::uint64_t salt);

/// The URL with its file name anonymised when enabled. Values of secret query parameters
/// are masked whether or not anonymisation is enabled.
std::string anonymizeUrl(const std::string& url);

/// The name anonymised when enabled, else unchanged.
std::string anonymizeUsername(const std::string& username);
} // namespace FileUtil
