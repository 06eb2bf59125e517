// The protocol spoken on a stream socket, and the session it hands complete messages to.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Socket.hpp"

class StreamSocket;
class MessageHandlerInterface;

// Thread: the poll thread of its socket.
class ProtocolHandlerInterface : public std::enable_shared_from_this<ProtocolHandlerInterface>
{
public:
    virtual ~ProtocolHandlerInterface() = default;

    /// Called once by whoever attaches this handler to a socket, right after.
    virtual void onConnect(const std::shared_ptr<StreamSocket>& socket) = 0;

    virtual void enableProcessInput(bool /*enable*/ = true) {}
    virtual bool processInputEnabled() const { return true; }

    /// Consumes what it can of the socket's input buffer.
    virtual void handleIncomingMessage(SocketDisposition& disposition) = 0;

    virtual int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) = 0;

    virtual void checkTimeout(Socket::TimePoint /*now*/) {}

    /// The socket may write and its output buffer holds less than one write turn: queue
    /// output. Called again while a call queues more and the turn is not full.
    virtual void performWrites() = 0;

    virtual void onDisconnect() {}

    virtual void dispose() { _msgHandler.reset(); }

    virtual int sendTextMessage(const char* data, std::size_t len, bool flush = false) const = 0;
    virtual int sendBinaryMessage(const char* data, std::size_t len, bool flush = false) const = 0;

    virtual void shutdown(bool goingAway = false, const std::string& statusMessage = std::string()) = 0;

    virtual void getIOStats(uint64_t& sent, uint64_t& recv) = 0;

    virtual void dumpState(std::ostream& os) { os << '\n'; }

    void setMessageHandler(const std::shared_ptr<MessageHandlerInterface>& msgHandler)
    {
        _msgHandler = msgHandler;
    }
    const std::shared_ptr<MessageHandlerInterface>& getMessageHandler() const
    {
        return _msgHandler;
    }

protected:
    std::shared_ptr<MessageHandlerInterface> _msgHandler;
};

// Thread: the poll thread of its protocol's socket.
class MessageHandlerInterface : public std::enable_shared_from_this<MessageHandlerInterface>
{
public:
    explicit MessageHandlerInterface(const std::shared_ptr<ProtocolHandlerInterface>& protocol = nullptr)
        : _protocol(protocol)
    {
    }
    virtual ~MessageHandlerInterface() = default;

    virtual void dispose()
    {
        if (_protocol)
        {
            _protocol->dispose();
            _protocol.reset();
        }
    }

    virtual bool hasQueuedMessages() const = 0;
    virtual void writeQueuedMessages() = 0;
    virtual void handleMessage(const std::vector<char>& data) = 0;
    virtual void onDisconnect() = 0;
    virtual void dumpState(std::ostream& os) = 0;

    const std::shared_ptr<ProtocolHandlerInterface>& getProtocol() const { return _protocol; }
    void setProtocol(const std::shared_ptr<ProtocolHandlerInterface>& protocol)
    {
        _protocol = protocol;
    }

protected:
    std::shared_ptr<ProtocolHandlerInterface> _protocol;
};

/// Base of handlers that never send WebSocket messages.
// Thread: the poll thread of its socket.
class SimpleSocketHandler : public ProtocolHandlerInterface
{
public:
    int sendTextMessage(const char*, std::size_t, bool = false) const override { return 0; }
    int sendBinaryMessage(const char*, std::size_t, bool = false) const override { return 0; }
    void shutdown(bool = false, const std::string& = std::string()) override {}
    void getIOStats(uint64_t&, uint64_t&) override {}
};
