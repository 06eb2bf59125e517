// A listening poll and a client poll running, a factory that records what it made, and
// plain blocking clients.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "../support/WaitFor.hpp"
#include "ServerSocket.hpp"
#include "SocketDisposition.hpp"
#include "SocketFactory.hpp"
#include "SocketPoll.hpp"

constexpr auto ListenPatience = std::chrono::seconds(10);

/// An accepted connection that does nothing but leave its poll when the peer hangs up.
class AcceptedSocket : public Socket
{
public:
    explicit AcceptedSocket(int fd)
        : Socket(fd)
    {
    }
    int getPollEvents(TimePoint, int64_t&) override { return 0; }
    void handlePoll(SocketDisposition& disposition, TimePoint, int events) override
    {
        if (events & (POLLHUP | POLLERR))
            disposition.setClosed();
    }
};

class RecordingFactory : public SocketFactory
{
public:
    /// Raised by create while set: the next connection fails.
    bool failNext = false;

    std::shared_ptr<Socket> create(int fd) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (failNext)
        {
            failNext = false;
            ::close(fd);
            throw std::runtime_error("refused by the test");
        }
        auto socket = std::make_shared<AcceptedSocket>(fd);
        _made.push_back(socket);
        return socket;
    }

    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _made.size();
    }

    /// Client addresses of what was made and is still alive.
    std::vector<std::string> addresses() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> result;
        for (const auto& weak : _made)
            if (auto socket = weak.lock())
                result.push_back(socket->clientAddress());
        return result;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::weak_ptr<Socket>> _made;
};

/// Polls that serve one listening socket while the fixture lives.
class ListeningPolls
{
public:
    ListeningPolls()
        : listenPoll("test_accept")
        , clientPoll("test_clients")
        , factory(std::make_shared<RecordingFactory>())
    {
        listenPoll.startThread();
        clientPoll.startThread();
    }
    ~ListeningPolls()
    {
        listenPoll.joinThread();
        clientPoll.joinThread();
    }

    /// Hands the socket to the listening poll.
    void serve(const std::shared_ptr<ServerSocket>& socket) { listenPoll.insertNewSocket(socket); }

    /// Waits until the listening poll finished the turn it is in: the factory makes a socket
    /// before the accept fills in its address, logs and hands it on.
    bool settle()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        listenPoll.addCallback([done]() { *done = true; });
        return testsupport::waitFor([done]() { return done->load(); });
    }

    /// Client addresses of the live sockets, once the factory made n and they are complete.
    std::vector<std::string> acceptedAddresses(std::size_t n)
    {
        if (!testsupport::waitFor([&]() { return factory->count() >= n; }) || !settle())
            return { "(timed out after " + std::to_string(factory->count()) + " sockets)" };
        return factory->addresses();
    }

    SocketPoll listenPoll;
    SocketPoll clientPoll;
    std::shared_ptr<RecordingFactory> factory;
};

/// A blocking TCP connection to the address text and port; -1 when refused.
inline int connectTcp(const std::string& address, int port)
{
    sockaddr_storage storage{};
    socklen_t len;
    int family;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1)
    {
        family = in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        len = sizeof(*in4);
    }
    else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1)
    {
        family = in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        len = sizeof(*in6);
    }
    else
        return -1;

    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// The abstract address of name, padded with NUL bytes to the full length.
inline sockaddr_un abstractAddress(const std::string& name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name.copy(&addr.sun_path[1], sizeof(addr.sun_path) - 1);
    return addr;
}

/// A connection to the abstract name with the given address length; -1 when refused.
inline int connectAbstract(const std::string& name, socklen_t len = sizeof(sockaddr_un))
{
    const sockaddr_un addr = abstractAddress(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// True when the peer closes the connection within the patience.
inline bool seesEof(int fd)
{
    pollfd pfd{ fd, POLLIN, 0 };
    if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(ListenPatience).count())) != 1)
        return false;
    char byte;
    return ::read(fd, &byte, 1) == 0;
}

/// The port a bound socket got.
inline int boundPort(int fd)
{
    sockaddr_storage storage{};
    socklen_t len = sizeof(storage);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return -1;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}
