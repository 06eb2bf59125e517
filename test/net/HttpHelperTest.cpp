/*
 * Sends files through HttpHelper over a local socket pair and checks the bytes that come out at
 * the other end. A test writes a file into the temporary directory, sends it on socket, pumps both
 * ends with drain and takes the answer apart with split. Sending a file shuts the connection down,
 * so tables start each case on a new pair. A second fixture swaps in a socket that counts
 * transport writes, to pin how many a small response takes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include "../support/StreamSocketPairTest.hpp"
#include "../support/TempDir.hpp"
#include "HttpHelper.hpp"
#include "StreamSocket.hpp"
#include "VersionInfo.hpp"

namespace
{
/// File responses written to a socket pair; the test reads the other end.
class SocketPairFixture : public StreamSocketPairTest
{
protected:
    /// Writes what the socket holds and reads the peer until minimum bytes or nothing more.
    std::string drain(std::size_t minimum)
    {
        // Writing and reading alternate because a large file does not fit the pair at once: each
        // read makes room for the next write. The loop ends only when a read yields nothing,
        // minimum bytes have come and the output buffer is empty. At the deadline it returns what
        // it has, so a stalled transfer fails in the caller's comparison instead of hanging.
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[65536];
        while (std::chrono::steady_clock::now() < deadline)
        {
            socket->writeOutgoingData();
            const ssize_t n = ::read(peer, buf, sizeof(buf));
            if (n > 0)
                got.append(buf, n);
            else if (got.size() >= minimum && socket->getOutBuffer().empty())
                break;
        }
        return got;
    }

    /// Splits an answer into its parsed head and its body.
    static std::string split(const std::string& answer, Poco::Net::HTTPResponse& response)
    {
        // Without a blank line there is no head to parse: the result is empty and response stays
        // as the caller made it.
        const std::size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::string();
        // The four bytes of the blank line go along with the head, since the parser needs them to
        // see where the fields end.
        std::istringstream head(answer.substr(0, end + 4));
        response.read(head);
        return answer.substr(end + 4);
    }

    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = dir.path() + '/' + name;
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is used.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TempDir dir;
};

// A repeatable pattern in which lost or shifted blocks show up. The product alone repeats every
// 256 bytes; the shifted index alters it every 128. For example, index 1 gives 131, and index 128
// gives 128 ^ 1 = 129.
std::string bytes(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return data;
}

// The expected tag is the build's hash in double quotes, so it does not depend on the file served.
std::string etag()
{
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    return '"' + hash + '"';
}
} // namespace

TEST_F(SocketPairFixture, FileResponsesCarryHeadAndExactBody)
{
    struct Case
    {
        std::size_t size;
        bool noCache;
        bool deflate;
        bool headerOnly;
    };
    const Case cases[] = {
        { 0, false, false, false },      { 1000, false, false, false },
        { 1 << 20, false, false, false }, { 1000, true, false, false },
        { 1000, false, false, true },    { 5000, false, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size) + (c.noCache ? " no-cache" : "")
                     + (c.deflate ? " deflate" : "") + (c.headerOnly ? " head" : ""));
        // The previous case signalled shutdown on its socket, so this one needs a new pair.
        reset();
        const std::string content = bytes(c.size);
        const std::string path = write("file.bin", content);

        HttpHelper::sendFileAndShutdown(socket, path, "application/x-test", nullptr, c.noCache,
                                        c.deflate, c.headerOnly);
        EXPECT_TRUE(socket->isShutdownSignalled());

        Poco::Net::HTTPResponse response;
        // The minimum counts head and body together, so the body size is a lower bound that is
        // reached early. With the head alone no body will come, and one byte is enough to wait
        // for.
        const std::string body = split(drain(c.headerOnly ? 1 : c.size), response);
        EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus());
        // The announced length is that of the file even when only the head is sent.
        EXPECT_EQ(static_cast<int64_t>(c.size), response.getContentLength64());
        EXPECT_EQ("application/x-test", response.getContentType());
        EXPECT_EQ("nosniff", response.get("X-Content-Type-Options", ""));
        if (c.noCache)
        {
            EXPECT_EQ("no-cache", response.get("Cache-Control", ""));
            EXPECT_FALSE(response.has("ETag"));
        }
        else
        {
            // 11059200 seconds are 128 days; a cacheable file also carries the tag, while a
            // no-cache one must not.
            EXPECT_EQ("max-age=11059200", response.get("Cache-Control", ""));
            EXPECT_EQ(etag(), response.get("ETag", ""));
        }
        // Deflate never changes the body: it goes as stored.
        EXPECT_EQ(c.headerOnly ? std::string() : content, body);
        // Below the default size the send buffer must stay exactly at the default; from there on
        // only the upper bound is fixed.
        if (c.size < Socket::DefaultSendBufferSize)
            EXPECT_EQ(Socket::DefaultSendBufferSize, socket->getSendBufferSize());
        else
            EXPECT_LE(socket->getSendBufferSize(), Socket::MaxSendBufferSize);
    }
}

TEST_F(SocketPairFixture, CallersResponseKeepsItsStatusAndHeaders)
{
    const std::string path = write("page.html", "<p>gone</p>");
    Poco::Net::HTTPResponse response(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    response.set("X-Extra", "kept");
    // The caller's response is passed by pointer and supplies status and extra fields; the last
    // argument asks for no-cache.
    HttpHelper::sendFileAndShutdown(socket, path, "text/html", &response, true);

    Poco::Net::HTTPResponse got;
    EXPECT_EQ("<p>gone</p>", split(drain(11), got));
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, got.getStatus());
    EXPECT_EQ("kept", got.get("X-Extra", ""));
}

TEST_F(SocketPairFixture, UnreadableFileRaisesAndWritesNothing)
{
    // A missing file and a directory must fail alike. Both go through the same socket, so the
    // first failure has to leave it untouched: nothing queued, nothing sent and no shutdown, which
    // lets a caller still answer with an error.
    for (const std::string& path : { dir.path() + "/missing.bin", dir.path() })
    {
        EXPECT_THROW(HttpHelper::sendFileAndShutdown(socket, path, "text/plain"),
                     Poco::FileNotFoundException)
            << path;
        EXPECT_TRUE(socket->getOutBuffer().empty());
        EXPECT_EQ(0u, socket->bytesSent());
        EXPECT_FALSE(socket->isShutdownSignalled());
    }
}

TEST_F(SocketPairFixture, BodyNeverExceedsTheAnnouncedLength)
{
    // A regular file whose measured size (0) is less than what it reads back.
    HttpHelper::sendFileAndShutdown(socket, "/proc/self/status", "text/plain", nullptr, true);
    Poco::Net::HTTPResponse response;
    // Bytes sent after a length of 0 would be read by a client as the start of another response.
    const std::string body = split(drain(1), response);
    EXPECT_EQ(0, response.getContentLength64());
    EXPECT_EQ("", body);
}

TEST_F(SocketPairFixture, DeflatedContentInflatesToTheFile)
{
    const std::string content = bytes(70000);
    const std::string path = write("big.bin", content);
    HttpHelper::sendDeflatedFileContent(socket, path, static_cast<int>(content.size()));
    // The compressed size is not known beforehand, so drain waits for one byte and then until the
    // output buffer is empty.
    const std::string compressed = drain(1);
    ASSERT_FALSE(compressed.empty());
    // Compression may add a little to data it cannot shrink: for 70000 bytes up to 70063 are
    // accepted.
    EXPECT_LT(compressed.size(), content.size() + 64);

    std::string inflated(content.size(), '\0');
    // Passed in as the room available and handed back as the size produced, which is why the
    // comparison cuts inflated to it.
    uLongf inflatedSize = inflated.size();
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedSize,
                               reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()));
    EXPECT_EQ(content, inflated.substr(0, inflatedSize));

    // Nothing for an empty size or a missing file.
    HttpHelper::sendDeflatedFileContent(socket, path, 0);
    // Unlike sendFileAndShutdown, this call does not raise for a missing file; it just queues
    // nothing.
    HttpHelper::sendDeflatedFileContent(socket, dir.path() + "/missing", 10);
    EXPECT_TRUE(socket->getOutBuffer().empty());
}

namespace
{
/// Counts the writes that reach the transport.
// Thread: the test's.
class CountingSocket : public StreamSocket
{
public:
    using StreamSocket::StreamSocket;
    int writeData(const char* buf, int len) override
    {
        // Counted before the transport is tried, so a write that fails or takes only part of the
        // data counts too.
        ++writes;
        return StreamSocket::writeData(buf, len);
    }
    int writes = 0;
};

class CountedWrites : public SocketPairFixture
{
protected:
    // Replaces the inherited set-up to build the pair around a CountingSocket. Both ends are
    // non-blocking, so a read from an idle peer returns instead of waiting.
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        counted = StreamSocket::create<CountingSocket>(fds[0], false,
                                                       std::make_shared<NullHandler>());
        // Both pointers share one object: the inherited helpers work on socket while the test
        // reads the count through counted.
        socket = counted;
        peer = fds[1];
    }

    std::shared_ptr<CountingSocket> counted;
};
} // namespace

TEST_F(CountedWrites, AFileThatFitsTheSendBufferLeavesWithItsHeadInOneWrite)
{
    const struct
    {
        std::size_t size;
        bool headerOnly;
    } cases[] = { { 0, false }, { 1, false }, { 1000, false }, { 12000, false }, { 12000, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size) + (c.headerOnly ? " head" : ""));
        const std::string content = bytes(c.size);
        HttpHelper::sendFileAndShutdown(socket, write("file.bin", content), "text/plain", nullptr,
                                        false, false, c.headerOnly);
        // Checked before the peer is read: the send itself must have written head and body
        // together, with nothing left for a later poll.
        EXPECT_EQ(1, counted->writes);
        EXPECT_TRUE(socket->getOutBuffer().empty());

        Poco::Net::HTTPResponse response;
        EXPECT_EQ(c.headerOnly ? std::string() : content, split(peerOutput(), response));
        EXPECT_EQ(static_cast<int64_t>(c.size), response.getContentLength64());
        // Run by hand so that the next pair again has a CountingSocket with its count at 0. After
        // the last case this leaves a new pair for the framework's own TearDown.
        TearDown();
        SetUp();
    }
}
