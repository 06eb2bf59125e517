/*
 * Moves bytes between a descriptor and two buffers and finds HTTP requests in the input. In a poll
 * turn handlePoll reads into _inBuffer, lets the protocol handler consume it, writes _outBuffer,
 * and closes once a requested shutdown has nothing left to send. Handlers call readRequest or
 * parseHeader, which keep their place in a RequestProgress, so a request arriving in pieces is not
 * parsed from the start again. That record is tied to the stream position of the buffer's front,
 * so bytes removed from the middle have to be counted in _inputDropped. The methods that change
 * the buffers expect to run on the socket's own thread.
 */
#include "StreamSocket.hpp"

#include "Anonymizer.hpp"
#include "HexUtil.hpp"
#include "TimeUtil.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <typeinfo>
#include <unistd.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include "BuildStamp.hpp"
#include "ChunkDecoder.hpp"
#include "HttpParser.hpp"
#include "Log.hpp"
#include "SocketDisposition.hpp"
#include "SecretMask.hpp"
#include "SocketPoll.hpp"

// Bounds the request head, blank line included: a head of 65536 bytes passes, one of 65537 is
// answered with 431.
uint64_t StreamSocket::MaxHttpHeaderSize = 64 * 1024;
uint64_t StreamSocket::MaxHttpBodySize = uint64_t(512) * 1024 * 1024;
uint64_t StreamSocket::MaxPendingOutput = 4 * 1024 * 1024;
int StreamSocket::ReadBufferSize = 256 * 1024;
int StreamSocket::MaxWriteSize = 256 * 1024;

/// Where the request at the front of the input buffer stands; offsets from the buffer's front.
struct StreamSocket::RequestProgress
{
    /// Stream offset of the buffer's front when the request began.
    uint64_t front = 0;
    // How much was searched for the blank line without success, so that a head arriving in small
    // pieces is not scanned from its start each time.
    std::size_t headSearched = 0;
    /// Past the head's blank line, 0 while the head is incomplete.
    uint64_t headerSize = 0;
    /// The parsed head, kept while the body arrives.
    std::optional<Poco::Net::HTTPRequest> head;
    bool chunked = false;
    uint64_t contentLength = 0;
    bool expectContinue = false;
    // readHead fills in the default, and the caller may change it until the body is first looked
    // at.
    uint64_t bodyLimit = 0;
    bool bodyJudged = false;
    std::optional<HttpParser::ChunkDecoder> chunks;
    /// Chunked: where the data flattened so far ends.
    uint64_t dataEnd = 0;
    bool complete = false;
    /// Complete: the request's size as received, or as compacted.
    uint64_t messageSize = 0;
    // Set once the remaining framing is gone from the buffer, so that asking for the request again
    // reports no spans to compact.
    bool compacted = false;
};

namespace
{
// Sized for one descriptor, but padding can leave room for another: on 64-bit Linux one int needs
// 20 bytes and the space is 24, enough for two. That is why readData handles more than one.
constexpr std::size_t ControlBufferSize = CMSG_SPACE(sizeof(int));

/// Header fields whose values are credentials: never logged.
bool isSecretField(const std::string& name)
{
    return Poco::icompare(name, "Authorization") == 0 ||
           Poco::icompare(name, "Proxy-Authorization") == 0 || Poco::icompare(name, "Cookie") == 0;
}

} // namespace

StreamSocket::StreamSocket(int fd, bool /*isClient*/,
                           std::shared_ptr<ProtocolHandlerInterface> socketHandler,
                           ReadType readType)
    : Socket(fd)
    , _socketHandler(std::move(socketHandler))
    , _bytesSent(0)
    , _bytesRecvd(0)
    , _wsState(0)
    , _closed(false)
    , _sentHTTPContinue(false)
    , _shutdownSignalled(false)
    , _incomingFD(-1)
    , _readType(readType)
    , _lastWriteError(0)
    , _inputProcessingEnabled(true)
    , _inputDropped(0)
    , _inputLimit(NoLimit)
    , _outputLimit(NoLimit)
    , _inputHeld(false)
{
    LOG_DBG("StreamSocket ctor #" << fd);
    if (!_socketHandler)
        throw std::runtime_error("StreamSocket expects a valid SocketHandler instance.");
}

