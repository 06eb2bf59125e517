// One request to a storage host and its answer, bounded in time and in size: the answer's head,
// and any body read into memory, come within the time-out of the request's last byte, a
// download by its own deadline, and a request body moves at least BodyRate bytes in each
// time-out. An answer counts only when it came whole (HttpParser::AnswerDecoder).
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "AnswerDecoder.hpp"

namespace Wopi
{
/// Longest answer body held in memory: CheckFileInfo, Lock, upload and failure answers.
constexpr std::uint64_t MaxAnswerBody = 16 * 1024 * 1024;
/// Request body bytes that must move within each time-out.
constexpr std::uint64_t BodyRate = 64 * 1024;

/// Past a bound the exchange throws Poco::TimeoutException, as a host that never answers
/// does; an answer cut short, malformed or over its bound throws Poco::Net::MessageException.
// Thread: the caller's; blocks for the exchange.
class Exchange
{
public:
    using Clock = std::chrono::steady_clock;

    /// timeout: the session's connect, send and receive time-out; maxBody: the answer body's
    /// bound.
    Exchange(Poco::Net::HTTPClientSession& session, std::chrono::milliseconds timeout,
             std::uint64_t maxBody = MaxAnswerBody);

    /// Sends the request's head.
    void send(Poco::Net::HTTPRequest& request);
    /// Sends the head and size bytes of body; false when the stream held fewer.
    bool send(Poco::Net::HTTPRequest& request, std::istream& body, std::uint64_t size);

    /// Reads the head of the final answer.
    const Poco::Net::HTTPResponse& receiveHead();
    /// The status of the head read (also one outside the library's list).
    int status() const { return _decoder.status(); }
    /// The whole body, at most MaxAnswerBody bytes.
    std::string receiveBody();
    /// Replaces block with the next body bytes; false, with block empty, once the body is
    /// whole. Reads until the deadline.
    bool nextBodyBlock(std::string& block, Clock::time_point deadline);

private:
    void sendHead(Poco::Net::HTTPRequest& request);
    /// One read into the decoder, whose body bytes go to body.
    void readSome(Clock::time_point deadline, std::string& body);
    void sendBlock(const char* data, std::size_t size, Clock::time_point deadline);
    Poco::Timespan waitUntil(Clock::time_point deadline, const char* what) const;

    Poco::Net::HTTPClientSession& _session;
    const std::chrono::milliseconds _timeout;
    HttpParser::AnswerDecoder _decoder;
    /// Body bytes that came with the head.
    std::string _pending;
    Clock::time_point _answerDeadline;
};
} // namespace Wopi
