#include "RecoveryCopy.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/URI.h>

#include "Log.hpp"

namespace RecoveryCopy
{
namespace
{
constexpr std::size_t MaxNameLength = 120;
constexpr std::size_t MaxExtensionLength = 16;
constexpr int MaxNameTries = 100;

bool isSafe(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
}

std::string safeName(const std::string& docKey)
{
    std::string decoded;
    try
    {
        Poco::URI::decode(docKey, decoded);
    }
    catch (const std::exception&)
    {
        decoded = docKey;
    }
    std::string name;
    for (const char c : decoded)
        name += isSafe(c) ? c : '_';
    // A leading dot would hide the file; leading separators say nothing.
    const std::size_t start = name.find_first_not_of("._");
    name = start == std::string::npos ? std::string() : name.substr(start);
    if (name.size() > MaxNameLength)
        name = name.substr(name.size() - MaxNameLength);
    return name.empty() ? std::string("document") : name;
}

std::string safeExtension(const std::string& jailedPath)
{
    const std::string file = jailedPath.substr(jailedPath.rfind('/') + 1);
    const std::size_t dot = file.rfind('.');
    std::string extension;
    if (dot != std::string::npos)
    {
        for (const char c : file.substr(dot + 1))
        {
            if (isSafe(c) && c != '-' && c != '.')
                extension += c;
        }
    }
    if (extension.size() > MaxExtensionLength)
        extension.resize(MaxExtensionLength);
    return extension.empty() ? std::string("bin") : extension;
}

std::string utcStamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%dT%H%M%S", &parts);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            now.time_since_epoch()).count() % 1000000;
    char fraction[16];
    std::snprintf(fraction, sizeof(fraction), ".%06lldZ",
                  static_cast<long long>(micros < 0 ? micros + 1000000 : micros));
    return std::string(text) + fraction;
}

bool copyAll(int from, int to)
{
    char block[65536];
    for (;;)
    {
        const ssize_t got = ::read(from, block, sizeof(block));
        if (got == 0)
            return true;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t done = 0;
        while (done < got)
        {
            const ssize_t put = ::write(to, block + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

/// A new file of the directory, for this name or one with a number added; -1 when none.
int createNew(const std::string& directory, const std::string& name, std::string& path)
{
    const std::size_t dot = name.rfind('.');
    for (int attempt = 0; attempt < MaxNameTries; ++attempt)
    {
        const std::string candidate =
            attempt == 0 ? name
                         : name.substr(0, dot) + '-' + std::to_string(attempt) + name.substr(dot);
        path = directory + '/' + candidate;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}
} // namespace

std::string fileName(const std::string& docKey, const std::string& jailedPath,
                     std::chrono::system_clock::time_point now)
{
    return safeName(docKey) + '-' + utcStamp(now) + '.' + safeExtension(jailedPath);
}

std::string save(const std::string& jailedPath, const std::string& directory,
                 const std::string& docKey, std::chrono::system_clock::time_point now)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
    {
        LOG_ERR("Cannot make the recovery directory [" << directory << "]: " << error.message());
        return std::string();
    }

    // The kit could have left a link in the jail: only the file itself is copied.
    const int from = ::open(jailedPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (from < 0 || ::fstat(from, &st) != 0 || !S_ISREG(st.st_mode))
    {
        LOG_ERR("Cannot read the jailed document for its recovery copy: " << std::strerror(errno));
        if (from >= 0)
            ::close(from);
        return std::string();
    }

    std::string path;
    const int to = createNew(directory, fileName(docKey, jailedPath, now), path);
    if (to < 0)
    {
        LOG_ERR("Cannot create a recovery copy in [" << directory << "]: " << std::strerror(errno));
        ::close(from);
        return std::string();
    }

    const bool copied = copyAll(from, to) && ::fsync(to) == 0;
    const bool closed = ::close(to) == 0;
    ::close(from);
    if (!copied || !closed)
    {
        LOG_ERR("Cannot write the recovery copy [" << path << "]: " << std::strerror(errno));
        ::unlink(path.c_str());
        return std::string();
    }
    return path;
}
} // namespace RecoveryCopy
