#include "ChunkDecoder.hpp"

#include "HexUtil.hpp"

#include <algorithm>
#include <cstring>

namespace HttpParser
{
uint64_t ChunkDecoder::maxWireSize(uint64_t maxDataSize)
{
    // Room for the last chunk and a short trailer, so that an empty body always fits; framing
    // walked is not counted, so tiny chunks or long extensions cost no more than their data.
    constexpr uint64_t lastChunk = 64;
    return maxDataSize > (UINT64_MAX - lastChunk) / 2 ? UINT64_MAX : 2 * maxDataSize + lastChunk;
}

ChunkDecoder::ChunkDecoder(uint64_t bodyStart, uint64_t maxDataSize)
    : _bodyStart(bodyStart)
    , _maxDataSize(maxDataSize)
    , _stage(Stage::SizeLine)
    , _pos(bodyStart)
    , _scanned(bodyStart)
    , _chunkSize(0)
    , _dataSize(0)
    , _chunks(0)
    , _trailerSize(0)
    , _end(0)
{
}

ChunkDecoder::Event ChunkDecoder::fail(Event event, std::string reason)
{
    _reason = std::move(reason);
    return event;
}

ChunkDecoder::Event ChunkDecoder::next(const char* data, std::size_t size, Span& chunk)
{
    Event event = Event::Complete;
    for (;;)
    {
        const Stage stage = _stage;
        switch (stage)
        {
            case Stage::SizeLine:
                event = readSizeLine(data, size);
                break;
            case Stage::ChunkData:
                event = readChunkData(data, size, chunk);
                break;
            case Stage::Trailer:
                event = readTrailer(data, size);
                break;
            case Stage::Done:
                return Event::Complete;
        }
        // A size line read moves on to what it announced within the same call.
        if (event != Event::Incomplete || _stage == stage)
            break;
    }

    return event;
}

void ChunkDecoder::dropDecoded(uint64_t from)
{
    const uint64_t dropped = _pos - from;
    _pos = from;
    _scanned = _scanned > dropped ? std::max(_scanned - dropped, from) : from;
}

uint64_t ChunkDecoder::lineRoom() const
{
    // Judged by what the line holds, never by what is buffered: the verdict is the same however
    // the body is cut into reads, and bounds what is held once walked framing is dropped.
    const uint64_t wire = maxWireSize(_maxDataSize);
    const uint64_t held = _dataSize + _trailerSize;
    return std::min<uint64_t>(MaxChunkLineSize, wire > held ? wire - held : 0);
}

ChunkDecoder::Event ChunkDecoder::lineWithoutEnd(std::size_t size, const char* what)
{
    const uint64_t room = lineRoom();
    if (size - _pos < room)
        return fail(Event::Incomplete, "Not enough chunks yet");
    if (room < MaxChunkLineSize)
        return fail(Event::TooLarge, std::string(what) + " at offset " + std::to_string(_pos)
                                         + " would take the body over "
                                         + std::to_string(maxWireSize(_maxDataSize)) + " bytes");
    return fail(Event::Malformed,
                std::string(what) + " at offset " + std::to_string(_pos) + " is too long");
}

std::size_t ChunkDecoder::lineEnd(const char* data, std::size_t size)
{
    const std::size_t from = static_cast<std::size_t>(std::max(_scanned, _pos));
    const std::size_t limit = static_cast<std::size_t>(std::min<uint64_t>(size, _pos + lineRoom()));
    const void* nl = from < limit ? std::memchr(data + from, '\n', limit - from) : nullptr;
    if (nl)
        return static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
    _scanned = std::max<uint64_t>(_scanned, limit);
    return std::string::npos;
}

ChunkDecoder::Event ChunkDecoder::readSizeLine(const char* data, std::size_t size)
{
    const std::size_t end = lineEnd(data, size);
    if (end == std::string::npos)
        return lineWithoutEnd(size, "Chunk size line");

    // Hexadecimal digits, then an optional extension, then the line end.
    uint64_t chunkSize = 0;
    std::size_t pos = static_cast<std::size_t>(_pos);
    const std::size_t digitsStart = pos;
    while (pos < end && Util::hexDigitValue(data[pos]) >= 0)
    {
        if (chunkSize > (UINT64_MAX >> 4))
            return fail(Event::TooLarge, "Chunk size overflows");
        chunkSize = (chunkSize << 4) | static_cast<uint64_t>(Util::hexDigitValue(data[pos]));
        ++pos;
    }
    // The line holds its "\n", so pos is still inside it.
    const char after = data[pos];
    if (pos == digitsStart
        || (after != ';' && after != '\r' && after != '\n' && after != ' ' && after != '\t'))
        return fail(Event::Malformed, "Invalid chunk size line at offset " + std::to_string(_pos));

    _pos = end;
    if (chunkSize == 0)
    {
        _stage = Stage::Trailer;
        return Event::Incomplete;
    }
    if (chunkSize > _maxDataSize || _dataSize > _maxDataSize - chunkSize)
        return fail(Event::TooLarge,
                    "Chunked body exceeds " + std::to_string(_maxDataSize) + " bytes");
    _chunkSize = chunkSize;
    _stage = Stage::ChunkData;
    return Event::Incomplete;
}

ChunkDecoder::Event ChunkDecoder::readChunkData(const char* data, std::size_t size, Span& chunk)
{
    const uint64_t available = size - _pos;
    // Written so that a size near the largest number cannot wrap the sum.
    if (available < 2 || available - 2 < _chunkSize)
        return fail(Event::Incomplete,
                    "Not enough content yet in chunk " + std::to_string(_chunks)
                        + " starting at offset " + std::to_string(_pos)
                        + " chunk len: " + std::to_string(_chunkSize)
                        + ", available: " + std::to_string(available));

    const std::size_t after = static_cast<std::size_t>(_pos + _chunkSize);
    if (data[after] != '\r' || data[after + 1] != '\n')
        return fail(Event::Malformed, "Missing \\r\\n at end of chunk " + std::to_string(_chunks)
                                          + " of length " + std::to_string(_chunkSize));

    chunk = Span(_pos, _chunkSize);
    _pos = after + 2;
    _dataSize += _chunkSize;
    ++_chunks;
    _stage = Stage::SizeLine;
    return Event::Data;
}

ChunkDecoder::Event ChunkDecoder::readTrailer(const char* data, std::size_t size)
{
    for (;;)
    {
        const std::size_t end = lineEnd(data, size);
        if (end == std::string::npos)
            return lineWithoutEnd(size, "Trailer line");
        const uint64_t length = end - _pos;
        const bool blank = length == 1 || (length == 2 && data[_pos] == '\r');
        _pos = end;
        _trailerSize += length;
        // An empty line (CRLF or a bare LF) ends the trailer.
        if (blank)
        {
            _stage = Stage::Done;
            _end = end;
            return Event::Complete;
        }
    }
}
} // namespace HttpParser
