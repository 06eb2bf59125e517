// An answer counts only when it came whole: the table of framings and endings, each fed at once
// and byte by byte with the same verdict.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnswerDecoder.hpp"

namespace
{
using HttpParser::AnswerDecoder;
using State = AnswerDecoder::State;

enum class Ending
{
    None,
    Orderly,
    Reset
};

struct Case
{
    const char* name;
    std::string wire;
    Ending ending;
    State expected;
    std::string body;
    std::uint64_t maxBody = 1024;
};

/// Feeds the wire in pieces of the size (0: at once), then the ending; the final state.
State decode(const Case& c, std::size_t piece, std::string& body)
{
    AnswerDecoder decoder(c.maxBody);
    State state = decoder.state();
    const std::size_t step = piece ? piece : std::max<std::size_t>(1, c.wire.size());
    for (std::size_t pos = 0; pos < c.wire.size(); pos += step)
        state = decoder.feed(c.wire.data() + pos, std::min(step, c.wire.size() - pos), body);
    if (c.ending != Ending::None)
        state = decoder.end(c.ending == Ending::Orderly);
    EXPECT_EQ(state, decoder.state());
    return state;
}

const std::string Ok = "HTTP/1.1 200 OK\r\n";
} // namespace

TEST(AnswerDecoderTest, OnlyAWholeAnswerIsComplete)
{
    const std::vector<Case> cases = {
        { "length exact", Ok + "Content-Length: 5\r\n\r\nhello", Ending::None, State::Complete,
          "hello" },
        { "length exact, then closed", Ok + "Content-Length: 5\r\n\r\nhello", Ending::Reset,
          State::Complete, "hello" },
        { "length short, closed", Ok + "Content-Length: 9\r\n\r\nhello", Ending::Orderly,
          State::Cut, "hello" },
        { "length short, reset", Ok + "Content-Length: 9\r\n\r\nhello", Ending::Reset, State::Cut,
          "hello" },
        { "length short, waiting", Ok + "Content-Length: 9\r\n\r\nhello", Ending::None,
          State::Body, "hello" },
        { "length long: more bytes than declared", Ok + "Content-Length: 3\r\n\r\nhello",
          Ending::Orderly, State::Malformed, "hel" },
        { "length zero", Ok + "Content-Length: 0\r\n\r\n", Ending::None, State::Complete, "" },
        { "length not a number", Ok + "Content-Length: 5x\r\n\r\nhello", Ending::Orderly,
          State::Malformed, "" },
        { "lengths that differ", Ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
          Ending::Orderly, State::Malformed, "" },
        { "length over the bound", Ok + "Content-Length: 1025\r\n\r\n", Ending::None,
          State::TooLarge, "" },
        { "chunked ended", Ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n2;x=y\r\n, \r\n0\r\n\r\n",
          Ending::None, State::Complete, "hello, " },
        { "chunked with a trailer", Ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX: y\r\n\r\n",
          Ending::None, State::Complete, "a" },
        { "chunked cut before the last chunk", Ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
          Ending::Orderly, State::Cut, "hello" },
        { "chunked cut inside a chunk", Ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nhello",
          Ending::Orderly, State::Cut, "hello" },
        { "chunked cut in the trailer", Ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n",
          Ending::Reset, State::Cut, "a" },
        { "chunked bad size", Ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
          Ending::Orderly, State::Malformed, "" },
        { "chunked empty size", Ok + "Transfer-Encoding: chunked\r\n\r\n\r\n", Ending::Orderly,
          State::Malformed, "" },
        { "chunk without its CRLF", Ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
          Ending::Orderly, State::Malformed, "ab" },
        { "chunked over the bound", Ok + "Transfer-Encoding: chunked\r\n\r\n401\r\n",
          Ending::None, State::TooLarge, "", 1024 },
        { "another transfer coding", Ok + "Transfer-Encoding: gzip\r\n\r\nxx", Ending::Orderly,
          State::Malformed, "" },
        { "neither, orderly end", Ok + "\r\nhello", Ending::Orderly, State::Complete, "hello" },
        { "neither, empty, orderly end", Ok + "\r\n", Ending::Orderly, State::Complete, "" },
        { "neither, reset", Ok + "\r\nhello", Ending::Reset, State::Cut, "hello" },
        { "neither, over the bound", Ok + "\r\n" + std::string(1025, 'x'), Ending::Orderly,
          State::TooLarge, "", 1024 },
        { "only a status line", Ok, Ending::Orderly, State::Cut, "" },
        { "a head without its blank line", Ok + "Content-Length: 0\r\n", Ending::Orderly,
          State::Cut, "" },
        { "nothing", "", Ending::Orderly, State::Cut, "" },
        { "no status line", "HTTX/1.1 200 OK\r\n\r\n", Ending::Orderly, State::Malformed, "" },
        { "a head over its bound", Ok + "X: " + std::string(AnswerDecoder::MaxHeadSize, 'h'),
          Ending::None, State::TooLarge, "" },
        { "an interim answer first",
          "HTTP/1.1 100 Continue\r\n\r\n" + Ok + "Content-Length: 2\r\n\r\nok", Ending::None,
          State::Complete, "ok" },
        { "no content", "HTTP/1.1 204 No Content\r\n\r\n", Ending::None, State::Complete, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string whole;
        EXPECT_EQ(decode(c, 0, whole), c.expected);
        std::string split;
        EXPECT_EQ(decode(c, 1, split), c.expected) << "fed byte by byte";
        if (c.expected != State::TooLarge)
        {
            EXPECT_EQ(whole, c.body);
            EXPECT_EQ(split, c.body);
        }
    }
}

TEST(AnswerDecoderTest, TheHeadIsReadWithItsStatus)
{
    AnswerDecoder decoder(1024);
    std::string body;
    const std::string head = "HTTP/1.1 551 Odd\r\nX-WOPI-Lock: L\r\n";
    EXPECT_EQ(decoder.feed(head.data(), head.size(), body), State::Head);
    EXPECT_FALSE(decoder.headRead());
    EXPECT_EQ(decoder.feed("\r\nab", 4, body), State::Body);
    EXPECT_TRUE(decoder.headRead());
    EXPECT_EQ(decoder.status(), 551);
    EXPECT_EQ(decoder.head().get("X-WOPI-Lock"), "L");
    EXPECT_EQ(body, "ab");
    EXPECT_EQ(decoder.end(true), State::Complete);
}
