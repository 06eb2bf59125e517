// Pure pieces of HTTP framing over a byte buffer: where the head ends and whether the HTTP
// library reads the same head, where a chunked body's chunks are, an answer's status. No I/O,
// no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Poco
{
namespace Net
{
class MessageHeader;
} // namespace Net
} // namespace Poco

namespace HttpParser
{
/// (offset, length) of a piece of the buffer.
using Span = std::pair<uint64_t, uint64_t>;

/// The bytes that end a request head.
extern const std::string HeaderTerminator;

/// Offset just past the head's blank line, or npos when the head is not complete.
std::size_t findHeaderEnd(const char* data, std::size_t size);
/// The same, going on from a search that found nothing in the first `searched` bytes.
std::size_t findHeaderEnd(const char* data, std::size_t size, std::size_t searched);

/// Reads the head data[0, headerSize) (from findHeaderEnd) into head, a request or a response.
/// False when the HTTP library's reading of it does not end exactly there: it saw an earlier
/// blank line of another form, or read on past ours. Such a head frames differently for
/// different readers, so it is not to be served. Throws the library's exception when the head
/// cannot be read at all.
bool readHead(const char* data, std::size_t headerSize, Poco::Net::MessageHeader& head);

/// The three-digit status of a status line ("HTTP/1.1 101 Switching Protocols") at the front
/// of data, or -1 when there is none. Read here, not from the HTTP library's enumeration,
/// which cannot hold every code a peer may send.
int statusCode(const char* data, std::size_t size);

/// Moves the spans' bytes to the front, one after the other, and erases what is left of the
/// first messageSize bytes; returns the compacted size. Bytes after messageSize keep following.
uint64_t compactSpans(std::vector<char>& buffer, const std::vector<Span>& spans,
                      uint64_t messageSize);
} // namespace HttpParser
