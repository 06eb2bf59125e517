/*
 * Checks how HTTP requests are framed, limited, logged and removed from a socket's input buffer.
 * Bytes written to the peer are read in by the socket, parsed in place by parseHeader or
 * readRequest, and described by a MessageMap of sizes and spans; the peer then shows whether an
 * error was answered. Progress through a request is kept in the socket, not in the map, so a test
 * calls reset() before an unrelated request. A map describes the buffer as it was parsed:
 * compactChunks has to come before eraseFirstInputBytes when the body is wanted. The last test
 * runs the same steps behind a real server.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "../support/LogCapture.hpp"
#include "../support/LoopbackServer.hpp"
#include "../support/StreamSocketPairTest.hpp"
#include "HttpParser.hpp"
#include "RandomUtil.hpp"
#include "StreamSocket.hpp"

namespace
{
/// Requests parsed straight from the socket's input buffer.
class HttpParserTest : public StreamSocketPairTest
{
protected:
    // Bytes are added to what is already buffered, so a second call continues an unfinished
    // request. False means either incomplete or refused; only the peer's output tells which.
    bool parse(const std::string& bytes, StreamSocket::MessageMap& map)
    {
        feed(bytes);
        return parseAgain(map);
    }

    /// The bytes arrive as the socket reads them.
    void feed(const std::string& bytes)
    {
        std::size_t sent = 0;
        // A write may take only part of the data. Reading after each one empties the pair, which
        // makes room for the rest.
        while (sent < bytes.size())
        {
            const ssize_t n = ::write(peer, bytes.data() + sent, bytes.size() - sent);
            ASSERT_GT(n, 0);
            sent += n;
            socket->readIncomingData();
        }
    }

    bool parseAgain(StreamSocket::MessageMap& map)
    {
        // Map and request start afresh, so nothing found by an earlier parse can pass for a result
        // of this one.
        map = StreamSocket::MessageMap();
        std::vector<char>& in = socket->getInBuffer();
        // The stream reads the buffer without copying it, so the buffer must not change while the
        // stream is in use.
        Poco::MemoryInputStream message(in.data(), in.size());
        request = Poco::Net::HTTPRequest();
        return socket->parseHeader("test", message, request, &map);
    }

    std::string buffered() const
    {
        return std::string(socket->getInBuffer().begin(), socket->getInBuffer().end());
    }

    // The head from the latest parseAgain, for tests that look at the method or URI.
    Poco::Net::HTTPRequest request;
};

// Left open, without the blank line, so that more fields can follow; ChunkedHead is built from it
// and has to stay below it.
const std::string PostHead = "POST /x HTTP/1.1\r\nHost: a\r\n";
const std::string ChunkedHead = PostHead + "Transfer-Encoding: chunked\r\n\r\n";

// Announces a body without supplying one: withLength(10) is a finished head of 49 bytes.
std::string withLength(std::size_t length)
{
    return PostHead + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}
} // namespace

TEST_F(HttpParserTest, RequestFramingTable)
{
    // Chunked sizes below are this head plus the body as sent. "5\r\nhello\r\n0\r\n\r\n" is 3 + 7
    // + 5 = 15 bytes; the extension ";ext=1" adds 6 and makes it 21.
    const uint64_t chunked = ChunkedHead.size();
    const struct
    {
        const char* name;
        std::string input;
        bool complete;
        // The two sizes are compared only for complete requests; the zeros in the other rows are
        // not checked.
        uint64_t headerSize;
        uint64_t messageSize;
        /// The start of what is answered, empty when nothing is.
        std::string answer;
    } cases[] = {
        { "head ends in a single CRLF", "GET / HTTP/1.1\r\nHost: a\r\n", false, 0, 0, "" },
        { "head only", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, 27, 27, "" },
        { "body one byte short", withLength(10) + "123456789", false, 0, 0, "" },
        { "body complete", withLength(10) + "1234567890", true, withLength(10).size(),
          withLength(10).size() + 10, "" },
        { "extra bytes stay outside", withLength(10) + "1234567890abcde", true,
          withLength(10).size(), withLength(10).size() + 10, "" },
        { "one chunk", ChunkedHead + "5\r\nhello\r\n0\r\n\r\n", true, chunked, chunked + 15, "" },
        { "chunk extension", ChunkedHead + "5;ext=1\r\nhello\r\n0\r\n\r\n", true, chunked,
          chunked + 21, "" },
        { "hex either case", ChunkedHead + "A\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n",
          true, chunked, chunked + 35, "" },
        { "trailer fields", ChunkedHead + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", true, chunked,
          chunked + 25, "" },
        { "chunk data short", ChunkedHead + "5\r\nhel", false, 0, 0, "" },
        { "no last chunk yet", ChunkedHead + "5\r\nhello\r\n", false, 0, 0, "" },
        { "last chunk without its end", ChunkedHead + "5\r\nhello\r\n0\r\n", false, 0, 0, "" },
        { "no body bytes yet", ChunkedHead, false, 0, 0, "" },
        { "chunk not followed by CRLF", ChunkedHead + "5\r\nhelloXX0\r\n\r\n", false, 0, 0,
          "HTTP/1.1 400 " },
        { "size line not hex", ChunkedHead + "zz\r\nhello\r\n0\r\n\r\n", false, 0, 0,
          "HTTP/1.1 400 " },
        { "size line empty", ChunkedHead + "\r\n\r\n", false, 0, 0, "HTTP/1.1 400 " },
        { "size overflows", ChunkedHead + "FFFFFFFFFFFFFFFFF\r\n", false, 0, 0, "HTTP/1.1 413 " },
        { "length and chunked",
          PostHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
          false, 0, 0, "HTTP/1.1 400 " },
        { "unknown transfer coding", PostHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", false,
          0, 0, "HTTP/1.1 501 " },
        { "unreadable head", "\x01\x02\x03 \r\n\r\n", false, 0, 0, "HTTP/1.1 400 " },
        // The HTTP reader ends this head at the bare-LF blank line: what follows would be a
        // second request to some readers and part of this head to others.
        { "earlier blank line of another form",
          "POST /x HTTP/1.1\r\nHost: a\r\nX: HTTP/1.1 101\r\n\n\r\nGET /next HTTP/1.1\r\n\r\n", false,
          0, 0, "HTTP/1.1 400 " },
        { "request line runs past the blank line", "GET\r\n\r\n/ HTTP/1.1\r\n\r\n", false, 0, 0,
          "HTTP/1.1 400 " },
        { "empty line before the request line", "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", true, 29,
          29, "" },
    };

    for (const auto& c : cases)
    {
        reset();
        StreamSocket::MessageMap map;
        EXPECT_EQ(c.complete, parse(c.input, map)) << c.name;
        if (c.complete)
        {
            EXPECT_EQ(c.headerSize, map._headerSize) << c.name;
            EXPECT_EQ(c.messageSize, map._messageSize) << c.name;
        }
        const std::string answer = peerOutput();
        // Only the start is compared, which for an empty expectation matches everything; hence the
        // separate check below that nothing at all was answered.
        EXPECT_EQ(c.answer, answer.substr(0, c.answer.size())) << c.name << ": " << answer;
        if (c.answer.empty())
            EXPECT_TRUE(answer.empty()) << c.name << ": " << answer;
        else
        {
            // Once framing has failed, nobody can tell where the next request begins, so a refusal
            // must also end the connection.
            EXPECT_NE(std::string::npos, answer.find("Connection: close\r\n")) << c.name;
            EXPECT_TRUE(socket->isShutdownSignalled()) << c.name;
        }
    }
}

// A code is exactly three digits, set off from the version by blanks on the same line: 10, 1010
// and 1x1 all give -1, and so does a line break before the digits. Values such as 601 and 999
// pass, because the range is not judged. One empty line in front is skipped.
TEST(HttpParserWalkTest, StatusCodeTable)
{
    const std::pair<const char*, int> cases[] = {
        { "HTTP/1.1 101 Switching Protocols\r\n", 101 },
        { "HTTP/1.0 200\r\n", 200 },
        { "HTTP/1.1   404\tNot Found", 404 },
        { "HTTP/1.1 601 Beyond\r\n", 601 },
        { "HTTP/1.1 999", 999 },
        { "\r\nHTTP/1.1 101 x", 101 },
        { "HTTP/1.1 1010 x", -1 },
        { "HTTP/1.1 11111111111111111111 x", -1 },
        { "HTTP/1.1 10 x", -1 },
        { "HTTP/1.1 1x1 x", -1 },
        { "HTTP/1.1\r\n101 x", -1 },
        { "HTTP/1.1", -1 },
        { "GET / HTTP/1.1", -1 },
        { "", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, HttpParser::statusCode(c.first, std::strlen(c.first))) << c.first;
}

TEST_F(HttpParserTest, OversizedHeadOrBodyIsRefused)
{
    // The limits are shared by all sockets, so the old values are kept here and put back at the
    // end for the tests that follow.
    const uint64_t savedHead = StreamSocket::MaxHttpHeaderSize;
    const uint64_t savedBody = StreamSocket::MaxHttpBodySize;
    StreamSocket::MaxHttpHeaderSize = 1024;
    StreamSocket::MaxHttpBodySize = 100;

    StreamSocket::MessageMap map;
    // 16 + 7 + 1100 = 1123 bytes without a blank line: the head is refused for passing 1024
    // although it is not finished.
    const std::string longHead = "GET / HTTP/1.1\r\nX-Big: " + std::string(1100, 'h');
    EXPECT_FALSE(parse(longHead, map));
    EXPECT_EQ(0u, peerOutput().find("HTTP/1.1 431 "));

    reset();
    // The announced length alone is enough, as no byte of the body is sent.
    EXPECT_FALSE(parse(withLength(101), map));
    EXPECT_EQ(0u, peerOutput().find("HTTP/1.1 413 "));

    reset();
    // Chunk sizes are hexadecimal: 0x40 is 64 and 0x41 is 65, together 129. The refusal comes at
    // the second size line, before its data.
    EXPECT_FALSE(parse(ChunkedHead + "40\r\n" + std::string(64, 'c') + "\r\n41\r\n", map));
    EXPECT_EQ(0u, peerOutput().find("HTTP/1.1 413 "));

    // Tiny chunks: framing outweighing the data is dropped as it is walked, so the body is held
    // as its data and judged by it alone, whether it arrives whole or in reads.
    std::string tiny = ChunkedHead;
    // Each chunk takes 14 bytes for one byte of data, so the 60 chunks are 840 bytes on the wire
    // but only 60 against the limit of 100.
    for (int i = 0; i < 60; ++i)
        tiny += "1;padding\r\nx\r\n";
    const std::string whole = tiny + "0\r\n\r\n";
    // Sent whole, cut just before the last chunk, and cut at byte 100, which is 43 bytes into the
    // body: three chunks and the first digit of the fourth.
    for (const std::size_t split : { whole.size(), tiny.size(), std::size_t(100) })
    {
        reset();
        const bool pieces = split < whole.size();
        if (pieces)
        {
            EXPECT_FALSE(parse(whole.substr(0, split), map)) << split;
            EXPECT_EQ("", peerOutput()) << split;
            // At most the head, the data and one chunk lacking its final byte (14 - 1 = 13) may be
            // held, even after 897 bytes were fed.
            EXPECT_GE(ChunkedHead.size() + 60 + 13, buffered().size()) << split;
        }
        // Only the remainder is fed after a cut; the socket has to carry on from where its walk
        // stopped.
        ASSERT_TRUE(parse(whole.substr(pieces ? split : 0), map)) << split;
        socket->compactChunks(map);
        EXPECT_EQ(ChunkedHead + std::string(60, 'x'), buffered()) << split;
    }

    // A line may take what the data leaves of twice the limit, judged by its length alone.
    for (const char* end : { "", "\r\nx\r\n0\r\n\r\n" })
    {
        // The line has 302 bytes where 200 are allowed. It is refused both while its end is still
        // awaited and when a valid chunk follows.
        reset();
        EXPECT_FALSE(parse(ChunkedHead + "1;" + std::string(300, 'p') + end, map));
        EXPECT_EQ(0u, peerOutput().find("HTTP/1.1 413 ")) << end;
    }

    reset();
    // A body exactly as large as the limit is accepted.
    EXPECT_TRUE(parse(withLength(100) + std::string(100, 'b'), map));

    StreamSocket::MaxHttpHeaderSize = savedHead;
    StreamSocket::MaxHttpBodySize = savedBody;
}

TEST_F(HttpParserTest, ContinueIsAnsweredOncePerConnection)
{
    const std::string head = PostHead + "Content-Length: 3\r\nExpect: 100-Continue\r\n\r\n";
    StreamSocket::MessageMap map;
    EXPECT_FALSE(parse(head + "ab", map));
    // One of the three body bytes is missing, and no interim answer is expected yet.
    EXPECT_EQ("", peerOutput());

    EXPECT_TRUE(parse("c", map));
    EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", peerOutput());
    // Parsing the same bytes again must not repeat the answer. The map is new each time, so the
    // socket itself remembers having given it.
    EXPECT_TRUE(parseAgain(map));
    EXPECT_EQ("", peerOutput());

    // Erasing the request does not clear that memory: a second request with the same field gets no
    // interim answer.
    socket->eraseFirstInputBytes(map);
    EXPECT_TRUE(parse(head + "xyz", map));
    EXPECT_EQ("", peerOutput());
}

TEST_F(HttpParserTest, ChunksAreCompactedAndTheWholeMessageErased)
{
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    StreamSocket::MessageMap map;
    ASSERT_TRUE(parse(ChunkedHead + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" + next, map));
    // The data was flattened behind the head as it was read; only the framing is left to drop.
    ASSERT_EQ(2u, map._spans.size());
    // A span is an offset and a length: the head first, then the 11 bytes of "hello world"
    // directly behind it.
    EXPECT_EQ((std::pair<uint64_t, uint64_t>(0, ChunkedHead.size())), map._spans[0]);
    EXPECT_EQ((std::pair<uint64_t, uint64_t>(ChunkedHead.size(), 11)), map._spans[1]);
    // Still the full size as received, 3 + 7 + 3 + 8 + 5 = 26 body bytes, because the leftover
    // framing sits between the data and the next request.
    EXPECT_EQ(ChunkedHead.size() + 26, map._messageSize);

    EXPECT_TRUE(socket->compactChunks(map));
    // Compaction lowers the size in the map by the 15 bytes of framing it removed. The erase below
    // relies on that; with the old size it would cut into the next request.
    EXPECT_EQ(ChunkedHead.size() + 11, map._messageSize);
    EXPECT_EQ(ChunkedHead + "hello world" + next, buffered());

    socket->eraseFirstInputBytes(map);
    EXPECT_EQ(next, buffered());
    EXPECT_TRUE(parseAgain(map));
    EXPECT_EQ("/next", request.getURI());
    // False when there was nothing to compact, as here with a request that has no body.
    EXPECT_FALSE(socket->compactChunks(map));
}

TEST_F(HttpParserTest, CredentialsAreNotLogged)
{
    // Must exist before the parse, since the request is logged during it.
    LogCapture log;
    StreamSocket::MessageMap map;
    ASSERT_TRUE(parse("GET /doc?access_token=s3cr3t&x=1 HTTP/1.1\r\nHost: a\r\n"
                      "Authorization: Bearer t0ken\r\nCookie: jwt=c00kie\r\n\r\n",
                      map));
    const std::string line = log.find(" HTTP Request: GET ");
    // Only the token's value is masked; the rest of the query and harmless fields stay readable in
    // the log.
    EXPECT_NE(std::string::npos, line.find("/doc?access_token=<hidden>&x=1")) << line;
    EXPECT_NE(std::string::npos, line.find(" / Host: a")) << line;
    for (const char* secret : { "s3cr3t", "t0ken", "c00kie" })
        EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

TEST_F(HttpParserTest, BodyLimitIsJudgedRightAfterTheHead)
{
    const struct
    {
        const char* name;
        std::string head;
        std::string body;
        uint64_t limit;
        StreamSocket::RequestStatus status;
        /// The start of what is answered, empty when nothing is.
        std::string answer;
    } cases[] = {
        // Refused before one byte of the body has come.
        { "length over the limit", withLength(10), "", 5, StreamSocket::RequestStatus::Refused,
          "HTTP/1.1 413 " },
        { "length at the limit", withLength(5), "12345", 5, StreamSocket::RequestStatus::Complete,
          "" },
        { "chunk data over the limit", ChunkedHead, "6\r\nabcdef\r\n", 5,
          StreamSocket::RequestStatus::Refused, "HTTP/1.1 413 " },
        { "chunk data at the limit", ChunkedHead, "5\r\nabcde\r\n0\r\n\r\n", 5,
          StreamSocket::RequestStatus::Complete, "" },
        { "no data where none is taken", ChunkedHead, "0\r\n\r\n", 0,
          StreamSocket::RequestStatus::Complete, "" },
    };
    // Reading goes in two steps. The first call stops at HeadParsed, which gives the caller a
    // chance to set a limit that suits the request; the second judges the body by it.
    for (const auto& c : cases)
    {
        reset();
        feed(c.head);
        std::vector<char>& in = socket->getInBuffer();
        StreamSocket::MessageMap map;
        request = Poco::Net::HTTPRequest();
        {
            // The block ends the stream's life before more is fed: reading may move the buffer's
            // storage, and the old stream would point to memory no longer in use.
            Poco::MemoryInputStream message(in.data(), in.size());
            ASSERT_EQ(StreamSocket::RequestStatus::HeadParsed,
                      socket->readRequest("test", message, request, &map))
                << c.name;
            EXPECT_EQ("POST", request.getMethod()) << c.name;
            EXPECT_EQ(c.head.size(), map._headerSize) << c.name;
        }
        // Has to come between the two reads: after the head is known and before the body is
        // judged.
        socket->setRequestBodyLimit(c.limit);
        feed(c.body);
        // A new stream over the grown buffer, starting at the head again; the socket knows that
        // the head was already reported.
        Poco::MemoryInputStream message(in.data(), in.size());
        Poco::Net::HTTPRequest again;
        EXPECT_EQ(c.status, socket->readRequest("test", message, again, &map)) << c.name;
        const std::string answer = peerOutput();
        EXPECT_EQ(c.answer, answer.substr(0, c.answer.size())) << c.name << ": " << answer;
    }

    // A request without a body is complete with its head.
    reset();
    request = Poco::Net::HTTPRequest();
    feed("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    std::vector<char>& in = socket->getInBuffer();
    Poco::MemoryInputStream message(in.data(), in.size());
    // No HeadParsed step comes first here, because there is no body to set a limit for.
    EXPECT_EQ(StreamSocket::RequestStatus::Complete, socket->readRequest("test", message, request));
}

TEST_F(HttpParserTest, ChunkedBodyArrivingByteByByteIsReadOnce)
{
    std::string body;
    std::string data;
    for (int i = 0; i < 200; ++i)
    {
        // Lengths run from 1 to 7, so a single digit is enough for the size line. The first chunk
        // is "1;ext=0\r\na\r\n".
        const std::string piece(1 + i % 7, static_cast<char>('a' + i % 26));
        body += Util::encodeId(piece.size(), 1) + ";ext=" + std::to_string(i) + "\r\n" + piece + "\r\n";
        data += piece;
    }
    const std::string request = ChunkedHead + body + "0\r\n\r\n";

    int headsParsed = 0;
    StreamSocket::RequestStatus status = StreamSocket::RequestStatus::Incomplete;
    StreamSocket::MessageMap map;
    for (const char byte : request)
    {
        // Checked before every byte, so the request may become complete only with the very last
        // one.
        ASSERT_NE(StreamSocket::RequestStatus::Complete, status);
        feed(std::string(1, byte));
        std::vector<char>& in = socket->getInBuffer();
        Poco::MemoryInputStream message(in.data(), in.size());
        Poco::Net::HTTPRequest head;
        // Emptied for each call, which proves that progress is not carried in the map.
        map = StreamSocket::MessageMap();
        status = socket->readRequest("test", message, head, &map);
        // Adds 1 when the comparison holds. Over all the calls the head must be reported just
        // once.
        headsParsed += status == StreamSocket::RequestStatus::HeadParsed;
    }
    EXPECT_EQ(StreamSocket::RequestStatus::Complete, status);
    EXPECT_EQ(1, headsParsed);
    // Framing is dropped as it is walked; the line that completed the body is still there.
    EXPECT_EQ(ChunkedHead.size() + data.size() + 2, map._messageSize);
    EXPECT_TRUE(socket->compactChunks(map));
    EXPECT_EQ(ChunkedHead + data, buffered());
}

TEST_F(HttpParserTest, ReadingStopsWhereTheRequestEnds)
{
    StreamSocket::MessageMap map;
    // A head that does not end: at most one read past the largest head is taken.
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\n", map));
    // Three times the largest head, so the input cannot be taken in without passing the limit.
    const std::string endless(3 * StreamSocket::MaxHttpHeaderSize, 'h');
    ASSERT_EQ(static_cast<ssize_t>(endless.size()), ::write(peer, endless.data(), endless.size()));
    socket->readIncomingData();
    // The second read shows that reading stops: without a bound the buffer would go on growing.
    socket->readIncomingData();
    EXPECT_LE(socket->getInBuffer().size(),
              StreamSocket::MaxHttpHeaderSize + StreamSocket::ReadBufferSize);
    EXPECT_FALSE(parseAgain(map));
    EXPECT_EQ(0u, peerOutput().find("HTTP/1.1 431 "));

    // A body of known length: what follows it waits outside until the request is handled.
    reset();
    EXPECT_FALSE(parse(withLength(10), map));
    const std::string after = "0123456789" + std::string(100000, 'n');
    ASSERT_EQ(static_cast<ssize_t>(after.size()), ::write(peer, after.data(), after.size()));
    socket->readIncomingData();
    socket->readIncomingData();
    // The request needs 49 + 10 bytes, and the read that completes it may overshoot by up to one
    // read buffer.
    EXPECT_LE(socket->getInBuffer().size(), withLength(10).size() + 10 + StreamSocket::ReadBufferSize);
    ASSERT_TRUE(parseAgain(map));
    // Once the request is gone, reading may go on and fetch what was left waiting.
    socket->eraseFirstInputBytes(map);
    // The count covers the whole connection, 49 + 100010 = 100059 bytes. A read that returns false
    // also ends the loop, so a lost connection cannot keep it spinning.
    while (socket->bytesRecvd() < withLength(10).size() + after.size() && socket->readIncomingData())
    {
    }
    EXPECT_EQ(100000u, socket->getInBuffer().size());
}

TEST_F(HttpParserTest, ErasingMoreThanBufferedIsClamped)
{
    LogCapture log;
    socket->getInBuffer().assign(10, 'x');
    // Asks for 25 bytes where 10 are held: the buffer ends up empty and the mismatch is logged.
    socket->eraseFirstInputBytes(25);
    EXPECT_TRUE(socket->getInBuffer().empty());
    EXPECT_TRUE(log.contains(": attempted to remove: 25 which is > size: 10 clamped to 10"));
}

TEST_F(HttpParserTest, ResponseHeadCarriesOurAgentAndDate)
{
    Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1, Poco::Net::HTTPResponse::HTTP_OK);
    // Both fields are set to wrong values on purpose, as sending must replace them instead of
    // keeping the caller's.
    response.set("Date", "yesterday");
    response.set("User-Agent", "someone else");
    response.setContentLength(0);
    socket->send(response);
    const std::string head = peerOutput();
    EXPECT_EQ(0u, head.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, head.find("User-Agent: ZORVWSD HTTP Agent 3.1.0\r\n"));
    EXPECT_EQ(std::string::npos, head.find("yesterday"));
    EXPECT_NE(std::string::npos, head.find(" GMT\r\n"));
    // The first blank line is also the end of the output, so the head is closed once and nothing
    // follows it.
    EXPECT_EQ(head.size() - 4, head.find("\r\n\r\n"));
}

namespace
{
/// Answers each request with its body, compacted when chunked.
class BodyEchoHandler : public RequestHandler
{
protected:
    void handleRequest(const std::shared_ptr<StreamSocket>& socket, const Poco::Net::HTTPRequest&,
                       StreamSocket::MessageMap& map) override
    {
        // Must come first: it joins the chunks and corrects _messageSize, and the body is then
        // simply the range from _headerSize to _messageSize.
        socket->compactChunks(map);
        const std::vector<char>& in = socket->getInBuffer();
        // Copied before the erase, since in refers to the buffer being cut. Erasing exactly one
        // message leaves the next pipelined request at the front.
        const std::string body(in.begin() + map._headerSize, in.begin() + map._messageSize);
        socket->eraseFirstInputBytes(map);

        Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1, Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentLength(body.size());
        socket->send(response);
        socket->send(body);
    }
};
} // namespace

TEST(HttpServerTest, PipelinedRequestsAreFramedOneByOne)
{
    LoopbackServer server("http_server", []() { return std::make_shared<BodyEchoHandler>(); });
    RawClient client(server.port());
    // Each body looks like a request: it must never be parsed as one.
    client.send(withLength(22) + "GET /evil HTTP/1.1\r\n\r\n" + ChunkedHead +
                "4\r\nGET \r\n0\r\n\r\n" + "GET /last HTTP/1.1\r\n\r\n");

    const std::vector<std::string> bodies = { "GET /evil HTTP/1.1\r\n\r\n", "GET ", "" };
    for (const std::string& body : bodies)
    {
        const std::string head = client.receiveUntil("\r\n\r\n");
        ASSERT_EQ(0u, head.find("HTTP/1.1 200 OK\r\n")) << head;
        EXPECT_NE(std::string::npos,
                  head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"));
        // Takes exactly the expected bytes. A surplus would stay in front of the next head and
        // fail the check that it starts with the status line.
        EXPECT_EQ(body, client.receive(body.size()));
    }
}
