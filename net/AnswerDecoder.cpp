#include "AnswerDecoder.hpp"

#include <algorithm>
#include <cstring>

#include <Poco/Exception.h>
#include <Poco/String.h>

#include "HexUtil.hpp"
#include "HttpParser.hpp"
#include "OutsideText.hpp"

namespace HttpParser
{
AnswerDecoder::AnswerDecoder(std::uint64_t maxBodySize)
    : _maxBodySize(maxBodySize)
{
}

AnswerDecoder::State AnswerDecoder::fail(State state, std::string reason)
{
    _state = state;
    _reason = std::move(reason);
    return state;
}

AnswerDecoder::State AnswerDecoder::feed(const char* data, std::size_t size, std::string& body)
{
    std::size_t pos = 0;
    while (pos < size)
    {
        switch (_state)
        {
            case State::Head:
                pos += feedHead(data + pos, size - pos);
                break;
            case State::Body:
                pos += feedBody(data + pos, size - pos, body);
                break;
            case State::Complete:
                // We never pipeline: more bytes mean the framing said less than the host sent.
                return fail(State::Malformed, "bytes past the end of the answer");
            default:
                return _state;
        }
    }
    return _state;
}

AnswerDecoder::State AnswerDecoder::end(bool orderly)
{
    if (_state == State::Head)
        return fail(State::Cut, _headBytes.empty() ? "no answer" : "the answer's head is cut");
    if (_state != State::Body)
        return _state;
    if (_framing == Framing::UntilClose && orderly)
    {
        _state = State::Complete;
        return _state;
    }
    if (_framing == Framing::Length)
        return fail(State::Cut, "the body is cut after " + std::to_string(_bodySize) + " of "
                                    + std::to_string(_bodySize + _remaining) + " bytes");
    if (_framing == Framing::Chunked)
        return fail(State::Cut, "the chunked body is cut before its last chunk");
    return fail(State::Cut, "the connection was broken off");
}

std::size_t AnswerDecoder::feedHead(const char* data, std::size_t size)
{
    const std::size_t before = _headBytes.size();
    const std::size_t take = std::min(size, MaxHeadSize - before);
    _headBytes.append(data, take);
    const std::size_t end = findHeaderEnd(_headBytes.data(), _headBytes.size(), before);
    if (end == std::string::npos)
    {
        if (_headBytes.size() >= MaxHeadSize)
            fail(State::TooLarge, "the head is over " + std::to_string(MaxHeadSize) + " bytes");
        return take;
    }

    const std::size_t used = end - before;
    _head.clear();
    bool read = false;
    try
    {
        read = readHead(_headBytes.data(), end, _head);
    }
    catch (const Poco::Exception& exc)
    {
        fail(State::Malformed, "unreadable head: " + Util::outsideTextForLog(exc.what()));
        return used;
    }
    const int status = statusCode(_headBytes.data(), end);
    _headBytes.clear();
    if (!read || status < 100)
    {
        fail(State::Malformed, "unreadable head");
        return used;
    }
    // An interim answer: the final head follows.
    if (status < 200 && status != 101)
        return used;
    _status = status;
    startBody();
    return used;
}

AnswerDecoder::State AnswerDecoder::startBody()
{
    _state = State::Body;
    if (_status == 204 || _status == 304)
    {
        _state = State::Complete;
        return _state;
    }

    const std::string lengthName = "Content-Length";
    if (_head.has("Transfer-Encoding"))
    {
        if (Poco::icompare(Poco::trim(_head.get("Transfer-Encoding")), "chunked") != 0)
            return fail(State::Malformed, "a Transfer-Encoding other than chunked");
        if (_head.has(lengthName))
            return fail(State::Malformed, "both Transfer-Encoding and Content-Length");
        _framing = Framing::Chunked;
        return _state;
    }
    if (!_head.has(lengthName))
    {
        _framing = Framing::UntilClose;
        return _state;
    }

    // Every Content-Length field must say the same digits.
    std::string digits;
    for (auto it = _head.find(lengthName);
         it != _head.end() && Poco::icompare(it->first, lengthName) == 0; ++it)
    {
        const std::string value = Poco::trim(it->second);
        if (!digits.empty() && value != digits)
            return fail(State::Malformed, "Content-Length fields differ");
        digits = value;
    }
    if (digits.empty() || digits.size() > 18
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(State::Malformed, "an invalid Content-Length");
    _remaining = std::stoull(digits);
    if (_remaining > _maxBodySize)
        return fail(State::TooLarge, "Content-Length " + digits + " is over "
                                         + std::to_string(_maxBodySize) + " bytes");
    _framing = Framing::Length;
    if (_remaining == 0)
        _state = State::Complete;
    return _state;
}

std::size_t AnswerDecoder::takeData(const char* data, std::size_t size, std::uint64_t limit,
                                    std::string& body)
{
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
    body.append(data, take);
    _bodySize += take;
    return take;
}

std::size_t AnswerDecoder::feedBody(const char* data, std::size_t size, std::string& body)
{
    if (_framing == Framing::Chunked)
        return feedChunked(data, size, body);
    if (_framing == Framing::Length)
    {
        const std::size_t used = takeData(data, size, _remaining, body);
        _remaining -= used;
        if (_remaining == 0)
            _state = State::Complete;
        return used;
    }
    if (size > _maxBodySize - _bodySize)
    {
        fail(State::TooLarge, "the body is over " + std::to_string(_maxBodySize) + " bytes");
        return size;
    }
    return takeData(data, size, size, body);
}

bool AnswerDecoder::takeLine(const char* data, std::size_t size, std::size_t& used)
{
    const char* from = data + used;
    const void* nl = std::memchr(from, '\n', size - used);
    const std::size_t length
        = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1 : size - used;
    if (_line.size() + length > MaxLineSize)
    {
        fail(State::Malformed, "a chunk line over " + std::to_string(MaxLineSize) + " bytes");
        used = size;
        return false;
    }
    _line.append(from, length);
    used += length;
    return nl != nullptr;
}

void AnswerDecoder::chunkSizeLine()
{
    std::uint64_t chunkSize = 0;
    std::size_t pos = 0;
    while (pos < _line.size() && Util::hexDigitValue(_line[pos]) >= 0)
    {
        if (chunkSize > (UINT64_MAX >> 4))
        {
            fail(State::Malformed, "a chunk size that overflows");
            return;
        }
        chunkSize = (chunkSize << 4) | static_cast<std::uint64_t>(Util::hexDigitValue(_line[pos]));
        ++pos;
    }
    const char after = _line[pos];
    if (pos == 0 || (after != ';' && after != '\r' && after != '\n' && after != ' ' && after != '\t'))
    {
        fail(State::Malformed, "an invalid chunk size line");
        return;
    }
    _line.clear();
    if (chunkSize == 0)
    {
        _chunkStage = ChunkStage::Trailer;
        return;
    }
    if (chunkSize > _maxBodySize - _bodySize)
    {
        fail(State::TooLarge, "the chunked body is over " + std::to_string(_maxBodySize) + " bytes");
        return;
    }
    _remaining = chunkSize;
    _chunkStage = ChunkStage::Data;
}

void AnswerDecoder::trailerLine()
{
    const bool blank = _line == "\r\n" || _line == "\n";
    _line.clear();
    if (blank)
        _state = State::Complete;
}

std::size_t AnswerDecoder::feedChunked(const char* data, std::size_t size, std::string& body)
{
    std::size_t used = 0;
    while (used < size && _state == State::Body)
    {
        switch (_chunkStage)
        {
            case ChunkStage::SizeLine:
                if (takeLine(data, size, used))
                    chunkSizeLine();
                break;
            case ChunkStage::Data:
            {
                const std::size_t taken = takeData(data + used, size - used, _remaining, body);
                used += taken;
                _remaining -= taken;
                if (_remaining == 0)
                    _chunkStage = ChunkStage::DataEnd;
                break;
            }
            case ChunkStage::DataEnd:
                if (takeLine(data, size, used))
                {
                    if (_line != "\r\n")
                        fail(State::Malformed, "chunk data not followed by CRLF");
                    _line.clear();
                    _chunkStage = ChunkStage::SizeLine;
                }
                break;
            case ChunkStage::Trailer:
                if (takeLine(data, size, used))
                    trailerLine();
                break;
        }
    }
    return used;
}
} // namespace HttpParser
