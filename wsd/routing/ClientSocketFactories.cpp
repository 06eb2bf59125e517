/*
 * Turns each accepted descriptor into a stream socket that starts with a protocol handler of its
 * own. Both create methods call makeHandler first and then share one template, so plain and TLS
 * connections differ only in the socket type.
 */
#include "ClientSocketFactories.hpp"

#include <unistd.h>

#include "ClientRequestDispatcher.hpp"
#include "SslSocket.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

namespace
{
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
        return std::make_shared<ClientRequestDispatcher>();
    }
    catch (...)
    {
        // No socket object owns the descriptor yet.
        ::close(fd);
        // Rethrown so that create stops before a socket is built around the closed descriptor.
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
