// Makes the socket of an accepted prisoner connection.
#pragma once

#include <memory>

#include "SocketFactory.hpp"

// Thread: the prisoner poll's; stateless.
class PrisonerSocketFactory final : public SocketFactory
{
public:
    /// A stream socket with a fresh dispatcher, expecting a descriptor with its first data.
    std::shared_ptr<Socket> create(int fd) override;
};