StreamSocket::~StreamSocket()
{
    LOG_DBG("StreamSocket dtor #" << getFD() << " with pending write: " << _outBuffer.size()
                                  << ", read: " << _inBuffer.size());
    // A socket dropped before handlePoll saw it close still owes its handler the disconnect;
    // _closed says that the handler was told already.
    if (!_closed)
    {
        assertCorrectThread();
        if (_socketHandler)
            _socketHandler->onDisconnect();
    }
    _socketHandler.reset();

    if (_incomingFD >= 0)
        ::close(_incomingFD);

    if (!_shutdownSignalled)
    {
        _shutdownSignalled = true;
        Socket::shutdown();
    }
}

// Passes ownership to the caller and forgets the descriptor, so a second call gives -1 and the
// destructor leaves it alone.
int StreamSocket::takeIncomingFD()
{
    const int fd = _incomingFD;
    _incomingFD = -1;
    return fd;
}

void StreamSocket::setHandler(std::shared_ptr<ProtocolHandlerInterface> handler)
{
    assertCorrectThread();
    if (handler)
        _socketHandler = std::move(handler);
}

const std::string& StreamSocket::userAgent()
{
    static const std::string agent = std::string("ZORVWSD HTTP Agent ") + SORVANE_VERSION;
    return agent;
}

// The data is copied into the output buffer, so the caller may reuse its memory on return. Without
// flush it waits for a later write; with flush, what the kernel does not take stays queued.
void StreamSocket::send(const char* data, int64_t len, bool flush)
{
    assertCorrectThread();
    if (!data || len <= 0)
        return;
    _outBuffer.insert(_outBuffer.end(), data, data + len);
    if (flush)
        writeOutgoingData();
}

// Sends two pieces as one stream without first joining them in the buffer. The shortcut holds only
// when nothing is queued, since direct bytes would overtake it, and when the socket is exactly
// this class, since a TLS session must see the bytes. Whatever the kernel does not take ends up in
// _outBuffer.
void StreamSocket::sendHeadAndBody(const char* head, std::size_t headLen, const char* body,
                                   std::size_t bodyLen)
{
    assertCorrectThread();
    if (!_outBuffer.empty() || !plainTransport())
    {
        _outBuffer.insert(_outBuffer.end(), head, head + headLen);
        _outBuffer.insert(_outBuffer.end(), body, body + bodyLen);
        writeOutgoingData();
        return;
    }

    _lastWriteError = 0;
    const std::size_t total = headLen + bodyLen;
    const std::size_t turn = writeTurnSize();
    std::size_t written = 0;
    while (written < total)
    {
        struct iovec vector[2];
        int count = 0;
        // One count runs over both pieces. With a head of 10 bytes, a body of 100 and 4 bytes
        // written, the vectors cover head bytes 4 to 9 and the body from 0; with 30 written, the
        // head is skipped and the body goes on at 20.
        std::size_t budget = std::min(total - written, turn);
        if (written < headLen)
        {
            const std::size_t part = std::min(headLen - written, budget);
            vector[count].iov_base = const_cast<char*>(head + written);
            vector[count++].iov_len = part;
            budget -= part;
        }
        if (budget > 0)
        {
            const std::size_t bodyAt = written > headLen ? written - headLen : 0;
            vector[count].iov_base = const_cast<char*>(body + bodyAt);
            vector[count++].iov_len = budget;
        }
        struct msghdr msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.msg_iov = vector;
        msg.msg_iovlen = count;
        // A peer gone away must not kill the process with SIGPIPE.
        const ssize_t len = ::sendmsg(getFD(), &msg, MSG_NOSIGNAL);
        const int err = errno;
        LOG_TRC('#' << getFD() << ": Wrote " << len << " bytes of " << total - written
                    << " bytes of a frame.");
        if (!countWrite(len, err, written))
            break;
    }
    // The unsent tail keeps its order, the rest of the head before the rest of the body. If 30 of
    // 110 bytes went out and the head has 10, only the last 80 body bytes are queued.
    if (written < headLen)
        _outBuffer.insert(_outBuffer.end(), head + written, head + headLen);
    const std::size_t bodyWritten = written > headLen ? written - headLen : 0;
    _outBuffer.insert(_outBuffer.end(), body + bodyWritten, body + bodyLen);
}

void StreamSocket::send(Poco::Net::HTTPResponse& response, bool flush)
{
    response.set("User-Agent", userAgent());
    response.set("Date", Util::getHttpTimeNow());
    std::ostringstream oss;
    response.write(oss);
    send(oss.str(), flush);
}

void StreamSocket::shutdown()
{
    assertCorrectThread();
    // Only a flag: queued output is still sent, and handlePoll closes when the buffer is empty.
    _shutdownSignalled = true;
    LOG_TRC('#' << getFD() << ": Async shutdown requested.");
}

