#include "StreamSocket.hpp"

#include "Anonymizer.hpp"
#include "HexUtil.hpp"
#include "TimeUtil.hpp"

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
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
#include "HttpParser.hpp"
#include "Log.hpp"
#include "SocketDisposition.hpp"
#include "SecretMask.hpp"
#include "SocketPoll.hpp"

uint64_t StreamSocket::MaxHttpHeaderSize = 64 * 1024;
uint64_t StreamSocket::MaxHttpBodySize = uint64_t(512) * 1024 * 1024;

namespace
{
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
{
    LOG_DBG("StreamSocket ctor #" << fd);
    if (!_socketHandler)
        throw std::runtime_error("StreamSocket expects a valid SocketHandler instance.");
}

StreamSocket::~StreamSocket()
{
    LOG_DBG("StreamSocket dtor #" << getFD() << " with pending write: " << _outBuffer.size()
                                  << ", read: " << _inBuffer.size());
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

void StreamSocket::send(const char* data, int64_t len, bool flush)
{
    assertCorrectThread();
    if (!data || len <= 0)
        return;
    _outBuffer.insert(_outBuffer.end(), data, data + len);
    if (flush)
        writeOutgoingData();
}

void StreamSocket::send(Poco::Net::HTTPResponse& response)
{
    response.set("User-Agent", userAgent());
    response.set("Date", Util::getHttpTimeNow());
    std::ostringstream oss;
    response.write(oss);
    send(oss.str(), true);
}

void StreamSocket::shutdown()
{
    assertCorrectThread();
    _shutdownSignalled = true;
    LOG_TRC('#' << getFD() << ": Async shutdown requested.");
}

int StreamSocket::getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS)
{
    assertCorrectThread();
    int events = _socketHandler->getPollEvents(now, timeoutMaxMicroS);
    if (!_outBuffer.empty() || _shutdownSignalled)
        events |= POLLOUT;
    return events;
}

void StreamSocket::handlePoll(SocketDisposition& disposition, TimePoint now, int events)
{
    assertCorrectThread();
    _socketHandler->checkTimeout(now);

    bool closed = false;
    if (events != 0)
        closed = !readIncomingData() || (events & (POLLERR | POLLHUP | POLLNVAL));
    else if (_inBuffer.empty())
        return;
    else
        closed = !readIncomingData();

    LOG_TRC('#' << getFD() << ": Incoming data buffer " << _inBuffer.size()
                << " bytes, closeSocket? " << closed);

    std::size_t previousSize = 0;
    while (!_inBuffer.empty() && _inBuffer.size() != previousSize && processInputEnabled())
    {
        previousSize = _inBuffer.size();
        // The handler may replace itself: keep it alive for the call.
        std::shared_ptr<ProtocolHandlerInterface> handler = _socketHandler;
        try
        {
            handler->handleIncomingMessage(disposition);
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
            if (_outBuffer.empty())
            {
                _socketHandler->performWrites();
                if (_outBuffer.empty())
                {
                    if (_shutdownSignalled)
                    {
                        closeConnection();
                        closed = true;
                    }
                    break;
                }
            }

            const std::size_t before = _outBuffer.size();
            writeOutgoingData();
            if (!closed && _lastWriteError == EPIPE)
                closed = true;
            if (_outBuffer.size() >= before)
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
        _closed = true;
        _socketHandler->onDisconnect();
    }

    if (_closed)
        disposition.setClosed();
}

bool StreamSocket::readIncomingData()
{
    assertCorrectThread();
    char buf[ReadBufferSize];
    int len;
    for (;;)
    {
        len = readData(buf, sizeof(buf));
        if (len < 0 && errno == EINTR)
            continue;
        if (len <= 0)
            break;
        _bytesRecvd += len;
        _inBuffer.insert(_inBuffer.end(), buf, buf + len);
        if (len != ReadBufferSize)
            break;
    }
    return len != 0;
}

void StreamSocket::writeOutgoingData()
{
    assertCorrectThread();
    _lastWriteError = 0;
    while (!_outBuffer.empty())
    {
        const int size = static_cast<int>(
            std::min<std::size_t>(_outBuffer.size(), static_cast<std::size_t>(getSendBufferSize())));
        const int len = writeData(_outBuffer.data(), size);
        const int err = errno;
        LOG_TRC('#' << getFD() << ": Wrote outgoing data " << len << " bytes of "
                    << _outBuffer.size() << " bytes buffered.");
        if (len > 0)
        {
            _bytesSent += len;
            _outBuffer.erase(_outBuffer.begin(), _outBuffer.begin() + len);
            continue;
        }

        _lastWriteError = err;
        if (err != EAGAIN)
            LOG_SYS_ERRNO(err, '#' << getFD() << ": Socket write returned " << len);
        if (len < 0 && err == EINTR)
            continue;
        break;
    }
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
        size = _inBuffer.size();
    }
    _inBuffer.erase(_inBuffer.begin(), _inBuffer.begin() + size);
}

void StreamSocket::eraseFirstInputBytes(const MessageMap& map)
{
    // The whole message: a body left behind would be parsed as the next request.
    eraseFirstInputBytes(map._messageSize);
}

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
    shutdown();
}

