// The root of every descriptor a poll thread owns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

#include "ThreadCheck.hpp"

class SocketDisposition;

// Thread: its owner (see getThreadOwner): the poll it is in, none between polls; _owner is
// atomic, InhibitThreadChecks too.
class Socket
{
public:
    enum class Type
    {
        IPv4,
        IPv6,
        All,
        Unix
    };

    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr int DefaultSendBufferSize = 16384;
    /// Kernel-reported send-buffer sizes above this are clamped to ClampedSendBufferSize.
    static constexpr int MaxSendBufferSize = 262144;
    static constexpr int ClampedSendBufferSize = 131072;

    /// Switches the thread-ownership check off (state dump, late shutdown).
    static std::atomic<bool> InhibitThreadChecks;

    explicit Socket(Type type);
    /// Adopts an open descriptor.
    explicit Socket(int fd);
    virtual ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    /// Stops traffic in both directions; the descriptor stays open until destruction.
    virtual void shutdown();

    /// The poll events wanted this turn; may lower timeoutMaxMicroS to a deadline of its own.
    virtual int getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS) = 0;

    /// Handles one poll turn; events is 0 when nothing was reported.
    virtual void handlePoll(SocketDisposition& disposition, TimePoint now, int events) = 0;

    virtual void dumpState(std::ostream&) {}

    /// The empty id means no owner (the socket travels between polls).
    virtual void setThreadOwner(const std::thread::id& id);

    int getFD() const { return _fd; }
    std::thread::id getThreadOwner() const { return _owner.getOwner(); }

    const std::string& clientAddress() const { return _clientAddress; }
    void setClientAddress(const std::string& address) { _clientAddress = address; }

    /// Loopback addresses (IPv4-mapped ones too) and Unix-domain paths.
    bool isLocal() const;
    static bool isLocalAddress(const std::string& address);

    /// The peer's process id from its credentials, -1 on failure.
    int getPid() const;

    int getSendBufferSize() const { return _sendBufferSize; }
    bool setSocketBufferSize(int size);
    /// The size kept for a read-back kernel value.
    static int clampSendBufferSize(int readBack);

    /// Reports a call from a thread other than the owner (see ThreadChecker); silent for a socket
    /// with no owner and while InhibitThreadChecks is set.
    void assertCorrectThread() const;

    /// A non-blocking stream socket of the type's family; -1 on failure.
    static int createSocket(Type type);

private:
    void init();

    std::string _clientAddress;
    int _fd;
    int _sendBufferSize;
    ThreadChecker _owner;
};