int StreamSocket::getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS)
{
    assertCorrectThread();
    int events = holdInput(_socketHandler->getPollEvents(now, timeoutMaxMicroS), timeoutMaxMicroS);
    // A shutdown with nothing queued asks for POLLOUT too, since that event brings handlePoll to
    // the closing step.
    if (!_outBuffer.empty() || _shutdownSignalled)
        events |= POLLOUT;
    return events;
}

int StreamSocket::holdInput(int events, int64_t& timeoutMaxMicroS) const
{
    // Without POLLIN the unread data cannot wake the poll over and over while input is held.
    if (inputHeld())
        return events & ~POLLIN;
    // Input held back last turn goes on at once: what waits in the buffer, or in a TLS
    // session, brings no new poll event.
    if (_inputHeld)
        timeoutMaxMicroS = 0;
    return events;
}

// One turn of the socket: check timeouts, read, hand input to the handler, write, close. The
// handler may move the socket, replace itself or ask for shutdown in between, so the members are
// looked at anew after its calls. An exception from handleIncomingMessage is logged and the turn
// goes on, whereas one from reading or writing leaves this method.
void StreamSocket::handlePoll(SocketDisposition& disposition, TimePoint now, int events)
{
    assertCorrectThread();
    _socketHandler->checkTimeout(now);

    bool closed = false;
    // A plain socket reads only when the kernel has something for it (or input was held
    // back): POLLOUT alone, or input already buffered, would only get EAGAIN. TLS may need a
    // read to go on writing, or hold a record the poll does not see.
    if (events & ~POLLOUT)
        closed = !readIncomingData() || (events & (POLLERR | POLLHUP | POLLNVAL));
    else if (events == 0 && _inBuffer.empty() && !_inputHeld)
        return;
    else if (_inputHeld || !plainTransport())
        closed = !readIncomingData();

    LOG_TRC('#' << getFD() << ": Incoming data buffer " << _inBuffer.size()
                << " bytes, closeSocket? " << closed);

    std::size_t previousSize = 0;
    // Goes on while the handler takes input. Three buffered requests of 200 bytes give the sizes
    // 600, 400 and 200 and so three rounds. A handler that leaves the size unchanged is waiting
    // for more data, and another call would only repeat that.
    while (!_inBuffer.empty() && _inBuffer.size() != previousSize && processInputEnabled())
    {
        if (isOutputCongested())
        {
            // Output that the peer does not take stops the input that would make more of it.
            _inputHeld = true;
            break;
        }
        previousSize = _inBuffer.size();
        // The handler may replace itself: keep it alive for the call.
        std::shared_ptr<ProtocolHandlerInterface> handler = _socketHandler;
        try
        {
            handler->handleIncomingMessage(disposition);
            // The socket is going elsewhere, so nothing of it may be written or closed here any
            // more.
            if (disposition.isMove())
                return;
        }
        catch (const std::exception& exc)
        {
            LOG_ERR('#' << getFD() << ": Error during handleIncomingMessage: " << exc.what());
        }
        catch (...)
        {
            LOG_ERR('#' << getFD() << ": Error during handleIncomingMessage.");
        }
    }

    if (events & POLLOUT)
    {
        for (;;)
        {
            fillWriteTurn();
            if (_outBuffer.empty())
            {
                if (_shutdownSignalled)
                {
                    closeConnection();
                    closed = true;
                }
                break;
            }

            writeOutgoingData();
            // After EPIPE no further write can succeed, so the socket closes with its output
            // unsent. Other write errors do not close it at this point.
            if (!closed && _lastWriteError == EPIPE)
                closed = true;
            // Left over: the kernel took no more (or failed); the rest waits for POLLOUT.
            if (!_outBuffer.empty())
                break;
        }
    }
    else if (_shutdownSignalled && _outBuffer.empty())
    {
        closeConnection();
        closed = true;
    }

    if (closed)
    {
        LOG_TRC('#' << getFD() << ": Closed. Firing onDisconnect.");
        // The destructor checks this flag, so the handler does not get onDisconnect a second time.
        _closed = true;
        _socketHandler->onDisconnect();
    }

    if (_closed)
        disposition.setClosed();
}

// Asks the handler for output until one write's worth is queued. A round that adds nothing ends
// the loop, or an idle handler would keep it spinning.
void StreamSocket::fillWriteTurn()
{
    const std::size_t turn = writeTurnSize();
    while (_outBuffer.size() < turn)
    {
        const std::size_t before = _outBuffer.size();
        _socketHandler->performWrites();
        if (_outBuffer.size() <= before)
            break;
    }
}