bool StreamSocket::parseHeader(const char* clientName, Poco::MemoryInputStream& message,
                               Poco::Net::HTTPRequest& request, MessageMap* map)
{
    assertCorrectThread();
    LOG_TRC('#' << getFD() << " handling incoming " << _inBuffer.size() << " bytes.");

    const std::size_t headerSize = HttpParser::findHeaderEnd(_inBuffer.data(), _inBuffer.size());
    if (headerSize == std::string::npos)
    {
        if (_inBuffer.size() > MaxHttpHeaderSize)
        {
            LOG_WRN('#' << getFD() << ": request head exceeds " << MaxHttpHeaderSize
                        << " bytes; refusing.");
            refuseRequest(431, "Request Header Fields Too Large");
            return false;
        }
        LOG_TRC('#' << getFD() << " doesn't have enough data yet.");
        return false;
    }
    if (headerSize > MaxHttpHeaderSize)
    {
        LOG_WRN('#' << getFD() << ": request head of " << headerSize << " bytes exceeds "
                    << MaxHttpHeaderSize << "; refusing.");
        refuseRequest(431, "Request Header Fields Too Large");
        return false;
    }

    if (map)
    {
        map->_headerSize = headerSize;
        map->_messageSize = headerSize;
    }

    try
    {
        if (!HttpParser::readHead(_inBuffer.data(), headerSize, request))
        {
            LOG_WRN('#' << getFD() << ": request head does not end at its blank line for the "
                                      "HTTP reader; refusing.");
            refuseRequest(400, "Bad Request");
            return false;
        }
        // The library's memory stream seeks by offset only.
        message.seekg(static_cast<std::streamoff>(headerSize), std::ios::beg);

        if (Log::isEnabled(Log::PrioInformation))
        {
            std::ostringstream oss;
            oss << '#' << getFD() << ": " << clientName << " HTTP Request: "
                << request.getMethod() << ' ' << Util::hideSecretQueryValues(request.getURI()) << ' '
                << request.getVersion();
            for (const auto& field : request)
                oss << " / " << field.first << ": "
                    << (isSecretField(field.first) ? "<hidden>" : field.second);
            LOG_INF(oss.str());
        }

        const bool chunked = request.getChunkedTransferEncoding();
        if (!chunked && request.has("Transfer-Encoding"))
        {
            // We cannot find the end of such a body: its bytes would be read as a request.
            LOG_WRN('#' << getFD() << ": unsupported Transfer-Encoding ["
                        << request.get("Transfer-Encoding") << "]; refusing.");
            refuseRequest(501, "Not Implemented");
            return false;
        }
        const std::streamsize contentLength = request.getContentLength();
        if (chunked && request.has("Content-Length"))
        {
            LOG_WRN('#' << getFD() << ": request has both Content-Length and chunked "
                                      "Transfer-Encoding; refusing.");
            refuseRequest(400, "Bad Request");
            return false;
        }

        const uint64_t available = _inBuffer.size() - headerSize;
        if (contentLength != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH)
        {
            if (contentLength < 0 || static_cast<uint64_t>(contentLength) > MaxHttpBodySize)
            {
                LOG_WRN('#' << getFD() << ": Content-Length " << contentLength << " exceeds "
                            << MaxHttpBodySize << "; refusing.");
                refuseRequest(413, "Payload Too Large");
                return false;
            }
            if (available < static_cast<uint64_t>(contentLength))
            {
                LOG_DBG("Not enough content yet: ContentLength: " << contentLength
                                                                  << ", available: " << available);
                return false;
            }
            if (map)
                map->_messageSize += contentLength;
        }

        if (!_sentHTTPContinue && Poco::icompare(request.get("Expect", ""), "100-continue") == 0)
        {
            LOG_TRC('#' << getFD() << " got Expect: 100-continue, sending Continue");
            send(std::string("HTTP/1.1 100 Continue\r\n\r\n"), true);
            _sentHTTPContinue = true;
        }

        if (!chunked)
            return true;

        const HttpParser::ChunkWalk walk = HttpParser::walkChunks(
            _inBuffer.data(), _inBuffer.size(), headerSize, MaxHttpBodySize);
        switch (walk.status)
        {
            case HttpParser::ChunkStatus::Incomplete:
                if (walk.inChunkData)
                    LOG_DBG(walk.reason);
                else
                    LOG_TRC(walk.reason << ", so far " << walk.chunks << " chunks of total length "
                                        << walk.dataSize);
                return false;
            case HttpParser::ChunkStatus::Malformed:
                LOG_ERR('#' << getFD() << ": " << walk.reason);
                refuseRequest(400, "Bad Request");
                return false;
            case HttpParser::ChunkStatus::TooLarge:
                LOG_WRN('#' << getFD() << ": " << walk.reason << "; refusing.");
                refuseRequest(413, "Payload Too Large");
                return false;
            case HttpParser::ChunkStatus::Complete:
                break;
        }

        if (map)
        {
            map->_spans.emplace_back(0, headerSize);
            map->_spans.insert(map->_spans.end(), walk.spans.begin(), walk.spans.end());
            map->_messageSize = walk.end;
        }
        return true;
    }
    catch (const Poco::Exception& exc)
    {
        LOG_DBG("parseHeader exception caught with " << _inBuffer.size()
                                                     << " bytes: " << exc.displayText());
    }
    catch (const std::exception& exc)
    {
        LOG_DBG("parseHeader std::exception caught with " << _inBuffer.size()
                                                          << " bytes: " << exc.what());
    }
    // The head is complete and still cannot be read: more data will not help.
    refuseRequest(400, "Bad Request");
    return false;
}

bool StreamSocket::compactChunks(MessageMap& map)
{
    assertCorrectThread();
    if (map._spans.empty())
        return false;
    map._messageSize = HttpParser::compactSpans(_inBuffer, map._spans, map._messageSize);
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
