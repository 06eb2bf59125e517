/*
 * Copies, replaces, removes and checks files and directories, and masks names bound for the logs.
 * copy, copyAtomic and replaceDurably fill a temporary sibling and rename it into place; copy
 * reports a failure by a log line and a bool or exception, while replaceDurably and copyDurably
 * throw. Causes travel in errno, so nothing between a failing call and its report may disturb it.
 * The anonymisation settings are plain globals without a lock and have to be set before other
 * threads log.
 */
#include "FileUtil.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <system_error>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "Anonymizer.hpp"
#include "Log.hpp"
#include "RandomUtil.hpp"

namespace
{
bool AnonymizationEnabled = false;
std::uint64_t AnonymizationSalt = 0;

constexpr std::size_t CopyBufferSize = 64 * 1024;

/// The temporary files handed out by getTempFilePath, removed at process exit.
// Thread: any; _paths is guarded by _mutex.
class FileDeleter
{
public:
    ~FileDeleter()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const std::string& path : _paths)
        {
            // Destructors are noexcept by default, so an exception leaving this loop would end the
            // process.
            try
            {
                Poco::File(path).remove(true);
            }
            catch (const std::exception&)
            {
                // Already gone or not removable: go on with the others.
            }
        }
    }

    void registerForDeletion(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _paths.push_back(path);
    }

private:
    /// Guarded by _mutex.
    std::vector<std::string> _paths;
    std::mutex _mutex;
};

// Built on the first call, which C++ makes thread-safe for a local static, and destroyed at normal
// process exit, when the files go; a process that is killed leaves them behind.
FileDeleter& fileDeleter()
{
    static FileDeleter deleter;
    return deleter;
}

std::string exceptionText(const std::exception& exc)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&exc);
    return poco ? poco->displayText() : std::string(exc.what());
}

/// One copy in progress: the bytes go into a sibling of the destination that replaces it only
/// once everything is written, so that a failure leaves an existing destination as it was.
// Thread: its caller's; one copy at a time.
class Copier
{
public:
    Copier(const std::string& fromPath, const std::string& toPath)
        : _fromPath(fromPath)
        , _toPath(toPath)
        , _anonFrom(FileUtil::anonymizeUrl(fromPath))
        , _anonTo(FileUtil::anonymizeUrl(toPath))
    {
    }

    // Runs after success and failure alike; _tempPath is non-empty only while an unfinished
    // sibling may exist.
    ~Copier()
    {
        closeAll();
        if (!_tempPath.empty())
            ::unlink(_tempPath.c_str());
    }

    /// Empty on success, else the failure text; errno tells the cause.
    std::string run(bool log)
    {
        _from = ::open(_fromPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (_from < 0)
            return "Failed to open src " + _anonFrom;

        struct stat st;
        if (::fstat(_from, &st) != 0)
            return "Failed to fstat src " + _anonFrom;

        std::string failure = openDestination(st.st_mode);
        if (!failure.empty())
            return failure;

        if (log)
            LOG_INF("Copying " << st.st_size << " bytes from " << _anonFrom << " to " << _anonTo);

        std::int64_t bytesRead = 0;
        failure = transfer(bytesRead);
        if (!failure.empty())
            return failure;

        if (bytesRead != static_cast<std::int64_t>(st.st_size))
            LOG_WRN("Unusual: file " << _anonFrom << " changed size during copy from "
                                     << st.st_size << " to " << bytesRead);

        // On the disk before it replaces the destination: a crash leaves the old or the new.
        if (::fsync(_to) != 0)
            return "Failed to sync dest " + _anonTo;
        closeAll();
        if (::rename(_tempPath.c_str(), _toPath.c_str()) != 0)
            return "Failed to rename into dest " + _anonTo;
        _tempPath.clear();
        return std::string();
    }

private:
    std::string openDestination(mode_t sourceMode)
    {
        struct stat existing;
        const bool exists = ::stat(_toPath.c_str(), &existing) == 0;
        if (exists && S_ISDIR(existing.st_mode))
        {
            // stat succeeded, so errno has to be set by hand; the caller of run reads the cause
            // from it.
            errno = EISDIR;
            return "Failed to open dest " + _anonTo;
        }

        // Placed in the destination's own directory because rename cannot cross file systems.
        // O_EXCL makes the open fail rather than write into a file that already has this name.
        const std::string tempPath = _toPath + '.' + Util::rng::getFilename(12);
        // A new file gets the source's permissions (the umask applies), an existing one keeps its own.
        _to = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sourceMode & 0777);
        if (_to < 0)
            return "Failed to open dest " + _anonTo;
        // Set only after the open succeeded, so that the destructor never unlinks a file somebody
        // else created under that name.
        _tempPath = tempPath;

        if (exists && S_ISREG(existing.st_mode))
        {
            // Ownership goes first, since chown may clear the set-user-ID and set-group-ID bits
            // that fchmod then restores. It is tried only as root; a failure of either step costs
            // a warning, not the copy.
            if (::geteuid() == 0 && ::fchown(_to, existing.st_uid, existing.st_gid) != 0)
                LOG_WRN_SYS("Failed to keep the owner of " << _anonTo);
            if (::fchmod(_to, existing.st_mode & 07777) != 0)
                LOG_WRN_SYS("Failed to keep the permissions of " << _anonTo);
        }
        return std::string();
    }