// Tells the write loops whether to go on: yes after progress or EINTR, no otherwise. EAGAIN is the
// ordinary case of a full kernel buffer and is not logged. The count grows only by what was taken,
// so the caller can cut its buffer exactly there.
bool StreamSocket::countWrite(ssize_t len, int err, std::size_t& written)
{
    if (len > 0)
    {
        _bytesSent += len;
        written += static_cast<std::size_t>(len);
        return true;
    }
    _lastWriteError = err;
    if (err != EAGAIN)
        LOG_SYS_ERRNO(err, '#' << getFD() << ": Socket write returned " << len);
    return len < 0 && err == EINTR;
}

bool StreamSocket::plainTransport() const
{
    // Subclasses have a transport of their own (TLS) or watch readData and writeData.
    return typeid(*this) == typeid(StreamSocket);
}

std::size_t StreamSocket::writeTurnSize() const
{
    return static_cast<std::size_t>(std::max(std::max(getSendBufferSize(), MaxWriteSize), 1));
}

// False only when the last read gave 0, the end of the stream. An error or an empty socket gives
// -1 and so true; a broken connection is then left to the poll events.
bool StreamSocket::readIncomingData()
{
    assertCorrectThread();
    // One buffer a thread: too large for the stack, and a fresh one a read would be zeroed.
    thread_local std::vector<char> buf;
    const int size = std::max(ReadBufferSize, 1);
    if (buf.size() != static_cast<std::size_t>(size))
        buf.resize(size);
    // Nothing read is no end of stream.
    int len = -1;
    while (!inputHeld())
    {
        len = readData(buf.data(), size);
        if (len < 0 && errno == EINTR)
            continue;
        if (len <= 0)
            break;
        _bytesRecvd += len;
        _inBuffer.insert(_inBuffer.end(), buf.data(), buf.data() + len);
        // On a plain socket a short read means the kernel has no more for now. With 600 KiB
        // waiting and a 256 KiB buffer, reads of 256, 256 and 88 KiB end the loop without one more
        // call that would only return EAGAIN.
        if (len != size)
            break;
    }
    _inputHeld = inputHeld();
    return len != 0;
}

void StreamSocket::writeOutgoingData()
{
    assertCorrectThread();
    _lastWriteError = 0;
    // What is written is taken off the front once, not after every write.
    std::size_t written = 0;
    try
    {
        while (written < _outBuffer.size())
        {
            const std::size_t buffered = _outBuffer.size() - written;
            const int size = static_cast<int>(std::min(buffered, writeTurnSize()));
            const int len = writeData(_outBuffer.data() + written, size);
            const int err = errno;
            LOG_TRC('#' << getFD() << ": Wrote outgoing data " << len << " bytes of " << buffered
                        << " bytes buffered.");
            if (!countWrite(len, err, written))
                break;
        }
    }
    catch (...)
    {
        // writeData can throw, as the TLS one does. Bytes already written must still leave the
        // buffer, or a later write would send them twice.
        _outBuffer.erase(_outBuffer.begin(), _outBuffer.begin() + written);
        throw;
    }
    _outBuffer.erase(_outBuffer.begin(), _outBuffer.begin() + written);
}

int StreamSocket::readData(char* buf, int len)
{
    assertCorrectThread();
    if (_readType == ReadType::ReadPlain)
        return ::read(getFD(), buf, len);

    struct iovec vector;
    vector.iov_base = buf;
    vector.iov_len = len;

    alignas(struct cmsghdr) char control[ControlBufferSize];
    struct msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &vector;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);

    const int count = ::recvmsg(getFD(), &msg, 0);
    if (count > 0)
    {
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        if (cmsg && cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
            cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
        {
            std::memcpy(&_incomingFD, CMSG_DATA(cmsg), sizeof(int));
            // From here on a plain read will do, and _incomingFD cannot be overwritten while it
            // holds an open descriptor.
            _readType = ReadType::ReadPlain;
        }
        else if (cmsg && cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS)
        {
            // More than the one we take: every descriptor received is ours now, so close them.
            const std::size_t fds = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < fds; ++i)
            {
                int fd;
                std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                ::close(fd);
            }
            LOG_WRN('#' << getFD() << ": closed " << fds << " descriptors passed where one was "
                                                             "expected.");
        }
    }
    return count;
}

int StreamSocket::writeData(const char* buf, int len)
{
    assertCorrectThread();
    // A peer gone away must not kill the process with SIGPIPE.
    return ::send(getFD(), buf, len, MSG_NOSIGNAL);
}

