#include "ProxyProtocolHandler.hpp"

#include <poll.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "HexUtil.hpp"
#include "Log.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"

namespace
{
std::string replyHead(const std::string& date, std::size_t length)
{
    return "HTTP/1.1 200 OK\r\nLast-Modified: " + date
           + "\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: "
           + std::to_string(length) + "\r\n";
}
} // namespace

constexpr std::chrono::seconds ProxyProtocolHandler::WaitLimit;

ProxyProtocolHandler::ProxyProtocolHandler()
    : _queuedBytes(0)
    , _outSerial(0)
    , _decoder(MaxRecordPayload)
{
}

ProxyProtocolHandler::~ProxyProtocolHandler() = default;

std::string ProxyProtocolHandler::dataReplyHeader(std::size_t length, const std::string& date)
{
    return replyHead(date, length)
           + "Content-Type: application/json; charset=utf-8\r\n"
             "X-Content-Type-Options: nosniff\r\n\r\n";
}

std::string ProxyProtocolHandler::emptyReply(const std::string& date)
{
    return replyHead(date, 0) + "\r\n";
}

void ProxyProtocolHandler::onConnect(const std::shared_ptr<StreamSocket>&) {}

void ProxyProtocolHandler::handleIncomingMessage(SocketDisposition&)
{
    LOG_ERR("If you got here, it means we failed to parse this properly in handleRequest: "
            "input on a proxy connection after its request.");
}

int ProxyProtocolHandler::getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS)
{
    // A parked wait must be answered when its time is up, even if nothing else wakes the poll.
    if (!_outSockets.empty())
    {
        const auto due = _outSockets.front().since + WaitLimit;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
        timeoutMaxMicroS = std::max<int64_t>(0, std::min<int64_t>(timeoutMaxMicroS, left));
    }
    if (_msgHandler && _msgHandler->hasQueuedMessages())
        return POLLIN | POLLOUT;
    return POLLIN;
}

void ProxyProtocolHandler::checkTimeout(Socket::TimePoint now)
{
    while (!_outSockets.empty() && now - _outSockets.front().since >= WaitLimit)
    {
        const std::shared_ptr<StreamSocket> socket = _outSockets.front().socket.lock();
        _outSockets.pop_front();
        if (!socket)
            continue;
        LOG_TRC("proxy: waiting socket #" << socket->getFD() << " timed out; empty reply.");
        socket->send(emptyReply(Util::getHttpTimeNow()), true);
        socket->shutdown();
    }
}

void ProxyProtocolHandler::performWrites()
{
    if (!slurpHasMessages())
        return;
    const std::shared_ptr<StreamSocket> socket = popOutSocket();
    if (!socket)
        return;
    LOG_TRC("proxy: performWrites");
    flushQueueTo(socket);
    socket->shutdown();
}

int ProxyProtocolHandler::sendTextMessage(const char* data, std::size_t len, bool flush) const
{
    LOG_TRC("ProxyHack - send text msg " << std::string(data, std::min<std::size_t>(len, 128)));
    return sendMessage(data, len, true, flush);
}

int ProxyProtocolHandler::sendBinaryMessage(const char* data, std::size_t len, bool flush) const
{
    LOG_TRC("ProxyHack - send binary msg len " << len);
    return sendMessage(data, len, false, flush);
}

int ProxyProtocolHandler::sendMessage(const char* data, std::size_t len, bool text,
                                      bool flush) const
{
    _writeQueue.push_back(ProxyRecord::encode(_outSerial++, text, data, len));
    _queuedBytes += _writeQueue.back().size();
    if (flush)
    {
        if (const std::shared_ptr<StreamSocket> socket = popOutSocket())
        {
            flushQueueTo(socket);
            socket->shutdown();
        }
    }
    return static_cast<int>(len);
}

void ProxyProtocolHandler::shutdown(bool goingAway, const std::string& statusMessage)
{
    LOG_TRC("ProxyHack - shutdown " << goingAway << ": " << statusMessage);
}

void ProxyProtocolHandler::getIOStats(uint64_t& sent, uint64_t& recv)
{
    sent = 0;
    recv = 0;
}

