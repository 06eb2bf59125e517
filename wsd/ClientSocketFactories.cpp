#include "ClientSocketFactories.hpp"

#include <poll.h>
#include <unistd.h>

#include "Log.hpp"
#include "RandomUtil.hpp"
#include "SslSocket.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

namespace
{
// TODO(merge): use ClientRequestDispatcher (request routing); this stand-in only numbers the
// connection and turns every request away.
class PendingDispatcher : public SimpleSocketHandler
{
public:
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override
    {
        _id = Util::encodeId(ZORVWSD::NextConnectionId++, 3);
        _socket = socket;
        LOG_TRC("Connected connection #" << socket->getFD() << " as " << _id);
    }

    void handleIncomingMessage(SocketDisposition&) override
    {
        std::shared_ptr<StreamSocket> socket = _socket.lock();
        if (!socket || socket->isShutdownSignalled())
            return;
        socket->getInBuffer().clear();
        socket->send("HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->shutdown();
    }

    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void performWrites() override {}

private:
    std::string _id;
    std::weak_ptr<StreamSocket> _socket;
};

template <typename TSocket>
std::shared_ptr<Socket> makeServerSocket(int fd, std::shared_ptr<ProtocolHandlerInterface> handler)
{
    return StreamSocket::create<TSocket>(fd, false, std::move(handler),
                                         StreamSocket::ReadType::ReadPlain);
}
} // namespace

ClientSocketFactory::ClientSocketFactory(HandlerMaker makeHandler)
    : _makeHandler(std::move(makeHandler))
{
}

std::shared_ptr<ProtocolHandlerInterface> ClientSocketFactory::makeHandler(int fd) const
{
    try
    {
        if (_makeHandler)
            return _makeHandler();
        return std::make_shared<PendingDispatcher>();
    }
    catch (...)
    {
        // No socket object owns the descriptor yet.
        ::close(fd);
        throw;
    }
}

std::shared_ptr<Socket> PlainSocketFactory::create(int fd)
{
    return makeServerSocket<StreamSocket>(fd, makeHandler(fd));
}

std::shared_ptr<Socket> SslSocketFactory::create(int fd)
{
    return makeServerSocket<SslStreamSocket>(fd, makeHandler(fd));
}