bool StreamSocket::sniffSSL() const
{
    // Answers only while the untouched start of the stream is in the buffer: nothing sent, and as
    // many bytes received as are buffered. At least six bytes are needed because index 5 is read.
    if (_bytesSent > 0 || _bytesRecvd != _inBuffer.size() || _bytesRecvd <= 5)
        return false;
    return _inBuffer[0] == 0x16 && _inBuffer[1] == 0x03 && _inBuffer[5] == 0x01;
}

void StreamSocket::eraseFirstInputBytes(uint64_t size)
{
    assertCorrectThread();
    if (size == 0)
        return;
    if (size > _inBuffer.size())
    {
        LOG_ERR('#' << getFD() << ": attempted to remove: " << size << " which is > size: "
                    << _inBuffer.size() << " clamped to " << _inBuffer.size());
        // Erasing past the end would be undefined behaviour, so asking for 500 of 300 bytes
        // removes just the 300.
        size = _inBuffer.size();
    }
    _inBuffer.erase(_inBuffer.begin(), _inBuffer.begin() + size);
}

void StreamSocket::eraseFirstInputBytes(const MessageMap& map)
{
    // The whole message: a body left behind would be parsed as the next request.
    eraseFirstInputBytes(map._messageSize);
}

// The order matters: the answer is queued and written first, then the input is dropped and limited
// to nothing. Shutdown only marks the socket, so an answer that the kernel did not take at once
// still goes out before the close. Callers must not go on parsing afterwards, as the buffer is
// empty.
void StreamSocket::refuseRequest(int status, const char* reason)
{
    std::ostringstream oss;
    oss << "HTTP/1.1 " << status << ' ' << reason << "\r\n"
        << "Date: " << Util::getHttpTimeNow() << "\r\n"
        << "User-Agent: " << userAgent() << "\r\n"
        << "Content-Length: 0\r\n"
        << "Connection: close\r\n\r\n";
    send(oss.str(), true);
    // Nothing more of this connection is read: what follows cannot be framed.
    _inBuffer.clear();
    _inputLimit = 0;
    shutdown();
}

// Gives the record for the request now at the buffer's front, starting a fresh one if the front
// has moved since. A reference kept from an earlier call stays valid, but its contents are reset
// once input was taken and this is called again.
StreamSocket::RequestProgress& StreamSocket::requestProgress()
{
    if (!_request)
        _request = std::make_unique<RequestProgress>();
    // Whatever took bytes off the front (a handled request, a protocol switch) ended it.
    if (_request->front != inputFront())
    {
        *_request = RequestProgress();
        _request->front = inputFront();
    }
    return *_request;
}

// Bounds the input by what the current request can still use. While the head is incomplete that is
// 65537 bytes by default, one more than allowed, so that readHead can see the excess. With a head
// of 300 bytes and a Content-Length of 1000 it is 1300, the end of the request. Without an
// unfinished request the socket's own limit holds.
uint64_t StreamSocket::inputLimit() const
{
    if (!_request || _request->front != inputFront() || _request->complete)
        return _inputLimit;

    const RequestProgress& progress = *_request;
    uint64_t bound = MaxHttpHeaderSize + 1;
    if (progress.head && progress.chunked)
        // Enough for the decoder to tell an oversized body from a complete one.
        bound = progress.headerSize
                + std::min(HttpParser::ChunkDecoder::maxWireSize(progress.bodyLimit),
                           UINT64_MAX / 2)
                + HttpParser::MaxChunkLineSize;
    else if (progress.head)
        bound = progress.headerSize + std::min(progress.contentLength, progress.bodyLimit);
    return std::min(_inputLimit, bound);
}

std::size_t StreamSocket::findRequestHeadEnd()
{
    RequestProgress& progress = requestProgress();
    if (progress.headerSize)
        return progress.headerSize;
    const std::size_t end
        = HttpParser::findHeaderEnd(_inBuffer.data(), _inBuffer.size(), progress.headSearched);
    if (end == std::string::npos)
        progress.headSearched = _inBuffer.size();
    else
        progress.headerSize = end;
    return end;
}

// Takes effect between the parsed head and the first look at the body. Earlier, readHead would
// overwrite the limit with the default; later, the body has already been judged by the old one.
void StreamSocket::setRequestBodyLimit(uint64_t limit)
{
    RequestProgress& progress = requestProgress();
    if (!progress.bodyJudged)
        progress.bodyLimit = limit;
}

