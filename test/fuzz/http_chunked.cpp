// Chunked request bodies: HttpParser::ChunkDecoder and compactSpans over any bytes.
// Input: one byte choosing the body limit, one the body's offset, one the size of the pieces
// the body arrives in, then the buffer.
// libFuzzer: -max_len=65536
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ChunkDecoder.hpp"
#include "FuzzSupport.hpp"
#include "HttpParser.hpp"

namespace
{
using HttpParser::ChunkDecoder;
using Event = HttpParser::ChunkDecoder::Event;

uint64_t bodyLimit(uint8_t choice)
{
    switch (choice % 4)
    {
        case 0:
            return UINT64_MAX;
        case 1:
            return 0;
        case 2:
            return choice;
        default:
            return uint64_t(512) * 1024 * 1024;
    }
}

/// What a decoder made of the bytes.
struct Outcome
{
    Event last = Event::Incomplete;
    std::vector<HttpParser::Span> spans;
    uint64_t dataSize = 0;
    uint64_t end = 0;
};

/// Feeds bytes[start, size) in pieces of step bytes; every buffer ends exactly where the bytes
/// fed so far do, so that a read past them is seen.
Outcome decode(const std::string& bytes, std::size_t start, uint64_t limit, std::size_t step)
{
    ChunkDecoder decoder(start, limit);
    Outcome outcome;
    std::size_t fed = start;
    do
    {
        fed = std::min(bytes.size(), fed + step);
        const std::vector<char> buffer(bytes.begin(), bytes.begin() + fed);
        HttpParser::Span chunk;
        while ((outcome.last = decoder.next(buffer.data(), buffer.size(), chunk)) == Event::Data)
        {
            FUZZ_CHECK(chunk.second > 0 && chunk.first + chunk.second <= buffer.size());
            FUZZ_CHECK(outcome.spans.empty() ||
                       chunk.first > outcome.spans.back().first + outcome.spans.back().second);
            outcome.spans.push_back(chunk);
        }
    } while (outcome.last == Event::Incomplete && fed < bytes.size());

    for (const HttpParser::Span& span : outcome.spans)
        outcome.dataSize += span.second;
    FUZZ_CHECK(outcome.dataSize == decoder.dataSize() && outcome.dataSize <= limit);
    if (outcome.last == Event::Complete)
    {
        outcome.end = decoder.end();
        FUZZ_CHECK(outcome.end <= bytes.size());
        FUZZ_CHECK(outcome.spans.empty() ||
                   outcome.end > outcome.spans.back().first + outcome.spans.back().second);
    }
    return outcome;
}

void checkCompaction(const std::string& bytes, const Outcome& whole)
{
    std::vector<char> buffer(bytes.begin(), bytes.end());
    std::string expected;
    for (const HttpParser::Span& span : whole.spans)
        expected.append(bytes, span.first, span.second);
    expected.append(bytes, whole.end, std::string::npos);

    const uint64_t size = HttpParser::compactSpans(buffer, whole.spans, whole.end);
    FUZZ_CHECK(size == whole.dataSize);
    FUZZ_CHECK(std::string(buffer.begin(), buffer.end()) == expected);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint64_t limit = bodyLimit(input.take());
    const uint8_t startChoice = input.take();
    const std::size_t step = 1 + input.take() % 64;
    const std::string bytes = input.rest();
    // Bytes before the body stand for the head: the decoder must not look at them.
    const std::size_t start = startChoice % (bytes.size() + 1);

    const Outcome whole = decode(bytes, start, limit, bytes.size() + 1);
    // However the body is cut into reads, the decoder says the same of it.
    const Outcome pieces = decode(bytes, start, limit, step);
    FUZZ_CHECK(pieces.last == whole.last || pieces.last == Event::Incomplete ||
               whole.last == Event::Incomplete);
    if (whole.last == Event::Complete)
    {
        FUZZ_CHECK(pieces.last == Event::Complete);
        FUZZ_CHECK(pieces.end == whole.end && pieces.spans == whole.spans);
        checkCompaction(bytes, whole);
    }
    return 0;
}
