/*
 * Finds the end of an HTTP head in a byte buffer, checks that Poco reads the same head, extracts a
 * status code, and closes the gaps between a body's chunks. Offsets count from the start of the
 * data passed in, and only the compaction changes the buffer.
 */
#include "HttpParser.hpp"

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
    // Stepping back three bytes is enough: with 10 bytes searched, the terminator's first three
    // may sit at offsets 7 to 9 and its last at 10, so the search restarts at 7.
    const std::size_t end = findHeaderEnd(data + from, size - from);
    return end == std::string::npos ? end : from + end;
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
    // A longer number is refused: "2000" gives -1, while data ending right after "200" gives 200.
    if (pos < size && !blank(data[pos]) && data[pos] != '\r' && data[pos] != '\n')
        return -1;
    return code;
}

uint64_t compactSpans(std::vector<char>& buffer, const std::vector<Span>& spans,
                      uint64_t messageSize)
{
    // For a 20-byte message, spans (3, 5) and (13, 2) land at 0 and 5; out ends at 7 and bytes 7
    // to 19 are erased.
    uint64_t out = 0;
    for (const Span& span : spans)
    {
        // Spans are in order and out never passes a span's offset: memmove is safe.
        if (span.first != out)
            std::memmove(buffer.data() + out, buffer.data() + span.first, span.second);
        out += span.second;
    }
    // Requires messageSize to be at least out and at most the buffer's size.
    buffer.erase(buffer.begin() + out, buffer.begin() + messageSize);
    return out;
}
} // namespace HttpParser