void StreamSocket::logRequest(const char* clientName, const Poco::Net::HTTPRequest& request) const
{
    if (!Log::isEnabled(Log::PrioInformation))
        return;
    std::ostringstream oss;
    oss << '#' << getFD() << ": " << clientName << " HTTP Request: " << request.getMethod() << ' '
        << Util::hideSecretQueryValues(request.getURI()) << ' ' << request.getVersion();
    for (const auto& field : request)
        oss << " / " << field.first << ": "
            << (isSecretField(field.first) ? "<hidden>" : field.second);
    LOG_INF(oss.str());
}

void StreamSocket::answerContinue(const RequestProgress& progress)
{
    if (_sentHTTPContinue || !progress.expectContinue)
        return;
    LOG_TRC('#' << getFD() << " got Expect: 100-continue, sending Continue");
    send(std::string("HTTP/1.1 100 Continue\r\n\r\n"), true);
    _sentHTTPContinue = true;
}

// Judges what can be judged from the head alone, before the body is waited for. A request without
// a body is complete at once. Otherwise the parsed head is kept in progress, and HeadParsed gives
// the caller the chance to set a body limit first.
StreamSocket::RequestStatus StreamSocket::readHead(RequestProgress& progress,
                                                   const char* clientName,
                                                   Poco::MemoryInputStream& message,
                                                   Poco::Net::HTTPRequest& request)
{
    const std::size_t headerSize = findRequestHeadEnd();
    if (headerSize == std::string::npos)
    {
        if (_inBuffer.size() > MaxHttpHeaderSize)
        {
            LOG_WRN('#' << getFD() << ": request head exceeds " << MaxHttpHeaderSize
                        << " bytes; refusing.");
            refuseRequest(431, "Request Header Fields Too Large");
            return RequestStatus::Refused;
        }
        LOG_TRC('#' << getFD() << " doesn't have enough data yet.");
        return RequestStatus::Incomplete;
    }
    if (headerSize > MaxHttpHeaderSize)
    {
        LOG_WRN('#' << getFD() << ": request head of " << headerSize << " bytes exceeds "
                    << MaxHttpHeaderSize << "; refusing.");
        refuseRequest(431, "Request Header Fields Too Large");
        return RequestStatus::Refused;
    }

    // Both readers must agree on where the head ends, as the body is taken to begin there.
    if (!HttpParser::readHead(_inBuffer.data(), headerSize, request))
    {
        LOG_WRN('#' << getFD() << ": request head does not end at its blank line for the "
                                  "HTTP reader; refusing.");
        refuseRequest(400, "Bad Request");
        return RequestStatus::Refused;
    }
    // The library's memory stream seeks by offset only.
    message.seekg(static_cast<std::streamoff>(headerSize), std::ios::beg);
    logRequest(clientName, request);

    progress.chunked = request.getChunkedTransferEncoding();
    if (!progress.chunked && request.has("Transfer-Encoding"))
    {
        // We cannot find the end of such a body: its bytes would be read as a request.
        LOG_WRN('#' << getFD() << ": unsupported Transfer-Encoding ["
                    << request.get("Transfer-Encoding") << "]; refusing.");
        refuseRequest(501, "Not Implemented");
        return RequestStatus::Refused;
    }
    // The two fields give two ends for the body, and choosing one could leave bytes that would be
    // read as the next request.
    if (progress.chunked && request.has("Content-Length"))
    {
        LOG_WRN('#' << getFD() << ": request has both Content-Length and chunked "
                                  "Transfer-Encoding; refusing.");
        refuseRequest(400, "Bad Request");
        return RequestStatus::Refused;
    }
    const std::streamsize contentLength = request.getContentLength();
    if (contentLength != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH && contentLength < 0)
    {
        LOG_WRN('#' << getFD() << ": Content-Length " << contentLength << "; refusing.");
        refuseRequest(413, "Payload Too Large");
        return RequestStatus::Refused;
    }
    progress.contentLength = contentLength > 0 ? static_cast<uint64_t>(contentLength) : 0;
    progress.expectContinue = Poco::icompare(request.get("Expect", ""), "100-continue") == 0;
    progress.bodyLimit = MaxHttpBodySize;

    if (!progress.chunked && progress.contentLength == 0)
    {
        answerContinue(progress);
        progress.complete = true;
        progress.messageSize = headerSize;
        return RequestStatus::Complete;
    }
    // Its presence sends the next readRequest on to the body instead of parsing the head again.
    progress.head = request;
    return RequestStatus::HeadParsed;
}

