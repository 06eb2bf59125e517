// Makes the socket of an accepted prisoner connection.
#pragma once

#include <memory>

class StreamSocket;

// TODO(merge): derive from SocketFactory (net/ServerSocket.hpp) and return std::shared_ptr<Socket>.
class PrisonerSocketFactory
{
public:
    virtual ~PrisonerSocketFactory() = default;

    /// A stream socket with a fresh dispatcher, expecting a descriptor with its first data.
    std::shared_ptr<StreamSocket> create(int fd);
};