    // Copies until end of file and counts the bytes in bytesRead, which run compares with the size
    // seen at the start. A source of 100000 bytes typically comes as 65536, then 34464, then 0,
    // which ends the loop.
    std::string transfer(std::int64_t& bytesRead)
    {
        char buffer[CopyBufferSize];
        for (;;)
        {
            const ssize_t got = ::read(_from, buffer, sizeof(buffer));
            if (got < 0)
            {
                if (errno == EINTR)
                {
                    LOG_TRC("EINTR reading from " << _anonFrom);
                    continue;
                }
                return "Failed to read from " + _anonFrom + " at " + std::to_string(bytesRead)
                       + " bytes in";
            }
            bytesRead += got;
            if (got == 0)
                return std::string();

            std::size_t done = 0;
            while (done < static_cast<std::size_t>(got))
            {
                const ssize_t put = ::write(_to, buffer + done, got - done);
                if (put < 0)
                {
                    if (errno == EINTR)
                    {
                        LOG_TRC("EINTR writing to " << _anonTo);
                        continue;
                    }
                    return "Failed to write " + std::to_string(got) + " bytes to " + _anonTo
                           + " at " + std::to_string(bytesRead) + " bytes into " + _anonFrom;
                }
                done += put;
            }
        }
    }

    void closeAll()
    {
        if (_from >= 0)
            ::close(_from);
        if (_to >= 0)
            ::close(_to);
        // Back to -1, so that the destructor's second call does not close numbers another thread
        // may have been given since.
        _from = -1;
        _to = -1;
    }

    const std::string _fromPath;
    const std::string _toPath;
    const std::string _anonFrom;
    const std::string _anonTo;
    std::string _tempPath;
    int _from = -1;
    int _to = -1;
};
} // namespace