// Called again as data arrives, but the limit is fixed on the first call. An announced length that
// is too large is refused before its data is awaited, while a chunked body is measured as it
// comes.
StreamSocket::RequestStatus StreamSocket::readBody(RequestProgress& progress)
{
    if (!progress.bodyJudged)
    {
        progress.bodyJudged = true;
        if (progress.chunked)
        {
            progress.chunks.emplace(progress.headerSize, progress.bodyLimit);
            progress.dataEnd = progress.headerSize;
            // A chunked body has no length to wait for: the client may go on at once.
            answerContinue(progress);
        }
        else if (progress.contentLength > progress.bodyLimit)
        {
            LOG_WRN('#' << getFD() << ": Content-Length " << progress.contentLength
                        << " exceeds " << progress.bodyLimit << "; refusing.");
            refuseRequest(413, "Payload Too Large");
            return RequestStatus::Refused;
        }
    }

    if (progress.chunked)
        return readChunks(progress);

    const uint64_t available = _inBuffer.size() - progress.headerSize;
    if (available < progress.contentLength)
    {
        LOG_DBG("Not enough content yet: ContentLength: " << progress.contentLength
                                                          << ", available: " << available);
        return RequestStatus::Incomplete;
    }
    answerContinue(progress);
    progress.complete = true;
    progress.messageSize = progress.headerSize + progress.contentLength;
    return RequestStatus::Complete;
}

// With the head ending at 100 and chunks holding hello and abc, the first data moves from 103 to
// 100 and dataEnd becomes 105; the second moves from 113 to 105 and leaves dataEnd at 108. Source
// and target can overlap, hence memmove. The decoder keeps its own position, so a later call goes
// on where this one stopped.
StreamSocket::RequestStatus StreamSocket::readChunks(RequestProgress& progress)
{
    HttpParser::ChunkDecoder& chunks = *progress.chunks;
    for (;;)
    {
        HttpParser::Span chunk;
        switch (chunks.next(_inBuffer.data(), _inBuffer.size(), chunk))
        {
            case HttpParser::ChunkDecoder::Event::Data:
                // Flattened as it comes: the data moves back over framing already walked.
                if (chunk.first != progress.dataEnd)
                    std::memmove(_inBuffer.data() + progress.dataEnd,
                                 _inBuffer.data() + chunk.first, chunk.second);
                progress.dataEnd += chunk.second;
                continue;
            case HttpParser::ChunkDecoder::Event::Incomplete:
                dropWalkedFraming(progress);
                if (chunks.inChunkData())
                    LOG_DBG(chunks.reason());
                else
                    LOG_TRC(chunks.reason() << ", so far " << chunks.chunks()
                                            << " chunks of total length " << chunks.dataSize());
                return RequestStatus::Incomplete;
            case HttpParser::ChunkDecoder::Event::Malformed:
                LOG_ERR('#' << getFD() << ": " << chunks.reason());
                refuseRequest(400, "Bad Request");
                return RequestStatus::Refused;
            case HttpParser::ChunkDecoder::Event::TooLarge:
                LOG_WRN('#' << getFD() << ": " << chunks.reason() << "; refusing.");
                refuseRequest(413, "Payload Too Large");
                return RequestStatus::Refused;
            case HttpParser::ChunkDecoder::Event::Complete:
                progress.complete = true;
                // The size as received: the framing after dataEnd stays in the buffer until
                // compactChunks removes it.
                progress.messageSize = chunks.end();
                return RequestStatus::Complete;
        }
    }
}

void StreamSocket::dropWalkedFraming(RequestProgress& progress)
{
    // An unfinished body holds only its data and what is not decoded yet, however it is framed.
    HttpParser::ChunkDecoder& chunks = *progress.chunks;
    const uint64_t walked = chunks.position();
    if (walked <= progress.dataEnd)
        return;
    // With data up to 108 and the decoder at 118, the ten bytes between are erased. They leave
    // from the middle, so _inputDropped counts them, or the buffer's front would seem to have
    // moved and the progress would be thrown away. The decoder's offsets are then brought into
    // line with the shorter buffer.
    _inBuffer.erase(_inBuffer.begin() + progress.dataEnd, _inBuffer.begin() + walked);
    _inputDropped += walked - progress.dataEnd;
    chunks.dropDecoded(progress.dataEnd);
}

