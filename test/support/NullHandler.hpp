// A protocol handler that does nothing, for driving a stream socket by hand.
#pragma once

#include <poll.h>

#include "ProtocolHandler.hpp"

class NullHandler : public SimpleSocketHandler
{
public:
    void onConnect(const std::shared_ptr<StreamSocket>&) override {}
    void handleIncomingMessage(SocketDisposition&) override {}
    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void performWrites() override {}
};
