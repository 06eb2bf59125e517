// Pure pieces of HTTP request framing over a byte buffer: where the head ends, and where a
// chunked body's chunks are. No I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

enum class ChunkStatus
{
    Complete,
    Incomplete,
    /// A size line without a hexadecimal size, or chunk data not followed by CRLF.
    Malformed,
    /// The chunk data would exceed the allowed body size.
    TooLarge
};

struct ChunkWalk
{
    ChunkStatus status = ChunkStatus::Incomplete;
    /// Complete: offset just past the trailer's blank line, where the next message begins.
    uint64_t end = 0;
    /// One span per data chunk, offsets from the start of the buffer.
    std::vector<Span> spans;
    /// Complete chunks seen (the last chunk not counted).
    uint64_t chunks = 0;
    /// Total data bytes of the chunks.
    uint64_t dataSize = 0;
    /// Why a walk is not complete, for the log.
    std::string reason;
    /// Incomplete inside a chunk's data (rather than between chunks).
    bool inChunkData = false;
};

/// Walks a chunked body starting at bodyStart.
ChunkWalk walkChunks(const char* data, std::size_t size, std::size_t bodyStart,
                     uint64_t maxBodySize);

/// Moves the spans' bytes to the front, one after the other, and erases what is left of the
/// first messageSize bytes; returns the compacted size. Bytes after messageSize keep following.
uint64_t compactSpans(std::vector<char>& buffer, const std::vector<Span>& spans,
                      uint64_t messageSize);
} // namespace HttpParser
