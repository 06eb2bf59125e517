// Listening sockets: TCP for the clients, an abstract Unix-domain name for our own children.
#pragma once

#include <memory>
#include <string>

#include "Socket.hpp"
#include "SocketFactory.hpp"

class SocketPoll;

// Thread: its accept poll's thread; accepted sockets go to the client poll by insertNewSocket.
class ServerSocket : public Socket
{
public:
    enum class Type
    {
        Local, ///< Loopback only.
        Public ///< Every address.
    };

    ServerSocket(Socket::Type type, SocketPoll& clientPoller,
                 std::shared_ptr<SocketFactory> sockFactory);

    virtual bool bind(Type type, int port);
    bool listen(int backlog);

    /// The next accepted connection made into a socket, or null.
    virtual std::shared_ptr<Socket> accept();

    int getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS) override;
    void handlePoll(SocketDisposition& disposition, TimePoint now, int events) override;
    void dumpState(std::ostream& os) override;

    Socket::Type getSocketType() const { return _type; }

protected:
    std::shared_ptr<SocketFactory>& factory() { return _sockFactory; }

private:
    Socket::Type _type;
    SocketPoll& _clientPoller;
    std::shared_ptr<SocketFactory> _sockFactory;
};

/// Listens on a random abstract name; only peers of our own user and group get through.
// Thread: as ServerSocket.
class LocalServerSocket : public ServerSocket
{
public:
    LocalServerSocket(SocketPoll& clientPoller, std::shared_ptr<SocketFactory> sockFactory)
        : ServerSocket(Socket::Type::Unix, clientPoller, std::move(sockFactory))
    {
    }

    /// The TCP form does not apply here.
    bool bind(Type, int) override { return false; }
    /// Binds a fresh name and returns it (without the leading NUL); empty on failure.
    std::string bind();

    std::shared_ptr<Socket> accept() override;

    /// "sorvane-", or its snap-confined form.
    static std::string namePrefix();

    /// Random characters after the prefix.
    static constexpr std::size_t RandomNameLength = 8;
};
