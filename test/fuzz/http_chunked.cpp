// Chunked request bodies: HttpParser::walkChunks and compactSpans over any bytes.
// Input: one byte choosing the body limit, one the body's offset, then the buffer.
// libFuzzer: -max_len=65536
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "HttpParser.hpp"

namespace
{
using HttpParser::ChunkStatus;
using HttpParser::ChunkWalk;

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

/// What every walk promises whatever the bytes.
void checkWalk(const ChunkWalk& walk, std::size_t size, std::size_t bodyStart, uint64_t limit)
{
    FUZZ_CHECK(walk.chunks == walk.spans.size() ||
               (walk.status == ChunkStatus::Malformed && walk.chunks + 1 == walk.spans.size()));
    uint64_t previousEnd = bodyStart;
    uint64_t data = 0;
    for (std::size_t i = 0; i < walk.chunks; ++i)
    {
        const HttpParser::Span& span = walk.spans[i];
        FUZZ_CHECK(span.second > 0);
        FUZZ_CHECK(span.first > previousEnd);
        FUZZ_CHECK(span.first + span.second + 2 <= size);
        previousEnd = span.first + span.second;
        data += span.second;
    }
    FUZZ_CHECK(data == walk.dataSize);
    FUZZ_CHECK(walk.dataSize <= limit);
    if (walk.status == ChunkStatus::Complete)
    {
        FUZZ_CHECK(walk.end > previousEnd && walk.end <= size);
        FUZZ_CHECK(walk.reason.empty());
    }
    else
        FUZZ_CHECK(!walk.reason.empty());
}

/// A shorter buffer is only ever "not yet", or the same verdict when it already holds the
/// bytes the verdict was made on.
void checkPrefix(const ChunkWalk& full, const ChunkWalk& prefix, std::size_t prefixSize)
{
    if (full.status == ChunkStatus::Complete)
    {
        if (prefixSize < full.end)
            FUZZ_CHECK(prefix.status == ChunkStatus::Incomplete);
        else
        {
            FUZZ_CHECK(prefix.status == ChunkStatus::Complete);
            FUZZ_CHECK(prefix.end == full.end && prefix.spans == full.spans);
        }
        return;
    }
    FUZZ_CHECK(prefix.status == ChunkStatus::Incomplete || prefix.status == full.status);
    FUZZ_CHECK(prefix.chunks <= full.chunks);
}

void checkCompaction(const std::string& bytes, const ChunkWalk& walk)
{
    std::vector<char> buffer(bytes.begin(), bytes.end());
    std::string expected;
    for (const HttpParser::Span& span : walk.spans)
        expected.append(bytes, span.first, span.second);
    expected.append(bytes, walk.end, std::string::npos);

    const uint64_t size = HttpParser::compactSpans(buffer, walk.spans, walk.end);
    FUZZ_CHECK(size == walk.dataSize);
    FUZZ_CHECK(std::string(buffer.begin(), buffer.end()) == expected);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint64_t limit = bodyLimit(input.take());
    const uint8_t startChoice = input.take();
    const std::string body = input.rest();
    // Bytes before the body stand for the head: the walk must not look at them.
    const std::size_t start = startChoice % (body.size() + 1);

    // The fuzzer's own buffer ends exactly where the input does: a read past it is seen.
    const ChunkWalk walk =
        HttpParser::walkChunks(input.restData(), input.restSize(), start, limit);
    checkWalk(walk, body.size(), start, limit);

    const std::size_t half = start + (body.size() - start) / 2;
    const std::size_t justShort =
        walk.status == ChunkStatus::Complete ? std::size_t(walk.end - 1) : body.size();
    for (const std::size_t prefixSize : { half, justShort })
    {
        // Exactly the prefix's bytes, so that a read past them is seen.
        const std::vector<char> prefix(body.begin(), body.begin() + prefixSize);
        const ChunkWalk partial =
            HttpParser::walkChunks(prefix.data(), prefix.size(), start, limit);
        checkWalk(partial, prefix.size(), start, limit);
        checkPrefix(walk, partial, prefixSize);
    }

    if (walk.status == ChunkStatus::Complete)
        checkCompaction(body, walk);
    return 0;
}
