#include "WopiDownload.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <Poco/Path.h>

#include "FileUtil.hpp"
#include "RandomUtil.hpp"
#include "StorageExceptions.hpp"

namespace
{
constexpr std::size_t BlockSize = 8192;

// Thread: the caller's; removes its file unless it was renamed into place.
class TempFile
{
public:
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
        if (!_path.empty())
            ::unlink(_path.c_str());
    }

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const char* data, std::size_t size)
    {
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
        const int err = errno;
        const std::string text = "WOPI::GetFile failed: " + what + " beside "
                                 + FileUtil::anonymizeUrl(_path) + " (" + std::strerror(err)
                                 + ')';
        if (err == ENOSPC || err == EDQUOT)
            throw StorageSpaceLowException(text);
        throw StorageConnectionException(text);
    }

    std::string _path;
    int _fd;
};
} // namespace

namespace Wopi
{
std::uint64_t saveDownload(std::istream& body, const std::string& path,
                           std::int64_t expectedLength)
{
    TempFile file(path);
    std::vector<char> block(BlockSize);
    std::uint64_t total = 0;
    while (body)
    {
        body.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = body.gcount();
        if (got <= 0)
            break;
        file.write(block.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }

    if (expectedLength >= 0 && total != static_cast<std::uint64_t>(expectedLength))
        throw StorageConnectionException("WOPI::GetFile failed: received " + std::to_string(total)
                                         + " of " + std::to_string(expectedLength) + " bytes");
    file.commit(path);
    return total;
}
} // namespace Wopi
