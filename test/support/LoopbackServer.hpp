// A poll thread listening on a loopback TCP port; every accepted connection becomes a stream
// socket with a handler made by the test.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>

#include "LoopbackConnect.hpp"
#include "ProtocolHandler.hpp"
#include "SendAll.hpp"
#include "SocketPoll.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"

class LoopbackServer
{
public:
    using HandlerFactory = std::function<std::shared_ptr<ProtocolHandlerInterface>()>;

    /// Connections are spread over pollCount poll threads; the first also accepts.
    LoopbackServer(const std::string& name, HandlerFactory factory, int pollCount = 1)
    {
        for (int i = 0; i < pollCount; ++i)
            _polls.push_back(std::make_unique<SocketPoll>(i == 0 ? name : name + '_' + std::to_string(i)));

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd, 256) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        _port = ntohs(addr.sin_port);
        for (auto& poll : _polls)
            poll->startThread();
        // Connections that come first wait in the backlog.
        _polls[0]->insertNewSocket(std::make_shared<Listener>(fd, std::move(factory), _polls));
    }

    ~LoopbackServer()
    {
        for (auto& poll : _polls)
            poll->joinThread();
    }

    int port() const { return _port; }
    SocketPoll& poll() { return *_polls[0]; }

private:
    class Listener : public Socket
    {
    public:
        Listener(int fd, HandlerFactory factory, std::vector<std::unique_ptr<SocketPoll>>& polls)
            : Socket(fd)
            , _factory(std::move(factory))
            , _polls(polls)
        {
        }

        int getPollEvents(TimePoint, int64_t&) override { return POLLIN; }

        void handlePoll(SocketDisposition&, TimePoint, int events) override
        {
            if (!(events & POLLIN))
                return;
            int fd;
            while ((fd = ::accept4(getFD(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
            {
                auto socket = StreamSocket::create(fd, false, _factory());
                socket->setClientAddress("127.0.0.1");
                _polls[_next++ % _polls.size()]->insertNewSocket(socket);
            }
        }

    private:
        HandlerFactory _factory;
        std::vector<std::unique_ptr<SocketPoll>>& _polls;
        std::size_t _next = 0;
    };

    std::vector<std::unique_ptr<SocketPoll>> _polls;
    int _port = 0;
};

/// Hands each complete request head at the front of the input to handleRequest, which
/// erases what it used.
class RequestHandler : public SimpleSocketHandler
{
public:
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override { _socket = socket; }

    void handleIncomingMessage(SocketDisposition&) override
    {
        std::shared_ptr<StreamSocket> socket = _socket.lock();
        std::vector<char>& in = socket->getInBuffer();
        Poco::MemoryInputStream message(in.data(), in.size());
        Poco::Net::HTTPRequest request;
        StreamSocket::MessageMap map;
        if (!socket->parseHeader("test", message, request, &map))
            return;

        // A request may replace the socket's handler, which drops this one: stay alive.
        std::shared_ptr<ProtocolHandlerInterface> self = shared_from_this();
        handleRequest(socket, request, map);
    }

    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void performWrites() override {}

protected:
    virtual void handleRequest(const std::shared_ptr<StreamSocket>& socket,
                               const Poco::Net::HTTPRequest& request,
                               StreamSocket::MessageMap& map) = 0;

    std::weak_ptr<StreamSocket> _socket;
};

/// Answers the upgrade request, then hands the connection to a WebSocket handler.
template <typename TWebSocketHandler> class UpgradeDispatcher : public RequestHandler
{
protected:
    void handleRequest(const std::shared_ptr<StreamSocket>& socket,
                       const Poco::Net::HTTPRequest& request, StreamSocket::MessageMap& map) override
    {
        socket->eraseFirstInputBytes(map);
        auto handler = std::make_shared<TWebSocketHandler>(_socket, request);
        socket->setHandler(handler);
        handler->onConnect(socket);
    }
};

/// Sends every message back as it came.
class EchoWebSocketHandler : public WebSocketHandler
{
public:
    EchoWebSocketHandler(const std::weak_ptr<StreamSocket>& socket,
                         const Poco::Net::HTTPRequest& request)
        : WebSocketHandler(socket, request)
    {
    }

    void handleMessage(const std::vector<char>& data) override
    {
        sendMessage(data.data(), data.size(), WSOpCode::Binary, true);
    }
};

/// A blocking TCP connection to the loopback server, for raw bytes.
class RawClient
{
public:
    explicit RawClient(int port)
    {
        _fd = connectLoopback(port);
        if (_fd < 0)
            throw std::runtime_error("cannot connect");
        const int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }

    /// Takes over a connected socket, such as one a test's own listener accepted.
    struct Adopt
    {
    };
    RawClient(Adopt, int fd)
        : _fd(fd)
    {
    }

    ~RawClient() { ::close(_fd); }

    int fd() const { return _fd; }

    void send(const std::string& bytes)
    {
        if (!sendAll(_fd, bytes))
            throw std::runtime_error("send failed");
    }

    /// Reads until the buffer holds at least count bytes or the peer ends; returns them all.
    std::string receive(std::size_t count)
    {
        while (_buffer.size() < count && fill())
        {
        }
        return take(std::min(count, _buffer.size()));
    }

    /// Reads up to and including the first occurrence of text.
    std::string receiveUntil(const std::string& text)
    {
        std::size_t at;
        while ((at = _buffer.find(text)) == std::string::npos && fill())
        {
        }
        return at == std::string::npos ? take(_buffer.size()) : take(at + text.size());
    }

    /// True when the peer has closed (end of stream, or reset) with nothing more to read.
    bool atEnd()
    {
        if (!_buffer.empty())
            return false;
        char byte;
        const ssize_t n = ::recv(_fd, &byte, 1, 0);
        if (n == 1)
            _buffer.push_back(byte);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    /// Upgrades with the given key; returns the server's answer head.
    std::string upgrade(const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==")
    {
        send("GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
             "Connection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return receiveUntil("\r\n\r\n");
    }

private:
    bool fill()
    {
        char buf[65536];
        const ssize_t n = ::recv(_fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        _buffer.append(buf, n);
        return true;
    }

    std::string take(std::size_t count)
    {
        std::string out = _buffer.substr(0, count);
        _buffer.erase(0, count);
        return out;
    }

    int _fd;
    std::string _buffer;
};