// Takes the request one stage further per call, the head first and then the body. Incomplete means
// call again when more data has come. Use request, message and map only after HeadParsed or
// Complete. The message stays in the buffer until the caller erases it, and until then a complete
// request is reported again.
StreamSocket::RequestStatus StreamSocket::readRequest(const char* clientName,
                                                      Poco::MemoryInputStream& message,
                                                      Poco::Net::HTTPRequest& request,
                                                      MessageMap* map)
{
    assertCorrectThread();
    LOG_TRC('#' << getFD() << " handling incoming " << _inBuffer.size() << " bytes.");
    RequestProgress& progress = requestProgress();

    RequestStatus status = RequestStatus::Incomplete;
    bool haveHead = false;
    bool unreadable = false;
    try
    {
        if (progress.complete)
        {
            // The same request asked for again: its head is still at the front.
            request.read(message);
            logRequest(clientName, request);
            status = RequestStatus::Complete;
            haveHead = true;
        }
        else if (!progress.head)
        {
            status = readHead(progress, clientName, message, request);
            haveHead = status == RequestStatus::Complete || status == RequestStatus::HeadParsed;
        }
        else
            status = readBody(progress);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_DBG("parseHeader exception caught with " << _inBuffer.size()
                                                     << " bytes: " << exc.displayText());
        unreadable = true;
    }
    catch (const std::exception& exc)
    {
        LOG_DBG("parseHeader std::exception caught with " << _inBuffer.size()
                                                          << " bytes: " << exc.what());
        unreadable = true;
    }
    if (unreadable)
    {
        // The head is complete and still cannot be read: more data will not help.
        refuseRequest(400, "Bad Request");
        return RequestStatus::Refused;
    }
    if (status == RequestStatus::Incomplete || status == RequestStatus::Refused)
        return status;

    if (!haveHead)
    {
        request = *progress.head;
        message.seekg(static_cast<std::streamoff>(progress.headerSize), std::ios::beg);
    }
    if (map)
    {
        map->_headerSize = progress.headerSize;
        map->_messageSize = status == RequestStatus::Complete ? progress.messageSize
                                                              : progress.headerSize;
        map->_spans.clear();
        if (status == RequestStatus::Complete && progress.chunked && !progress.compacted)
        {
            // The first span is the head, the second the flattened data. Framing left behind them
            // counts in the message size but is in no span: a head of 100, 8 bytes of data and 123
            // bytes received give (0, 100) and (100, 8).
            map->_spans.emplace_back(0, progress.headerSize);
            if (progress.dataEnd > progress.headerSize)
                map->_spans.emplace_back(progress.headerSize,
                                         progress.dataEnd - progress.headerSize);
        }
    }
    return status;
}

// Runs both stages in one call, for callers that set no body limit of their own. False covers an
// incomplete and a refused request alike; for a refused one the answer is already queued or sent
// and the shutdown requested.
bool StreamSocket::parseHeader(const char* clientName, Poco::MemoryInputStream& message,
                               Poco::Net::HTTPRequest& request, MessageMap* map)
{
    RequestStatus status = readRequest(clientName, message, request, map);
    if (status == RequestStatus::HeadParsed)
    {
        // The head was parsed into request already: the body is judged without it.
        Poco::Net::HTTPRequest again;
        status = readRequest(clientName, message, again, map);
    }
    return status == RequestStatus::Complete;
}

bool StreamSocket::compactChunks(MessageMap& map)
{
    assertCorrectThread();
    if (map._spans.empty())
        return false;
    const uint64_t received = map._messageSize;
    map._messageSize = HttpParser::compactSpans(_inBuffer, map._spans, map._messageSize);
    // If 123 bytes received shrink to 108, the 15 removed count as dropped, which keeps the
    // position of the buffer's front unchanged.
    _inputDropped += received - map._messageSize;
    // The kept record has to follow, or the request asked for again would report the old size and
    // erasing it would cut into what comes next.
    if (_request && _request->complete && _request->front == inputFront())
    {
        _request->compacted = true;
        _request->messageSize = map._messageSize;
    }
    map._spans.clear();
    return true;
}

void StreamSocket::dumpState(std::ostream& os)
{
    int64_t timeoutMaxMicroS = SocketPoll::DefaultPollTimeoutMicroS;
    const int events = getPollEvents(std::chrono::steady_clock::now(), timeoutMaxMicroS);
    os << '\t' << getFD() << '\t' << events << '\t' << _inBuffer.size() << '\t'
       << _outBuffer.size() << '\t' << " r: " << _bytesRecvd << "\t w: " << _bytesSent << '\t'
       << clientAddress() << '\t';
    _socketHandler->dumpState(os);
    if (!_inBuffer.empty())
        Util::dumpHex(os, "\t\tinBuffer:\n", "\t\t", Util::hideSecretsInBytes(_inBuffer), true, 32);
    if (!_outBuffer.empty())
        Util::dumpHex(os, "\t\toutBuffer:\n", "\t\t", Util::hideSecretsInBytes(_outBuffer), true,
                      32);
}
