/*
 * Copies a file from disk into a stream socket's output, either as a whole HTTP response ending in
 * a shutdown or as bare content, plain or zlib-compressed. The whole response and the plain form
 * share one copy loop, which appends a chunk and asks for a write before it reads the next. The
 * compressed form gathers the file in memory first and sends it in one call. Descriptors are held
 * by a scoped owner, so early returns and exceptions close them too.
 */
#include "HttpHelper.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include "Log.hpp"
#include "StreamSocket.hpp"
#include "VersionInfo.hpp"

namespace
{
constexpr const char* LongLivedCache = "max-age=11059200";
constexpr int MaxChunkSize = 128 * 1024;

/// An open descriptor, closed on every way out.
// Thread: its caller's (the socket's poll thread).
class FileHandle
{
public:
    // A failed open leaves a negative descriptor here, so users test fd() before reading.
    explicit FileHandle(const std::string& path)
        : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~FileHandle()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same number twice, the second time perhaps hitting a descriptor
    // opened since.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return _fd; }

private:
    int _fd;
};

/// Reads up to len bytes, retrying interrupted reads; -1 on failure.
ssize_t readSome(int fd, char* buf, std::size_t len)
{
    for (;;)
    {
        const ssize_t got = ::read(fd, buf, len);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

/// Sends at most limit bytes (everything when limit is negative); returns the bytes sent.
int64_t sendContent(const std::shared_ptr<StreamSocket>& socket, int fd, int chunkSize,
                    int64_t limit)
{
    // A chunk size of 0 or less becomes one byte: a zero-length read returns 0, which the loop
    // would take for the end of the file.
    std::vector<char> buf(std::max(chunkSize, 1));
    int64_t sent = 0;
    while (limit < 0 || sent < limit)
    {
        std::size_t want = buf.size();
        // The last read is cut to what remains: with 131072-byte chunks and a limit of 300000,
        // full reads take 131072, 131072 and 37856. Bytes appended to the file beyond the limit
        // are not sent.
        if (limit >= 0)
            want = static_cast<std::size_t>(std::min<int64_t>(want, limit - sent));
        const ssize_t got = readSome(fd, buf.data(), want);
        // End of file and a read error both stop the copy; a caller that knows the size detects
        // either by the count returned.
        if (got <= 0)
            break;
        socket->assertCorrectThread();
        socket->getOutBuffer().insert(socket->getOutBuffer().end(), buf.data(), buf.data() + got);
        socket->writeOutgoingData();
        sent += got;
    }
    return sent;
}

[[noreturn]] void refuse(const std::shared_ptr<StreamSocket>& socket, const std::string& path)
{
    const std::string text = "Failed to stat [" + path + "]. File will not be sent.";
    LOG_WRN('#' << socket->getFD() << ": " << text);
    throw Poco::FileNotFoundException(text);
}
} // namespace

namespace HttpHelper
{
void sendFileAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                         const std::string& mediaType, Poco::Net::HTTPResponse* optResponse,
                         bool noCache, bool /*deflate*/, bool headerOnly)
{
    // The descriptor we read is the one we measured: the length announced is what we send.
    FileHandle file(path);
    struct stat st;
    // open() accepts a directory for reading, so the type has to be checked as well.
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        refuse(socket, path);

    Poco::Net::HTTPResponse defaultResponse;
    // A caller's response is modified in place: the headers set below stay in it after the return.
    Poco::Net::HTTPResponse& response = optResponse ? *optResponse : defaultResponse;

    if (noCache)
        response.set("Cache-Control", "no-cache");
    else
    {
        std::string version, hash;
        Util::getVersionInfo(version, hash);
        response.set("Cache-Control", LongLivedCache);
        // The tag is the quoted version hash, so it is the same whichever file is sent.
        response.set("ETag", '"' + hash + '"');
    }
    response.setContentType(mediaType);
    response.add("X-Content-Type-Options", "nosniff");

    const int64_t fileSize = st.st_size;
    int chunkSize = static_cast<int>(std::min<int64_t>(fileSize, MaxChunkSize));
    // A file that would fill the send buffer asks for a buffer of up to 131072 bytes, and the
    // chunk then follows what the socket reports: if that is 87040, chunks are 87040 bytes.
    if (fileSize >= socket->getSendBufferSize())
    {
        socket->setSocketBufferSize(chunkSize);
        chunkSize = std::min(socket->getSendBufferSize(), MaxChunkSize);
    }

    response.setContentLength64(fileSize);
    LOG_TRC('#' << socket->getFD() << ": Sending " << (headerOnly ? "header for " : "") << "file ["
                << path << "] of " << fileSize << " bytes.");
    // The head waits for the first chunk of the body: a small file leaves in one write.
    socket->send(response, false);

    if (!headerOnly)
    {
        const int64_t sent = sendContent(socket, file.fd(), chunkSize, fileSize);
        // The length has already been announced, so a file that shrank meanwhile can only be
        // logged; closing tells the peer that the body is incomplete.
        if (sent != fileSize)
            LOG_ERR('#' << socket->getFD() << ": File [" << path << "] gave " << sent
                        << " bytes of the " << fileSize << " announced; closing.");
    }
    // With headerOnly or an empty file no chunk has pushed the head out, so it is written here.
    socket->writeOutgoingData();

    socket->shutdown();
}

void sendUncompressedFileContent(const std::shared_ptr<StreamSocket>& socket,
                                 const std::string& path, int chunkSize)
{
    FileHandle file(path);
    if (file.fd() < 0)
        return;
    sendContent(socket, file.fd(), chunkSize, -1);
}

void sendDeflatedFileContent(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                             int fileSize)
{
    if (fileSize <= 0)
        return;
    FileHandle file(path);
    if (file.fd() < 0)
        return;

    std::vector<char> content(fileSize);
    std::size_t have = 0;
    // read() may return less than asked. A file shorter than fileSize is compressed as far as it
    // goes; a longer one is cut at fileSize.
    while (have < content.size())
    {
        const ssize_t got = readSome(file.fd(), content.data() + have, content.size() - have);
        if (got <= 0)
            break;
        have += got;
    }
    if (have == 0)
        return;

    // compressBound() gives the worst case, so the output fits even if the data does not shrink.
    // compress2() then replaces compressedSize with the real length, which is what gets sent.
    uLongf compressedSize = compressBound(have);
    std::vector<char> compressed(compressedSize);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef*>(content.data()), have, 1)
        != Z_OK)
    {
        LOG_ERR('#' << socket->getFD() << ": Failed to compress [" << path << "].");
        return;
    }
    socket->send(compressed.data(), static_cast<int64_t>(compressedSize), true);
}
} // namespace HttpHelper