void ProxyProtocolHandler::handleRequest(bool waiting, const std::shared_ptr<StreamSocket>& socket)
{
    // A delivered message may end the session, which drops its hold on this handler.
    const std::shared_ptr<ProtocolHandlerInterface> self = shared_from_this();
    LOG_INF("proxy: handle request type: " << (waiting ? "wait" : "respond") << " on socket #"
                                           << socket->getFD());
    if (!waiting)
    {
        if (!_msgHandler)
            LOG_WRN("proxy: unusual - incoming message with no-one to handle it");
        else if (!parseEmitIncoming(socket))
        {
            std::ostringstream state;
            socket->dumpState(state);
            LOG_ERR("proxy: bad socket structure " << state.str());
        }
    }

    if (flushQueueTo(socket))
    {
        LOG_TRC("Returned a reply immediately");
        socket->shutdown();
        return;
    }
    if (waiting)
    {
        LOG_TRC("proxy: queue a waiting out socket #" << socket->getFD());
        park(socket, Clock::now());
        return;
    }
    LOG_TRC("Nothing to send - closing immediately");
    socket->send(emptyReply(Util::getHttpTimeNow()), true);
    socket->shutdown();
}

void ProxyProtocolHandler::park(const std::shared_ptr<StreamSocket>& socket, Clock::time_point now)
{
    _outSockets.push_back({ socket, now });
    if (_outSockets.size() <= MaxParked)
        return;
    LOG_ERR("proxy: Unexpected - client opening many concurrent waiting connections "
            << _outSockets.size());
    const std::shared_ptr<StreamSocket> oldest = _outSockets.front().socket.lock();
    _outSockets.pop_front();
    if (oldest)
        oldest->shutdown();
}

bool ProxyProtocolHandler::parseEmitIncoming(const std::shared_ptr<StreamSocket>& socket)
{
    std::vector<char>& in = socket->getInBuffer();
    const ProxyRecord::Decoder::Result result = _decoder.decode(in.data(), in.size());
    socket->eraseFirstInputBytes(result.consumed);
    for (const ProxyRecord::Decoder::Record& record : result.records)
    {
        if (!record.warning.empty())
            LOG_ERR(record.warning);
        if (!_msgHandler)
            break;
        _msgHandler->handleMessage(std::vector<char>(record.payload.begin(), record.payload.end()));
    }
    if (result.error.empty())
        return true;
    LOG_ERR(result.error);
    return false;
}

bool ProxyProtocolHandler::flushQueueTo(const std::shared_ptr<StreamSocket>& socket) const
{
    if (!slurpHasMessages())
        return false;
    std::size_t total = 0;
    for (const std::string& record : _writeQueue)
        total += record.size();
    if (total == 0)
        return false;
    LOG_TRC("proxy: flushQueue of size " << total << " to socket #" << socket->getFD()
                                         << " & close");
    socket->send(dataReplyHeader(total, Util::getHttpTimeNow()), true);
    for (const std::string& record : _writeQueue)
        socket->send(record, false);
    _writeQueue.clear();
    _queuedBytes = 0;
    return true;
}

std::shared_ptr<StreamSocket> ProxyProtocolHandler::popOutSocket() const
{
    while (!_outSockets.empty())
    {
        const std::shared_ptr<StreamSocket> socket = _outSockets.front().socket.lock();
        _outSockets.pop_front();
        if (socket)
        {
            LOG_TRC("proxy: popped an out socket #" << socket->getFD() << " leaving: "
                                                    << _outSockets.size());
            return socket;
        }
    }
    LOG_TRC("proxy: no out sockets to pop.");
    return nullptr;
}

bool ProxyProtocolHandler::slurpHasMessages() const
{
    if (_msgHandler && _queuedBytes < MaxQueuedBytes && _msgHandler->hasQueuedMessages())
        _msgHandler->writeQueuedMessages();
    return !_writeQueue.empty();
}

void ProxyProtocolHandler::notifyDisconnected()
{
    if (_msgHandler)
        _msgHandler->onDisconnect();
}

void ProxyProtocolHandler::dumpProxyState(std::ostream& os)
{
    os << "proxy protocol sockets: " << _outSockets.size() << " writeQueue: " << _writeQueue.size()
       << ":\n\t";
    for (const Parked& parked : _outSockets)
    {
        const std::shared_ptr<StreamSocket> socket = parked.socket.lock();
        os << '#' << (socket ? socket->getFD() : -2) << ' ';
    }
    os << '\n';
    for (const std::string& record : _writeQueue)
    {
        Util::dumpHex(os, "\twrite queue entry:", "\t\t",
                      std::vector<char>(record.begin(), record.end()), true);
        os.flush();
    }
    if (_msgHandler)
        _msgHandler->dumpState(os);
}
