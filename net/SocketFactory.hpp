// Decides what socket object, and so what protocol, an accepted connection gets.
#pragma once

#include <memory>

class Socket;

// Thread: the accepting poll's; stateless apart from what it is made with.
class SocketFactory
{
public:
    virtual ~SocketFactory() = default;

    /// Takes the accepted descriptor over: it is owned by the returned socket, and closed
    /// exactly once when create raises (by the socket object when one was made, else by the
    /// factory itself).
    virtual std::shared_ptr<Socket> create(int fd) = 0;
};
