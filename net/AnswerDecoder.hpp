// An HTTP answer to our own request decoded as it arrives, and the verdict on whether it came
// whole: its chunked framing ended, exactly Content-Length bytes came, or, with neither, the
// connection ended in order. Pure: bytes in, body bytes and a state out; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Poco/Net/HTTPResponse.h>

namespace HttpParser
{
// Thread: whoever reads the answer; not thread-safe.
class AnswerDecoder
{
public:
    enum class State
    {
        /// The head is not complete yet.
        Head,
        /// The head is read; more body bytes are needed.
        Body,
        /// The whole answer is there.
        Complete,
        /// A head or framing no reader can trust: a bad chunk size, a chunk without its CRLF,
        /// an unreadable Content-Length or Transfer-Encoding, bytes past the answer's end.
        Malformed,
        /// The head or the body is over its bound.
        TooLarge,
        /// The connection ended before the answer did.
        Cut
    };

    /// Longest head, interim answers included.
    static constexpr std::size_t MaxHeadSize = 64 * 1024;
    /// Longest chunk-size or trailer line.
    static constexpr std::size_t MaxLineSize = 4096;

    /// The body may hold maxBodySize bytes.
    explicit AnswerDecoder(std::uint64_t maxBodySize);

    /// Takes the next bytes of the connection and appends the body bytes among them to body.
    State feed(const char* data, std::size_t size, std::string& body);
    /// The connection ended: orderly (the peer closed it) or not (a reset, a read error).
    State end(bool orderly);

    State state() const { return _state; }
    /// True once the final head (not an interim 1xx one) is read.
    bool headRead() const { return _state != State::Head && _status > 0; }
    const Poco::Net::HTTPResponse& head() const { return _head; }
    /// The status of the final head; 0 before it.
    int status() const { return _status; }
    std::uint64_t bodySize() const { return _bodySize; }
    /// Why the answer is not complete, for the log.
    const std::string& reason() const { return _reason; }

private:
    enum class Framing
    {
        Length,
        Chunked,
        UntilClose
    };
    enum class ChunkStage
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer
    };

    State fail(State state, std::string reason);
    std::size_t feedHead(const char* data, std::size_t size);
    State startBody();
    std::size_t feedBody(const char* data, std::size_t size, std::string& body);
    std::size_t feedChunked(const char* data, std::size_t size, std::string& body);
    /// Takes bytes of a line into _line; true once its "\n" is there.
    bool takeLine(const char* data, std::size_t size, std::size_t& used);
    void chunkSizeLine();
    void trailerLine();
    std::size_t takeData(const char* data, std::size_t size, std::uint64_t limit,
                         std::string& body);

    std::uint64_t _maxBodySize;
    State _state = State::Head;
    std::string _headBytes;
    Poco::Net::HTTPResponse _head;
    int _status = 0;
    Framing _framing = Framing::UntilClose;
    /// Body bytes still to come: of the Content-Length, or of the current chunk.
    std::uint64_t _remaining = 0;
    ChunkStage _chunkStage = ChunkStage::SizeLine;
    std::string _line;
    std::uint64_t _bodySize = 0;
    std::string _reason;
};
} // namespace HttpParser
