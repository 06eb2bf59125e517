#include "ConfigFileWrite.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtil.hpp"

namespace
{
[[noreturn]] void fail(const std::string& what, const std::string& path, int error)
{
    throw std::runtime_error(what + ' ' + path + ": " + std::strerror(error));
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// All of text at the file's start; false with errno set on the first failed write.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done,
                                   static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// Closes fd; a failed close after writes may mean lost bytes.
bool closeChecked(int fd) { return ::close(fd) == 0 || errno == EINTR; }
} // namespace

namespace ConfigFileWrite
{
Way wayFor(const std::string& path)
{
    // A new file would drop a link (symbolic or hard) and any group we cannot give it.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0
        && (S_ISLNK(st.st_mode) || st.st_nlink > 1 || st.st_uid != ::geteuid()
            || (st.st_gid != ::getegid() && ::geteuid() != 0)))
        return Way::InPlace;
    return ::access(directoryOf(path).c_str(), W_OK | X_OK) == 0 ? Way::Replace : Way::InPlace;
}

void save(const std::string& path, const std::string& text, mode_t newMode)
{
    if (wayFor(path) == Way::Replace)
        replace(path, text, newMode);
    else
        overwrite(path, text);
}

void replace(const std::string& path, const std::string& text, mode_t newMode)
{
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const mode_t mode = exists ? (st.st_mode & 07777) : newMode;
    const gid_t group = exists && st.st_gid != ::getegid() ? st.st_gid : static_cast<gid_t>(-1);
    FileUtil::replaceDurably(path, mode, group,
                             [&](int fd)
                             {
                                 if (!writeAll(fd, text))
                                     fail("Cannot write", path, errno);
                             });
}

void overwrite(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open", path, errno);

    // The space is claimed before the first byte changes, so a full disk or a size limit
    // refuses the save while the old content is still whole.
    int error = text.empty() ? 0 : ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
    if (error == EOPNOTSUPP || error == EINVAL)
        error = 0;
    if (error == 0 && !writeAll(fd, text))
        error = errno;
    if (error == 0 && (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0))
        error = errno;
    if (!closeChecked(fd) && error == 0)
        error = errno;
    if (error != 0)
        fail("Cannot write", path, error);
}
} // namespace ConfigFileWrite
