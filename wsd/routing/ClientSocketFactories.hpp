// The factories that make each accepted client connection a plain or TLS stream socket with
// a request handler of its own.
#pragma once

#include <functional>
#include <memory>

#include "ProtocolHandler.hpp"
#include "SocketFactory.hpp"

// Thread: the accept poll's; the handler maker is set at construction.
class ClientSocketFactory : public SocketFactory
{
public:
    using HandlerMaker = std::function<std::shared_ptr<ProtocolHandlerInterface>()>;

    /// Without a maker, every connection gets the server's request dispatcher.
    explicit ClientSocketFactory(HandlerMaker makeHandler = nullptr);

protected:
    /// A new handler; the descriptor is closed when that fails.
    std::shared_ptr<ProtocolHandlerInterface> makeHandler(int fd) const;

private:
    HandlerMaker _makeHandler;
};

// Thread: as ClientSocketFactory.
class PlainSocketFactory final : public ClientSocketFactory
{
public:
    using ClientSocketFactory::ClientSocketFactory;
    std::shared_ptr<Socket> create(int fd) override;
};

/// Sockets over the process-wide TLS server context, waiting for the client's handshake.
// Thread: as ClientSocketFactory.
class SslSocketFactory final : public ClientSocketFactory
{
public:
    using ClientSocketFactory::ClientSocketFactory;
    std::shared_ptr<Socket> create(int fd) override;
};
