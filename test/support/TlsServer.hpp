// A TLS server on a loopback port, over the process-wide context: the server's own listening
// socket and TLS socket factory, with a handler made by the test for every connection.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "ClientSocketFactories.hpp"
#include "ServerSocket.hpp"
#include "SocketPoll.hpp"

class TlsServer
{
public:
    /// The polls are named name_accept and name_clients.
    TlsServer(const std::string& name, ClientSocketFactory::HandlerMaker makeHandler)
        : _listenPoll(name + "_accept")
        , _clientPoll(name + "_clients")
    {
        auto factory = std::make_shared<SslSocketFactory>(std::move(makeHandler));
        _server = std::make_shared<ServerSocket>(Socket::Type::IPv4, _clientPoll, factory);
        if (!_server->bind(ServerSocket::Type::Local, 0) || !_server->listen(64))
            throw std::runtime_error("cannot listen");
        _port = portOf(_server->getFD());
        _listenPoll.startThread();
        _clientPoll.startThread();
        _listenPoll.insertNewSocket(_server);
    }

    ~TlsServer()
    {
        _listenPoll.joinThread();
        _clientPoll.joinThread();
    }

    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return _port; }

private:
    static int portOf(int fd)
    {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot read the bound port");
        return ntohs(addr.sin_port);
    }

    SocketPoll _listenPoll;
    SocketPoll _clientPoll;
    std::shared_ptr<ServerSocket> _server;
    int _port = 0;
};
