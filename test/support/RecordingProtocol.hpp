// A protocol handler without a socket that records what a session sends and how it closes.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ProtocolHandler.hpp"

// Thread: the test's.
class RecordingProtocol : public ProtocolHandlerInterface
{
public:
    // Thread: any; a value.
    struct Frame
    {
        bool binary;
        std::string data;
    };

    void onConnect(const std::shared_ptr<StreamSocket>&) override {}
    void handleIncomingMessage(SocketDisposition&) override {}
    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void performWrites() override {}

    int sendTextMessage(const char* data, std::size_t len, bool flush = false) const override
    {
        frames.push_back(Frame{ false, std::string(data, len) });
        flushed = flushed || flush;
        return static_cast<int>(len);
    }
    int sendBinaryMessage(const char* data, std::size_t len, bool flush = false) const override
    {
        frames.push_back(Frame{ true, std::string(data, len) });
        flushed = flushed || flush;
        return static_cast<int>(len);
    }

    void shutdown(bool goingAway = false, const std::string& statusMessage = std::string()) override
    {
        closes.push_back(std::string(goingAway ? "1001 " : "1000 ") + statusMessage);
    }

    void getIOStats(uint64_t& sent, uint64_t& recv) override
    {
        sent = 100;
        recv = 7;
    }

    void dispose() override
    {
        ++disposals;
        ProtocolHandlerInterface::dispose();
    }

    mutable std::vector<Frame> frames;
    mutable bool flushed = false;
    /// "1000 reason" or "1001 reason" per shutdown.
    std::vector<std::string> closes;
    int disposals = 0;
};
