// A chunked request body decoded as it arrives: each call goes on from where the last one
// stopped, so every byte is looked at once however the body is cut into reads. Pure: it reads
// the caller's buffer and reports where the data is; it never changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpParser.hpp"

namespace HttpParser
{
/// Longest chunk-size line (size, extensions, line end) and longest trailer line.
constexpr std::size_t MaxChunkLineSize = 4096;

/// Owned by whoever reads the body; not thread-safe.
class ChunkDecoder
{
public:
    enum class Event
    {
        /// One whole chunk's data is at the reported span.
        Data,
        /// More bytes are needed.
        Incomplete,
        /// The last chunk and the trailer are there; end() is where the next message begins.
        Complete,
        /// A size line without a hexadecimal size, one that is too long, chunk data not
        /// followed by CRLF, or a trailer line that is too long.
        Malformed,
        /// The data would exceed maxDataSize, or the data and the line being read (a size line,
        /// the trailer so far) maxWireSize: all a body holds once walked framing is dropped.
        TooLarge
    };

    /// The body starts at offset bodyStart of the buffer; its data may total maxDataSize.
    ChunkDecoder(uint64_t bodyStart, uint64_t maxDataSize);

    /// Bytes a body may hold while it is unfinished: its data and what is not decoded yet.
    static uint64_t maxWireSize(uint64_t maxDataSize);

    /// The next event over data[0, size): the buffer the earlier calls saw, possibly grown.
    /// Data sets chunk to (offset, length) of the chunk's data; the caller may then overwrite
    /// anything before that chunk's end, which is never looked at again.
    Event next(const char* data, std::size_t size, Span& chunk);

    /// Past the trailer's blank line, once Complete.
    uint64_t end() const { return _end; }
    /// Data bytes of the chunks reported so far.
    uint64_t dataSize() const { return _dataSize; }
    /// Chunks reported so far (the last chunk not counted).
    uint64_t chunks() const { return _chunks; }
    /// Waiting inside a chunk's data rather than for a line.
    bool inChunkData() const { return _stage == Stage::ChunkData; }
    /// Where the bytes not decoded yet start.
    uint64_t position() const { return _pos; }
    /// The caller removed the decoded bytes [from, position()) from the buffer.
    void dropDecoded(uint64_t from);
    /// Why the walk is not complete, for the log.
    const std::string& reason() const { return _reason; }

private:
    enum class Stage
    {
        SizeLine,
        ChunkData,
        Trailer,
        Done
    };

    /// The end of the line starting at _pos (past its "\n"), or npos; fails a long line.
    std::size_t lineEnd(const char* data, std::size_t size);
    /// How long the current line may be.
    uint64_t lineRoom() const;
    /// Incomplete, or why the current line, with no end yet, can never be read.
    Event lineWithoutEnd(std::size_t size, const char* what);
    Event readSizeLine(const char* data, std::size_t size);
    Event readChunkData(const char* data, std::size_t size, Span& chunk);
    Event readTrailer(const char* data, std::size_t size);
    Event fail(Event event, std::string reason);

    uint64_t _bodyStart;
    uint64_t _maxDataSize;
    Stage _stage;
    /// Where the current line or chunk data starts.
    uint64_t _pos;
    /// How far the current line has been searched for its end.
    uint64_t _scanned;
    uint64_t _chunkSize;
    uint64_t _dataSize;
    uint64_t _chunks;
    /// Bytes of the trailer lines read so far.
    uint64_t _trailerSize;
    uint64_t _end;
    std::string _reason;
};
} // namespace HttpParser
