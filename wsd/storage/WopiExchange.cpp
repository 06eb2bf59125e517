/*
 * Runs one request and its answer over the session's socket, turning each deadline into the
 * time-out of the next socket call. The head goes out through the library's stream; after that,
 * body and answer bytes are moved on the socket directly and the answer is parsed by the decoder.
 * Sending sets the answer deadline, so it comes before receiveHead, which in turn comes before the
 * body is read, either whole or block by block. Body bytes that arrive with the head wait in
 * _pending for whichever reader follows.
 */
#include "WopiExchange.hpp"

#include <algorithm>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

namespace
{
using State = HttpParser::AnswerDecoder::State;

constexpr std::size_t ReadSize = 65536;
/// Small enough that a send blocked near a bound cannot carry far past it.
constexpr std::size_t SendSize = 4096;
} // namespace

namespace Wopi
{
Exchange::Exchange(Poco::Net::HTTPClientSession& session, std::chrono::milliseconds timeout,
                   std::uint64_t maxBody)
    : _session(session)
    , _timeout(timeout)
    , _decoder(maxBody)
{
}

// Gives the time left, capped by _timeout and at least 1 ms. With a 30 s time-out, 40 s left gives
// 30 s and 12 s left gives 12 s; 0.2 ms left gives 1 ms, a slight overrun. A deadline already
// reached throws.
Poco::Timespan Exchange::waitUntil(Clock::time_point deadline, const char* what) const
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        throw Poco::TimeoutException(std::string("the storage host's ") + what
                                     + " took too long");
    // A zero time-out would wait for ever.
    const auto wait = std::max<std::chrono::microseconds>(
        std::chrono::microseconds(1000),
        std::min<std::chrono::microseconds>(left, _timeout));
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(wait.count()));
}

void Exchange::sendHead(Poco::Net::HTTPRequest& request)
{
    // The library keeps the head in its stream until flushed.
    std::ostream& out = _session.sendRequest(request);
    // The body is written to the socket past this stream, so a head still buffered here would
    // reach the host after it or not at all.
    out.flush();
    if (!out)
        throw Poco::Net::NetException("cannot send the request to the storage host");
}

void Exchange::send(Poco::Net::HTTPRequest& request)
{
    sendHead(request);
    _answerDeadline = Clock::now() + _timeout;
}

void Exchange::sendBlock(const char* data, std::size_t size, Clock::time_point deadline)
{
    Poco::Net::StreamSocket& socket = _session.socket();
    while (size > 0)
    {
        const std::size_t piece = std::min(size, SendSize);
        // Worked out anew for each piece, so a host that takes a few bytes at a time cannot
        // stretch the block past its deadline.
        socket.setSendTimeout(waitUntil(deadline, "reading of the request body"));
        const int sent = socket.sendBytes(data, static_cast<int>(piece));
        if (sent <= 0)
            throw Poco::Net::NetException("the storage host took no more of the request body");
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Sends in blocks of BodyRate bytes, each with a fresh deadline: 150000 bytes go as 65536, 65536
// and 18928. A stream that runs short gives false after part of the body may have gone out and
// with no answer deadline set, so an answer can be read only after true.
bool Exchange::send(Poco::Net::HTTPRequest& request, std::istream& body, std::uint64_t size)
{
    sendHead(request);
    std::vector<char> block(BodyRate);
    std::uint64_t sent = 0;
    while (sent < size)
    {
        // Each BodyRate bytes within one time-out.
        const Clock::time_point deadline = Clock::now() + _timeout;
        const std::uint64_t want = std::min<std::uint64_t>(size - sent, block.size());
        body.read(block.data(), static_cast<std::streamsize>(want));
        const std::streamsize got = body.gcount();
        if (got <= 0)
            return false;
        sendBlock(block.data(), static_cast<std::size_t>(got), deadline);
        sent += static_cast<std::uint64_t>(got);
    }
    _answerDeadline = Clock::now() + _timeout;
    return true;
}

void Exchange::readSome(Clock::time_point deadline, std::string& body)
{
    Poco::Net::StreamSocket& socket = _session.socket();
    socket.setReceiveTimeout(waitUntil(deadline, "answer"));
    char buffer[ReadSize];
    const int got = socket.receiveBytes(buffer, sizeof(buffer));
    // A closed connection is passed to the decoder, not failed here, because an HTTP body sent
    // without a length ends at the close.
    const State state = got > 0 ? _decoder.feed(buffer, static_cast<std::size_t>(got), body)
                                : _decoder.end(true);
    if (state == State::Malformed || state == State::TooLarge || state == State::Cut)
        throw Poco::Net::MessageException("storage answer refused: " + _decoder.reason());
}

const Poco::Net::HTTPResponse& Exchange::receiveHead()
{
    while (!_decoder.headRead())
        readSome(_answerDeadline, _pending);
    return _decoder.head();
}

// Shares the deadline of the head, so a slow head leaves less time for the body.
std::string Exchange::receiveBody()
{
    std::string body = std::move(_pending);
    // A moved-from string has no specified content, so it is emptied explicitly.
    _pending.clear();
    while (_decoder.state() == State::Body)
    {
        readSome(_answerDeadline, body);
        // Needed beside the decoder's own bound, which may have been set higher when the exchange
        // was built.
        if (body.size() > MaxAnswerBody)
            throw Poco::Net::MessageException("storage answer refused: the body is over "
                                              + std::to_string(MaxAnswerBody) + " bytes");
    }
    return body;
}

bool Exchange::nextBodyBlock(std::string& block, Clock::time_point deadline)
{
    block.clear();
    if (!_pending.empty())
    {
        // block was just cleared, so the swap also empties _pending and these bytes are handed out
        // once.
        block.swap(_pending);
        return true;
    }
    while (_decoder.state() == State::Body)
    {
        // A read can bring framing, such as a chunk's size line, and no body bytes; reading goes
        // on then, as an empty block would look like the end.
        readSome(deadline, block);
        if (!block.empty())
            return true;
    }
    return false;
}
} // namespace Wopi
