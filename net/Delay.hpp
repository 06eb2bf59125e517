// Simulated network latency for tests: a connection spliced through a local socket pair whose
// traffic is held back a fixed time in each direction, served by the "delay_poll" thread.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <ostream>
#include <vector>

#include "Socket.hpp"
#include "StateReport.hpp"

// Thread: any; create() and dumpState() reach the delay poll through its own locking.
class Delay
{
public:
    /// Splices the real connection; returns the descriptor to use in its place, -1 on failure.
    static int create(int delayMs, int fd);
    /// The delay poll's state, when its thread runs; on that thread.
    static void dumpState(std::ostream& os);
    /// Any thread: the same, written on the delay poll's thread.
    static StateReport::Part askState();
};

// Thread: the "delay_poll" thread, with its destination (the same poll).
class DelaySocket : public Socket
{
public:
    // Thread: the delay poll's; a value.
    struct WriteChunk
    {
        WriteChunk(std::chrono::steady_clock::time_point sendTime)
            : _sendTime(sendTime)
        {
        }
        std::chrono::steady_clock::time_point _sendTime;
        /// Empty: a close marker.
        std::vector<char> _data;
    };

    enum class State
    {
        Active,
        FlushingWrites,
        Closed
    };

    DelaySocket(int delayMs, int fd);
    ~DelaySocket() override;

    void setDestination(const std::shared_ptr<DelaySocket>& destination)
    {
        _dest = destination;
    }

    int getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS) override;
    void handlePoll(SocketDisposition& disposition, TimePoint now, int events) override;
    void dumpState(std::ostream& os) override;

    void changeState(State newState);
    State getState() const { return _state; }

private:
    void queueCloseMarker();
    void readIncoming();
    void writeQueued(TimePoint now);

    int _delayMs;
    State _state;
    /// The other end of the splice. The poll owns both ends: held strongly here, the two would
    /// own each other and outlive the poll that dropped them, descriptors and all.
    std::weak_ptr<DelaySocket> _dest;
    std::list<std::shared_ptr<WriteChunk>> _chunks;
};
