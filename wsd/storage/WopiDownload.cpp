/*
 * Streams a body block by block into a randomly named file in the target's directory and renames
 * it over the target at the end. The temporary file is tied to a local object, so an exception
 * from the block source, a write or the rename removes it on the way out.
 */
#include "WopiDownload.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <Poco/Path.h>

#include "FileUtil.hpp"
#include "RandomUtil.hpp"
#include "StorageExceptions.hpp"

namespace
{
// Thread: the caller's; removes its file unless it was renamed into place.
class TempFile
{
public:
    // The target's own directory is used because rename works only within one file system; O_EXCL
    // refuses a name already taken.
    explicit TempFile(const std::string& finalPath)
        : _path(Poco::Path(finalPath).parent().append(".download-" + Util::rng::getFilename(16))
                    .toString())
        , _fd(::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
    {
        if (_fd < 0)
            fail("cannot create the download file");
    }

    ~TempFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        // The path is empty only once the rename has succeeded, so a committed file is not removed
        // here.
        if (!_path.empty())
            ::unlink(_path.c_str());
    }

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const char* data, std::size_t size)
    {
        // A write may take fewer bytes than asked: if 40000 of 65536 are taken, the next round
        // writes the other 25536.
        while (size > 0)
        {
            const ssize_t written = ::write(_fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                fail("cannot write the download file");
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void commit(const std::string& finalPath)
    {
        const int fd = _fd;
        // Given up before closing, so that the destructor does not close the same number again
        // when close reports an error.
        _fd = -1;
        if (::close(fd) != 0)
            fail("cannot write the download file");
        if (::rename(_path.c_str(), finalPath.c_str()) != 0)
            fail("cannot move the download into place");
        _path.clear();
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        // Saved first, since building the text may change errno.
        const int err = errno;
        const std::string text = "WOPI::GetFile failed: " + what + " beside "
                                 + FileUtil::anonymizeUrl(_path) + " (" + std::strerror(err)
                                 + ')';
        if (err == ENOSPC || err == EDQUOT)
            throw StorageSpaceLowException(text);
        throw StorageConnectionException(text);
    }

    // Must stay declared before _fd: members are initialised in this order, and opening _fd uses
    // the path.
    std::string _path;
    int _fd;
};
} // namespace

namespace Wopi
{
std::uint64_t saveDownload(const BodyBlocks& nextBlock, const std::string& path)
{
    TempFile file(path);
    std::string block;
    std::uint64_t total = 0;
    while (nextBlock(block))
    {
        file.write(block.data(), block.size());
        total += block.size();
    }
    file.commit(path);
    return total;
}
} // namespace Wopi