namespace FileUtil
{
bool copy(const std::string& fromPath, const std::string& toPath, bool log, bool throwOnError)
{
    std::string failure;
    int err = 0;
    {
        Copier copier(fromPath, toPath);
        failure = copier.run(log);
        // Saved before copier goes: its destructor closes and unlinks, and either may overwrite
        // errno.
        err = errno;
    }
    if (failure.empty())
        return true;

    const std::string text = "Error while copying from " + anonymizeUrl(fromPath) + " to "
                             + anonymizeUrl(toPath) + ": " + failure;
    LOG_SYS_ERRNO(err, text);
    if (throwOnError)
        throw std::runtime_error(text);
    return false;
}

bool copyAtomic(const std::string& fromPath, const std::string& toPath, bool preserveTimestamps)
{
    // copy already replaces its target by a rename; this further name lets the timestamps be set
    // before the file appears at toPath.
    const std::string tempPath = toPath + Util::rng::getFilename(12);
    if (!copy(fromPath, tempPath, false, false))
        return false;

    struct stat st;
    if (preserveTimestamps && ::stat(fromPath.c_str(), &st) == 0)
        updateTimestamps(tempPath, st.st_atim, st.st_mtim);

    if (::rename(tempPath.c_str(), toPath.c_str()) != 0)
    {
        LOG_SYS("Failed to copy [" << fromPath << "] -> [" << toPath
                                   << "] while atomically renaming:");
        // Comes after the log line, because removeFile sets errno to 0.
        removeFile(tempPath, false);
        return false;
    }
    return true;
}

bool linkOrCopyFile(const char* source, const char* target)
{
    if (::link(source, target) == 0)
        return true;

    LOG_INF("link(\"" << source << "\", \"" << target << "\") failed: " << std::strerror(errno)
                      << ". Will copy.");
    // Reached for instance across file systems, or when target exists, which copy then replaces.
    // Unlike a copy, a hard link shares its content: a later write in place through one name shows
    // under the other.
    return copy(source, target, false, false);
}

std::string getTempFilePath(const std::string& srcDir, const std::string& srcFilename,
                            const std::string& dstFilenamePrefix)
{
    const std::string srcPath = srcDir + '/' + srcFilename;
    const std::string name
        = dstFilenamePrefix + Util::encodeId(Util::rng::getNext(), 5) + '_' + srcFilename;
    const std::string dstPath = Poco::Path(Poco::Path::temp(), name).toString();
    // Throws when the copy fails or the name is taken, so that only a file made here is registered
    // for deletion.
    Poco::File(srcPath).copyTo(dstPath, Poco::File::OPT_FAIL_ON_OVERWRITE);
    fileDeleter().registerForDeletion(dstPath);
    return dstPath;
}

void removeFile(const std::string& path, bool recursive)
{
    LOG_DBG("Removing [" << path << "] " << (recursive ? "recursively." : "only."));

    errno = 0;
    if (recursive)
    {
        struct stat st;
        const int rc = ::stat(path.c_str(), &st);
        // stat follows links but the walk does not, so when path is itself a link to a directory,
        // only the link is removed.
        if (rc == 0 && !S_ISREG(st.st_mode))
        {
            // Depth first and without following links: a link to outside the tree goes, its
            // target stays.
            ::nftw(path.c_str(), nftw_cb, 128, FTW_DEPTH | FTW_PHYS);
            return;
        }
        if (rc != 0 && errno == ENOENT)
            return;
    }

    try
    {
        Poco::File(path).remove(recursive);
    }
    catch (const std::exception& exc)
    {
        LOG_DBG("Failed to remove [" << path << "] " << (recursive ? "recursively: " : "only: ")
                                     << exceptionText(exc));
    }
}

// The walk is depth first, so a directory arrives as FTW_DP after its entries, when rmdir can
// succeed. Returning 0 keeps the walk going after a failed removal; a directory with something
// left in it then stays as well.
int nftw_cb(const char* fpath, const struct stat*, int typeflag, struct FTW*)
{
    if (typeflag == FTW_DP)
        ::rmdir(fpath);
    else if (typeflag == FTW_F || typeflag == FTW_SL || typeflag == FTW_SLN)
        ::unlink(fpath);
    return 0;
}

std::string createRandomDir(const std::string& parent)
{
    const std::string name = Util::rng::getFilename(64);
    Poco::File(parent + '/' + name).createDirectory();
    return name;
}

namespace
{
// Takes the cause from errno, so it has to follow the failed call directly, with no cleanup or
// logging in between.
[[noreturn]] void failOn(const std::string& what, const std::string& path)
{
    throw std::system_error(errno, std::generic_category(), what + ' ' + path);
}

/// An open descriptor, closed when it goes or when close() reports how that went.
class OpenFile
{
public:
    explicit OpenFile(int fd)
        : _fd(fd)
    {
    }
    ~OpenFile()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int get() const { return _fd; }
    /// A full disk may show only here.
    bool close()
    {
        // Forgotten before closing, so the destructor does not close it again even when close
        // fails; Linux frees the number in that case too, and a second close could hit a file
        // opened since.
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

// The throwing counterpart of Copier::transfer: it retries interrupted calls and finishes partial
// writes the same way, and leaves removing the partial file to replaceDurably.
void copyAll(int from, int to, const std::string& fromPath, const std::string& toPath)
{
    char buffer[64 * 1024];
    for (;;)
    {
        const ssize_t got = ::read(from, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failOn("Cannot read", fromPath);
        if (got == 0)
            return;
        for (ssize_t put = 0; put < got;)
        {
            const ssize_t wrote = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                failOn("Cannot write beside", toPath);
            put += wrote;
        }
    }
}
} // namespace

void replaceDurably(const std::string& toPath, mode_t mode, gid_t group,
                    const std::function<void(int fd)>& fill)
{
    const std::size_t slash = toPath.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string()
                                                       : toPath.substr(0, slash + 1);
    // Without a slash, slash + 1 wraps to 0 and the whole of toPath is the file name. For
    // "etc/app.conf" dir is "etc/" and temp "etc/.app.conf.XXXXXX", whose X's mkostemp overwrites
    // in place.
    std::string temp = dir + '.' + toPath.substr(slash + 1) + ".XXXXXX";
    OpenFile target(::mkostemp(&temp[0], O_CLOEXEC));
    if (target.get() < 0)
        failOn("Cannot create a file beside", toPath);
    try
    {
        // fill must leave the descriptor open, since it is still needed for the group, mode and
        // sync.
        fill(target.get());
        // The order matters: the group change may clear set-ID bits, so the mode follows it, and
        // the sync comes after both. The uid -1 leaves the owner alone. The first failure stops
        // the chain while errno still names it.
        if ((group != static_cast<gid_t>(-1) && ::fchown(target.get(), -1, group) != 0)
            || ::fchmod(target.get(), mode) != 0 || ::fsync(target.get()) != 0
            || !target.close())
            failOn("Cannot write beside", toPath);
        if (::rename(temp.c_str(), toPath.c_str()) != 0)
            failOn("Cannot move a file to", toPath);
    }
    catch (...)
    {
        ::unlink(temp.c_str());
        throw;
    }

    // The rename itself lasts only once the directory is on disk.
    const OpenFile directory(
        ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

void copyDurably(const std::string& fromPath, const std::string& toPath, mode_t mode)
{
    const OpenFile source(::open(fromPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        failOn("Cannot open", fromPath);
    replaceDurably(toPath, mode, static_cast<gid_t>(-1),
                   [&](int fd) { copyAll(source.get(), fd, fromPath, toPath); });
}

std::string makeTempDirectory(const std::string& pathPrefix)
{
    // mkdtemp writes the chosen characters into its argument, which therefore has to be a
    // writable, zero-terminated buffer.
    std::vector<char> name(pathPrefix.begin(), pathPrefix.end());
    const std::string random = "XXXXXX";
    name.insert(name.end(), random.begin(), random.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        return std::string();
    return std::string(name.data());
}

void ensurePrivateDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw Poco::CreateFileException("Cannot create the directory " + path + ": "
                                        + std::strerror(errno));
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is refused even if it leads to a suitable
    // directory. A single group or other bit refuses too: 0750 & 077 is 050, while 0700 & 077 is
    // 0. An unsuitable directory is reported, not repaired.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        throw Poco::FileAccessDeniedException("The directory " + path
                                              + " is not a private directory of this user.");
}

bool isEmptyDirectory(const char* path)
{
    DIR* dir = ::opendir(path);
    if (dir == nullptr)
        return errno != EACCES;

    // An empty directory yields "." and "..", so count ends at 2; a third entry brings it to 3 and
    // stops the reading, however large the directory.
    int count = 0;
    while (::readdir(dir) != nullptr && ++count < 3)
    {
    }
    ::closedir(dir);
    return count < 3;
}

std::string realpath(const char* path)
{
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr)
    {
        LOG_SYS("Failed to get the realpath of [" << path << "]");
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool updateTimestamps(const std::string& filename, timespec tsAccess, timespec tsModified)
{
    struct timeval times[2];
    times[0].tv_sec = tsAccess.tv_sec;
    // utimes takes microseconds, so the last three digits are dropped: 123456789 ns becomes
    // 123456.
    times[0].tv_usec = tsAccess.tv_nsec / 1000;
    times[1].tv_sec = tsModified.tv_sec;
    times[1].tv_usec = tsModified.tv_nsec / 1000;
    if (::utimes(filename.c_str(), times) != 0)
    {
        LOG_SYS("Failed to update the timestamp of [" << filename << "]");
        return false;
    }
    return true;
}

void setUrlAnonymization(bool enabled, std::uint64_t salt)
{
    AnonymizationEnabled = enabled;
    AnonymizationSalt = salt;
}

// Serves file paths as well, as in Copier; the switch chooses between masking with the salt and
// hiding only secret query values.
std::string anonymizeUrl(const std::string& url)
{
    return AnonymizationEnabled ? Util::anonymizeUrl(url, AnonymizationSalt)
                                : Util::hideSecretQueryValues(url);
}

std::string anonymizeUsername(const std::string& username)
{
    return AnonymizationEnabled ? Util::anonymize(username, AnonymizationSalt) : username;
}
} // namespace FileUtil
