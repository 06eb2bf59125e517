// A socket over one end of a socket pair whose poll handling is supplied by the test.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Socket.hpp"
#include "SocketDisposition.hpp"

// Joins two connected stream ends: one is handed to the Socket base, the other stays with the
// test, so bytes written to peer() make this socket readable. Each handlePoll call is counted and
// recorded, then passed to the test's handler if there is one.
class TestSocket : public Socket
{
public:
    using Handler = std::function<void(TestSocket&, SocketDisposition&, int events)>;

    /// Makes the pair; the test keeps the other end in peer().
    static std::shared_ptr<TestSocket> create(Handler handler = nullptr)
    {
        int fds[2];
        // SOCK_NONBLOCK applies to both ends, so a read on peer() with nothing waiting fails with
        // EAGAIN instead of blocking the test.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        return std::make_shared<TestSocket>(fds[0], fds[1], std::move(handler));
    }

    TestSocket(int fd, int peer, Handler handler)
        : Socket(fd)
        , _peer(peer)
        , _handler(std::move(handler))
    {
    }

    ~TestSocket() override
    {
        // Runs before the close, so the callback still finds peer() open.
        if (onDestroy)
            onDestroy();
        ::close(_peer);
    }

    int peer() const { return _peer; }

    int getPollEvents(TimePoint, int64_t&) override { return POLLIN; }

    void handlePoll(SocketDisposition& disposition, TimePoint, int events) override
    {
        // Updated before the handler runs, so on the first poll the handler already reads handled
        // as 1.
        ++handled;
        lastEvents = events;
        if (_handler)
            _handler(*this, disposition, events);
    }

    void dumpState(std::ostream& os) override { os << "\tsocket " << getFD() << '\n'; }

    int handled = 0;
    // Stays -1 until the first poll, which tells "never polled" from a poll with events 0.
    int lastEvents = -1;
    std::function<void()> onDestroy;

private:
    int _peer;
    Handler _handler;
};
