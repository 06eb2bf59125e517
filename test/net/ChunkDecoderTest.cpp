#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChunkDecoder.hpp"

using HttpParser::ChunkDecoder;
using Event = HttpParser::ChunkDecoder::Event;

namespace
{
/// What a decoder made of a body: the data of its chunks and how it ended.
struct Outcome
{
    Event last = Event::Incomplete;
    std::string data;
    uint64_t end = 0;
};

/// Decodes body behind a 4-byte stand-in head, given to the decoder in pieces of step bytes.
/// Everything before the end of a reported chunk is overwritten at once: a decoder that looked
/// at it again would not see the bytes it was sent.
Outcome decode(const std::string& body, uint64_t maxData, std::size_t step)
{
    std::string buffer = "HEAD";
    ChunkDecoder decoder(buffer.size(), maxData);
    Outcome outcome;
    std::size_t fed = 0;
    do
    {
        const std::size_t piece = std::min(step, body.size() - fed);
        buffer.append(body, fed, piece);
        fed += piece;
        HttpParser::Span chunk;
        while ((outcome.last = decoder.next(buffer.data(), buffer.size(), chunk)) == Event::Data)
        {
            outcome.data.append(buffer, chunk.first, chunk.second);
            std::fill(buffer.begin(), buffer.begin() + chunk.first + chunk.second, '#');
        }
    } while (outcome.last == Event::Incomplete && fed < body.size());
    if (outcome.last == Event::Complete)
        outcome.end = decoder.end();
    return outcome;
}
} // namespace

TEST(ChunkDecoderTest, SameResultHoweverTheBodyIsCut)
{
    const std::string longLine(HttpParser::MaxChunkLineSize, 'x');
    const struct
    {
        const char* name;
        std::string body;
        Event last;
        std::string data;
        /// Past the body, counted from its start.
        uint64_t end;
        uint64_t maxData = 64;
    } cases[] = {
        { "one chunk", "5\r\nhello\r\n0\r\n\r\n", Event::Complete, "hello", 15 },
        { "two chunks, extension", "5;a=b\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", Event::Complete,
          "hello!", 25 },
        { "hex either case", "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n", Event::Complete,
          "0123456789abcdefghij", 35 },
        { "bare line ends", "3\nabc\r\n0\n\n", Event::Complete, "abc", 10 },
        { "trailer fields", "2\r\nok\r\n0\r\nX-Sum: 1\r\nX-Two: 2\r\n\r\n", Event::Complete,
          "ok", 32 },
        { "no body bytes", "", Event::Incomplete, "", 0 },
        { "no last chunk", "2\r\nok\r\n", Event::Incomplete, "ok", 0 },
        { "last chunk without its blank line", "0\r\nX: y\r\n", Event::Incomplete, "", 0 },
        { "size not hex", "zz\r\nhello\r\n", Event::Malformed, "", 0 },
        { "empty size line", "\r\n", Event::Malformed, "", 0 },
        { "data not followed by CRLF", "2\r\nokXX0\r\n\r\n", Event::Malformed, "", 0 },
        { "size line too long", "1;" + longLine + "\r\nx\r\n0\r\n\r\n", Event::Malformed, "", 0,
          1 << 20 },
        { "size line too long, no end yet", "1;" + longLine, Event::Malformed, "", 0, 1 << 20 },
        { "trailer line too long", "0\r\nX: " + longLine + "\r\n\r\n", Event::Malformed, "", 0,
          1 << 20 },
        { "size overflows", "FFFFFFFFFFFFFFFFF\r\n", Event::TooLarge, "", 0 },
        { "data over the limit", "41\r\n", Event::TooLarge, "", 0 },
        { "data over the limit in sum", "40\r\n" + std::string(64, 'd') + "\r\n1\r\n",
          Event::TooLarge, std::string(64, 'd'), 0 },
        { "at the limit", "a\r\n0123456789\r\n0\r\n\r\n", Event::Complete, "0123456789", 20, 10 },
        // A size near the largest number must not wrap the check for its data.
        { "largest size without a limit", "FFFFFFFFFFFFFFFF\r\nabc\r\n", Event::Incomplete, "", 0,
          UINT64_MAX },
        { "size one below the largest", "FFFFFFFFFFFFFFFE\r\nabc\r\n", Event::Incomplete, "", 0,
          UINT64_MAX },
    };

    for (const auto& c : cases)
    {
        for (const std::size_t step : { c.body.size() + 1, std::size_t(7), std::size_t(1) })
        {
            const Outcome outcome = decode(c.body, c.maxData, step);
            EXPECT_EQ(c.last, outcome.last) << c.name << ", step " << step;
            EXPECT_EQ(c.data, outcome.data) << c.name << ", step " << step;
            if (c.last == Event::Complete)
            {
                EXPECT_EQ(4 + c.end, outcome.end) << c.name << ", step " << step;
            }
        }
    }
}

TEST(ChunkDecoderTest, UnfinishedBodyIsBoundedByTwiceItsData)
{
    // Tiny chunks with long extensions: walked framing is dropped by the reader, so only the
    // data counts, however the body is cut.
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += "1;padding\r\nx\r\n";
    for (const std::size_t step : { std::size_t(1), body.size() + 6 })
    {
        EXPECT_EQ(Event::Incomplete, decode(body, 20, step).last) << step;
        EXPECT_EQ(Event::Complete, decode(body + "0\r\n\r\n", 20, step).last) << step;
        EXPECT_EQ(Event::TooLarge, decode(body + "0\r\n\r\n", 19, step).last) << step;
        // A line may take what the data leaves of twice the limit and 64: 106 - 20 bytes.
        for (const std::size_t pad : { 82, 83 })
        {
            const std::string line = "1;" + std::string(pad, 'p') + "\r\n";
            EXPECT_EQ(pad == 82 ? Event::Complete : Event::TooLarge,
                      decode(body + line + "y\r\n0\r\n\r\n", 21, step).last)
                << step << ", " << pad;
        }
    }

    // Where no data is taken, the last chunk still fits, however it arrives.
    EXPECT_EQ(Event::Complete, decode("0\r\nX-Sum: 0\r\n\r\n", 0, 1).last);
    EXPECT_EQ(Event::TooLarge, decode("0\r\nX-Sum: " + std::string(60, '0') + "\r\n\r\n", 0, 1).last);
}

TEST(ChunkDecoderTest, CompleteStaysComplete)
{
    const std::string buffer = "5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\n";
    ChunkDecoder decoder(0, 100);
    HttpParser::Span chunk;
    ASSERT_EQ(Event::Data, decoder.next(buffer.data(), buffer.size(), chunk));
    EXPECT_EQ(HttpParser::Span(3, 5), chunk);
    ASSERT_EQ(Event::Complete, decoder.next(buffer.data(), buffer.size(), chunk));
    EXPECT_EQ(15u, decoder.end());
    EXPECT_EQ(5u, decoder.dataSize());
    EXPECT_EQ(1u, decoder.chunks());
    EXPECT_EQ(Event::Complete, decoder.next(buffer.data(), buffer.size(), chunk));
}
