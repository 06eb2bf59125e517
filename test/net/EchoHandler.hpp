// A handler that sends back what it receives, or records it (client side).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <poll.h>

#include "ProtocolHandler.hpp"
#include "StreamSocket.hpp"

// Each call takes all buffered input and appends it to _received, so "ab" followed by "cd" reads
// back as "abcd". closeAfterEcho matters only together with echo; a handler that merely records
// leaves the connection open.
class EchoHandler : public SimpleSocketHandler
{
public:
    /// closeAfterEcho: shut the connection down once something was echoed.
    explicit EchoHandler(bool echo = true, bool closeAfterEcho = true)
        : _echo(echo)
        , _closeAfterEcho(closeAfterEcho)
    {
    }

    // Held weakly, so the handler does not prolong the socket's life; a user has to lock it and
    // cope with null.
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override { _socket = socket; }

    void handleIncomingMessage(SocketDisposition&) override
    {
        std::shared_ptr<StreamSocket> socket = _socket.lock();
        if (!socket)
            return;
        // This refers to the socket's own buffer: copy first, then clear, or the next call would
        // handle the same bytes again.
        std::vector<char>& in = socket->getInBuffer();
        const std::string data(in.begin(), in.end());
        in.clear();
        {
            // received() may run on another thread; the lock ends before anything is sent.
            std::lock_guard<std::mutex> lock(_mutex);
            _received += data;
        }
        if (_echo)
        {
            socket->send(data);
            if (_closeAfterEcho)
                socket->shutdown();
        }
    }

    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN; }
    void performWrites() override {}
    void onDisconnect() override { _disconnected = true; }

    std::string received() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }
    bool disconnected() const { return _disconnected; }

private:
    const bool _echo;
    const bool _closeAfterEcho;
    std::weak_ptr<StreamSocket> _socket;
    mutable std::mutex _mutex;
    std::string _received;
    std::atomic<bool> _disconnected{ false };
};
