#include "MetricsReply.hpp"

#include <poll.h>

#include "Log.hpp"
#include "StreamSocket.hpp"

MetricsReply::MetricsReply(std::string answer, Socket::TimePoint now)
    : _answer(std::move(answer))
    , _queued(false)
    , _deadline(now + WriteTimeout)
{
}

void MetricsReply::onConnect(const std::shared_ptr<StreamSocket>& socket) { _socket = socket; }

void MetricsReply::handleIncomingMessage(SocketDisposition&)
{
    if (const std::shared_ptr<StreamSocket> socket = _socket.lock())
        socket->getInBuffer().clear();
}

int MetricsReply::getPollEvents(Socket::TimePoint, int64_t&)
{
    return _queued ? POLLIN : POLLIN | POLLOUT;
}

void MetricsReply::checkTimeout(Socket::TimePoint now)
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (socket && now >= _deadline)
    {
        LOG_WRN('#' << socket->getFD() << ": Metrics answer not taken in time, closing.");
        socket->closeConnection();
    }
}

void MetricsReply::performWrites()
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (_queued || !socket)
        return;
    _queued = true;
    socket->send(_answer, true);
    _answer.clear();
    // What the first write left goes out on later turns before the close.
    socket->shutdown();
}
