// Listening sockets: TCP for the clients, an abstract Unix-domain name for our own children.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "Socket.hpp"
#include "SocketFactory.hpp"

class SocketPoll;

// Thread: its accept poll's thread; each turn accepts what waits (up to MaxAcceptPerTurn) and
// hands it to the client poll by insertNewSockets. Out of descriptors, it sheds the waiting
// connections with a spare one and pauses accepting.
class ServerSocket : public Socket
{
public:
    /// The first pause after accepting ran out of descriptors; it doubles up to the longest.
    static constexpr std::chrono::milliseconds FirstAcceptPause{ 100 };
    static constexpr std::chrono::milliseconds LongestAcceptPause{ 1600 };
    /// Most waiting connections shed in one turn.
    static constexpr int MaxShedPerTurn = 64;
    /// Most connections accepted in one turn; handed to the client poll with one wake-up.
    static constexpr int MaxAcceptPerTurn = 64;
    /// After a turn that accepted, the listener rests this long so that the connections coming
    /// meanwhile are taken by one wake-up, not one each.
    static constexpr std::chrono::microseconds AcceptBatchWindow{ 200 };

    enum class Type
    {
        Local, ///< Loopback only.
        Public ///< Every address.
    };

    ServerSocket(Socket::Type type, SocketPoll& clientPoller,
                 std::shared_ptr<SocketFactory> sockFactory);
    ~ServerSocket() override;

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
    /// accept4 with SOCK_NONBLOCK; remembers the errno of a failure for handlePoll.
    int acceptDescriptor(sockaddr* address, socklen_t* length);

private:
    /// Accepts and closes waiting connections with the spare descriptor's room; how many.
    int shedWaitingConnections();
    void pauseAccepting(TimePoint now, int err);

    Socket::Type _type;
    SocketPoll& _clientPoller;
    std::shared_ptr<SocketFactory> _sockFactory;
    /// Held so that one descriptor is free to shed a connection when the process has none.
    int _spareFD;
    int _acceptErrno = 0;
    TimePoint _acceptResumes;
    std::chrono::milliseconds _acceptPause = FirstAcceptPause;
    /// This turn's accepted sockets; empty between turns, kept for its storage.
    std::vector<std::shared_ptr<Socket>> _accepted;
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
