#include "HttpParser.hpp"

#include "HexUtil.hpp"

#include <algorithm>
#include <cstring>

#include <Poco/MemoryStream.h>
#include <Poco/Net/MessageHeader.h>

namespace HttpParser
{
const std::string HeaderTerminator("\r\n\r\n");

std::size_t findHeaderEnd(const char* data, std::size_t size)
{
    const char* end = data + size;
    const char* found =
        std::search(data, end, HeaderTerminator.begin(), HeaderTerminator.end());
    if (found == end)
        return std::string::npos;
    return static_cast<std::size_t>(found - data) + HeaderTerminator.size();
}

bool readHead(const char* data, std::size_t headerSize, Poco::Net::MessageHeader& head)
{
    // Only the head's bytes: a reader that wants more finds the end of the stream.
    Poco::MemoryInputStream stream(data, headerSize);
    head.read(stream);
    if (!stream.good())
        return false;
    return static_cast<std::size_t>(stream.tellg()) == headerSize;
}

std::size_t findHeaderEnd(const char* data, std::size_t size, std::size_t searched)
{
    // The terminator may straddle the end of what was searched.
    const std::size_t from = std::min(size, searched > 3 ? searched - 3 : 0);
    const std::size_t end = findHeaderEnd(data + from, size - from);
    return end == std::string::npos ? end : from + end;
}

namespace
{
/// Offset just past the next "\n" at or after pos, or npos.
std::size_t pastLineEnd(const char* data, std::size_t size, std::size_t pos)
{
    const void* nl = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
    if (!nl)
        return std::string::npos;
    return static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
}

/// Past the trailer fields and the blank line that end a chunked body, or npos.
std::size_t pastTrailer(const char* data, std::size_t size, std::size_t pos)
{
    for (;;)
    {
        const std::size_t next = pastLineEnd(data, size, pos);
        if (next == std::string::npos)
            return next;
        const std::size_t lineLength = next - pos;
        // An empty line (CRLF or a bare LF) ends the trailer.
        if (lineLength == 1 || (lineLength == 2 && data[pos] == '\r'))
            return next;
        pos = next;
    }
}

/// The walk over data[0, size) alone, without the bound on the body's framing.
ChunkWalk walkWithin(const char* data, std::size_t size, std::size_t bodyStart,
                     uint64_t maxBodySize)
{
    ChunkWalk walk;
    std::size_t pos = bodyStart;
    for (;;)
    {
        const std::size_t chunkStart = pos;
        const std::size_t lineEnd = pastLineEnd(data, size, pos);
        if (lineEnd == std::string::npos)
        {
            walk.reason = "Not enough chunks yet";
            return walk;
        }

        // The size line: hexadecimal digits, then an optional extension, then the line end.
        uint64_t chunkSize = 0;
        std::size_t digits = 0;
        while (pos < lineEnd && Util::hexDigitValue(data[pos]) >= 0)
        {
            if (chunkSize > (UINT64_MAX >> 4))
            {
                walk.status = ChunkStatus::TooLarge;
                walk.reason = "Chunk size overflows";
                return walk;
            }
            chunkSize = (chunkSize << 4) | static_cast<uint64_t>(Util::hexDigitValue(data[pos]));
            ++pos;
            ++digits;
        }
        const char after = data[pos];
        if (digits == 0 || (after != ';' && after != '\r' && after != '\n' && after != ' ' &&
                            after != '\t'))
        {
            walk.status = ChunkStatus::Malformed;
            walk.reason = "Invalid chunk size line at offset " + std::to_string(chunkStart);
            return walk;
        }
        pos = lineEnd;

        if (chunkSize == 0)
        {
            const std::size_t end = pastTrailer(data, size, pos);
            if (end == std::string::npos)
            {
                walk.reason = "Not enough chunks yet";
                return walk;
            }
            walk.status = ChunkStatus::Complete;
            walk.end = end;
            return walk;
        }

        if (chunkSize > maxBodySize || walk.dataSize > maxBodySize - chunkSize)
        {
            walk.status = ChunkStatus::TooLarge;
            walk.reason = "Chunked body exceeds " + std::to_string(maxBodySize) + " bytes";
            return walk;
        }

        const std::size_t available = size - pos;
        // chunkSize + 2 could wrap when the limit is near the largest size.
        if (available < 2 || available - 2 < chunkSize)
        {
            walk.reason = "Not enough content yet in chunk " + std::to_string(walk.chunks) +
                          " starting at offset " + std::to_string(pos) +
                          " chunk len: " + std::to_string(chunkSize) +
                          ", available: " + std::to_string(available);
            walk.inChunkData = true;
            return walk;
        }

        walk.spans.emplace_back(pos, chunkSize);
        pos += chunkSize;
        if (data[pos] != '\r' || data[pos + 1] != '\n')
        {
            walk.status = ChunkStatus::Malformed;
            walk.reason = "Missing \\r\\n at end of chunk " + std::to_string(walk.chunks) +
                          " of length " + std::to_string(chunkSize);
            return walk;
        }
        pos += 2;
        ++walk.chunks;
        walk.dataSize += chunkSize;
    }
}

} // namespace

ChunkWalk walkChunks(const char* data, std::size_t size, std::size_t bodyStart,
                     uint64_t maxBodySize)
{
    // The walk reads no further than the framing allows: a verdict then never depends on how
    // much more had already arrived.
    const uint64_t framingLimit =
        maxBodySize > UINT64_MAX / 2 ? UINT64_MAX : 2 * maxBodySize;
    const std::size_t body = bodyStart < size ? size - bodyStart : 0;
    const bool cut = body > framingLimit;
    ChunkWalk walk = walkWithin(data, cut ? bodyStart + framingLimit : size, bodyStart, maxBodySize);
    if (cut && walk.status == ChunkStatus::Incomplete)
    {
        walk.status = ChunkStatus::TooLarge;
        walk.inChunkData = false;
        walk.reason = "Chunked body framing exceeds " + std::to_string(framingLimit) + " bytes";
    }
    return walk;
}

int statusCode(const char* data, std::size_t size)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t pos = 0;
    while (pos < size && (blank(data[pos]) || data[pos] == '\r' || data[pos] == '\n'))
        ++pos;
    if (size - pos < 5 || std::memcmp(data + pos, "HTTP/", 5) != 0)
        return -1;
    while (pos < size && !blank(data[pos]) && data[pos] != '\r' && data[pos] != '\n')
        ++pos;
    if (pos == size || !blank(data[pos]))
        return -1;
    while (pos < size && blank(data[pos]))
        ++pos;
    int code = 0;
    for (int digits = 0; digits < 3; ++digits, ++pos)
    {
        if (pos == size || data[pos] < '0' || data[pos] > '9')
            return -1;
        code = code * 10 + (data[pos] - '0');
    }
    if (pos < size && !blank(data[pos]) && data[pos] != '\r' && data[pos] != '\n')
        return -1;
    return code;
}

uint64_t compactSpans(std::vector<char>& buffer, const std::vector<Span>& spans,
                      uint64_t messageSize)
{
    uint64_t out = 0;
    for (const Span& span : spans)
    {
        // Spans are in order and out never passes a span's offset: memmove is safe.
        if (span.first != out)
            std::memmove(buffer.data() + out, buffer.data() + span.first, span.second);
        out += span.second;
    }
    buffer.erase(buffer.begin() + out, buffer.begin() + messageSize);
    return out;
}
} // namespace HttpParser
