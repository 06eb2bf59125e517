/*
 * Takes uploads from one connection, one at a time, and writes them to disk under a size limit.
 * begin() makes its checks, directory and file before it changes the state of the current upload;
 * writeData() then appends and counts, and isComplete() closes the output once the announced size
 * is there. The uploads lie in numbered subdirectories of one work directory, so _sequence names
 * the current one and, at 0, tells that there was none. A failed write or close goes through
 * fail(), which ends the upload and removes its directory.
 */
#include "ReceiveFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "FileUtil.hpp"
#include "Log.hpp"
#include "OutsideText.hpp"

namespace
{
bool isSinglePathComponent(const std::string& name)
{
    // The length 2 keeps the NUL byte in the search set, where a plain literal would end before
    // it. "a/b" and ".." are refused, "..a" passes.
    return !name.empty() && name != "." && name != ".."
           && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}
/// Removes the tree, also when an unpacked archive left directories the owner may not write.
void removeTree(const std::string& path, std::error_code& ec)
{
    namespace fs = std::filesystem;
    // symlink_status() does not follow links: a link to a directory is neither entered nor made
    // writable, only the link itself goes.
    if (fs::is_directory(fs::symlink_status(path, ec)))
    {
        ::chmod(path.c_str(), 0700);
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        {
            // A separate error code, as an error of one entry in ec would end the loop before its
            // siblings are opened up.
            std::error_code inner;
            if (fs::is_directory(it->symlink_status(inner)))
                removeTree(it->path().string(), inner);
        }
    }
    // Only the outcome of remove_all() counts for the caller. A path that does not exist is no
    // error there, so removing an upload twice is harmless.
    ec.clear();
    fs::remove_all(path, ec);
}
} // namespace

ReceiveFile::ReceiveFile(uint64_t maxSize, const std::string& tempDir)
    : _maxSize(maxSize)
    , _tempDir(tempDir.empty() ? Poco::Path::temp() : tempDir)
{
    // Built where the connection is accepted; it belongs to the thread of its first upload.
    _owner.detach();
}

ReceiveFile::~ReceiveFile()
{
    closeOutput();
    if (_workDir.empty())
        return;
    std::error_code ec;
    removeTree(_workDir, ec);
    if (ec)
        LOG_WRN("Could not remove the upload work directory " << _workDir << ": "
                                                              << ec.message());
}

bool ReceiveFile::begin(const std::string& name, int64_t size)
{
    // A detached checker has the empty thread id, so just the first call binds; later calls from
    // another thread are caught by the check below.
    if (_owner.getOwner() == std::thread::id())
        _owner.bind();
    _owner.check("ReceiveFile::begin");

    if (!isSinglePathComponent(name))
    {
        LOG_WRN("Upload refused: the file name is no single path component");
        return false;
    }
    // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
    if (size <= 0 || static_cast<uint64_t>(size) > _maxSize)
    {
        LOG_WRN("Upload of " << Util::outsideTextForLog(name) << " refused: " << size
                             << " bytes, the limit is " << _maxSize);
        return false;
    }
    // In this order: the free space is read from the work directory, which must exist by then.
    if (!ensureWorkDir() || !hasRoomFor(static_cast<uint64_t>(size)))
        return false;

    // The number is only tried here and taken over once the file is open. After a failed open the
    // directory is removed again, so the next attempt can use the same number.
    const std::string dir = _workDir + '/' + std::to_string(_sequence + 1);
    if (::mkdir(dir.c_str(), 0700) != 0)
    {
        LOG_SYS("Could not make the upload directory " << dir);
        return false;
    }
    const std::string path = dir + '/' + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        LOG_SYS("Could not open the upload file " << Util::outsideTextForLog(path));
        ::rmdir(dir.c_str());
        return false;
    }

    // Nothing below can refuse the upload any more. An earlier one that is still open is dropped
    // here, while its directory stays until the destructor removes the work directory.
    closeOutput();
    _output = fd;
    ++_sequence;
    _fileName = name;
    _expectedSize = static_cast<uint64_t>(size);
    _receivedSize = 0;
    _receiving = true;
    LOG_INF("Receiving " << size << " bytes into " << Util::outsideTextForLog(path));
    return true;
}

std::size_t ReceiveFile::writeData(const char* data, std::size_t size)
{
    _owner.check("ReceiveFile::writeData");
    if (!_receiving)
        return 0;

    std::size_t written = 0;
    while (written < size)
    {
        // write() may take fewer bytes than offered, so the loop goes on from the first byte not
        // yet written.
        const ssize_t rc = ::write(_output, data + written, size - written);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
        {
            // A write of nothing would repeat forever; it fails as a full disk does.
            fail("write", rc < 0 ? errno : ENOSPC);
            break;
        }
        written += static_cast<std::size_t>(rc);
    }
    // Bytes written before a failure count too: of 100 bytes with a full disk after 60, 60 are
    // returned and receiving has ended.
    _receivedSize += written;
    return written;
}

bool ReceiveFile::isComplete()
{
    _owner.check("ReceiveFile::isComplete");
    if (!_receiving || _receivedSize < _expectedSize)
        return false;

    // The member is reset before the close, so that closeOutput(), reached through fail(), does
    // not close the same descriptor number a second time.
    const int fd = _output;
    _output = -1;
    if (::close(fd) != 0)
    {
        fail("close", errno);
        return false;
    }
    // From here writeData() takes nothing and isComplete() returns false until the next begin():
    // completion is reported once per upload.
    _receiving = false;
    LOG_INF("Received " << _receivedSize << " bytes of " << Util::outsideTextForLog(_fileName));
    return true;
}

std::string ReceiveFile::getWorkPath() const
{
    // Built from the number alone: after deleteWorkDir() it still names the removed directory.
    return _sequence == 0 ? std::string() : _workDir + '/' + std::to_string(_sequence);
}

void ReceiveFile::deleteWorkDir()
{
    const std::string dir = getWorkPath();
    if (dir.empty())
        return;
    std::error_code ec;
    removeTree(dir, ec);
    if (ec)
        LOG_ERR("Could not remove the upload directory " << dir << ": " << ec.message());
}

bool ReceiveFile::ensureWorkDir()
{
    if (!_workDir.empty())
        return true;

    std::string pattern = _tempDir;
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    _workDir = FileUtil::makeTempDirectory(pattern + "sorvane-upload-");
    if (_workDir.empty())
    {
        LOG_SYS("Could not make an upload work directory in " << _tempDir);
        return false;
    }
    // The directory goes with the receiver; this is for a process that ends without it.
    Poco::TemporaryFile::registerForDeletion(_workDir);
    return true;
}

bool ReceiveFile::hasRoomFor(uint64_t size) const
{
    struct statvfs st;
    if (::statvfs(_workDir.c_str(), &st) != 0)
    {
        LOG_SYS("Could not read the free space of " << _workDir);
        return false;
    }
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes are 4096000 bytes. Nothing is reserved, so a write can still find the disk full.
    const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    if (free >= size)
        return true;
    LOG_WRN("Upload of " << size << " bytes refused: " << free << " bytes free in " << _workDir);
    return false;
}

void ReceiveFile::closeOutput()
{
    if (_output >= 0)
        ::close(_output);
    _output = -1;
}

void ReceiveFile::fail(const char* what, int error)
{
    LOG_ERR("Upload of " << Util::outsideTextForLog(_fileName) << " failed after "
                         << _receivedSize << " bytes (" << what << "): " << std::strerror(error));
    closeOutput();
    _receiving = false;
    deleteWorkDir();
}
