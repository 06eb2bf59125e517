// A named poll-loop thread that owns a set of non-blocking sockets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>

#include "Socket.hpp"
#include "SocketDisposition.hpp"
#include "ThreadCheck.hpp"

namespace Poco
{
class URI;
} // namespace Poco

class ProtocolHandlerInterface;
class StreamSocket;

// Thread: its poll thread (the constructing thread until it starts); others post with addCallback
// or insertNewSocket. _newSockets, _newCallbacks and changes to _pollSockets are guarded by _mutex.
// Never destroyed on its own thread: its owner releases it elsewhere.
class SocketPoll
{
public:
    using CallbackFn = std::function<void()>;

    /// The longest sleep of one turn of the default loop.
    static const int32_t DefaultPollTimeoutMicroS;

    /// Switches the thread-ownership check off (state dump, late shutdown).
    static std::atomic<bool> InhibitThreadChecks;

    /// Most polls that can exist at once and be reached by wakeupWorld.
    static constexpr std::size_t WakeupRegistryCapacity = 16384;

    explicit SocketPoll(const std::string& name);
    virtual ~SocketPoll();

    SocketPoll(const SocketPoll&) = delete;
    SocketPoll& operator=(const SocketPoll&) = delete;

    const std::string& name() const { return _name; }

    virtual bool continuePolling() { return !_stop; }
    /// Runs on the poll thread after each wake-up.
    virtual void wakeupHook() {}
    virtual void pollingThread();
    /// Writes the poll's state; the caller writes the title. Poll thread, or a poll whose thread
    /// does not run (see StateReport for the others).
    virtual void dumpState(std::ostream& os) const;

    /// Starts the thread once; false when started already or when it cannot be made.
    bool startThread();
    /// Removes the sockets on the poll thread, stops it and joins it.
    void joinThread();
    void stop();
    bool isAlive() const { return _threadStarted && !_threadFinished; }

    void wakeup();
    /// Signal-safe apart from its error log line.
    static void wakeup(int fd);
    /// Wakes every poll that exists; safe in a signal handler.
    static void wakeupWorld();

    /// Hands a socket to the poll; adopted at its next wake-up. A caller that lets go of the
    /// socket moves it in, so that its last reference is never dropped on the caller's thread.
    void insertNewSocket(std::shared_ptr<Socket> newSocket);
    /// The same for many sockets at once, with one wake-up; the vector is left empty.
    void insertNewSockets(std::vector<std::shared_ptr<Socket>>& newSockets);
    /// Runs the function on the poll thread at its next wake-up.
    void addCallback(CallbackFn fn);
    /// Drops the callbacks that no thread will run any more (the poll's thread has ended), on
    /// the calling thread: a callback holding the poll's owner would otherwise keep it forever.
    void discardCallbacks();

    /// True on the poll's running thread.
    bool isPollThread() const { return _pollThreadId.load() == std::this_thread::get_id(); }

    /// Connects to a ws:// (plain) or any other scheme (TLS) URI and queues the WebSocket on
    /// this poll; returns once queued, not once upgraded. False (logged) when the host does not
    /// resolve, refuses at once or the upgrade request cannot be sent: the handler then never
    /// joins the poll. Any thread.
    bool insertNewWebSocketSync(const Poco::URI& uri,
                                const std::shared_ptr<ProtocolHandlerInterface>& websocketHandler);
    /// The same over an abstract Unix-domain name, optionally passing a descriptor along.
    void insertNewUnixSocket(const std::string& location, const std::string& pathAndQuery,
                             const std::shared_ptr<ProtocolHandlerInterface>& websocketHandler,
                             int shareFD = -1);
    /// Writes our upgrade request (with the descriptor, when given) and attaches the handler;
    /// false when the request could not be sent.
    static bool
    clientRequestWebsocketUpgrade(const std::shared_ptr<StreamSocket>& socket,
                                  const std::shared_ptr<ProtocolHandlerInterface>& websocketHandler,
                                  const std::string& pathAndQuery, int shareFD = -1,
                                  const std::string& host = "localhost");

    /// Polls of at least this many sockets wait on an epoll set of their input.
    static constexpr std::size_t DefaultEpollFromSockets = 64;
    /// Sets that count; before the thread starts or on the poll thread.
    void setEpollFromSockets(std::size_t sockets) { _epollFromSockets = sockets; }

    /// One turn; returns the ppoll result, or -1 when a socket's handler raised an error.
    int poll(int64_t timeoutMaxMicroS);

    /// Drops every socket; poll thread only.
    void removeSockets();

    /// Poll thread only.
    std::size_t getSocketCount() const
    {
        assertCorrectThread();
        return _pollSockets.size();
    }
    bool hasSocket(const std::shared_ptr<Socket>& socket) const;

    /// Reports a call from a thread other than the poll's (see ThreadChecker); silent while the
    /// thread does not run (before its start, after its end) and while InhibitThreadChecks is set.
    void assertCorrectThread() const;

    /// The thread's body.
    void pollingThreadEntry();

protected:
    bool isStopping() const { return _stop; }

private:
    void runCallbacksAndAdopt();
    /// Under _mutex: the socket waits for adoption, owned by no thread meanwhile.
    void queueNewSocket(std::shared_ptr<Socket>&& socket);
    /// Poll thread: registers what each socket wants with the epoll set where it changed, and
    /// lists in _waitFds the descriptors that ppoll itself waits for.
    void watchSockets(std::size_t size);
    /// Poll thread: the epoll set's ready events into _pollFds' revents.
    void collectReady(std::size_t size);
    void dispatch(std::size_t size, int& result);
    void dropAllSockets();
    /// Poll thread, under _mutex: the socket list changed.
    void socketsChanged() { ++_socketsVersion; }

    const std::string _name;
    int _wakeup[2];
    /// The poll thread's; changed only under _mutex, so the state dump may copy it under it.
    std::vector<std::shared_ptr<Socket>> _pollSockets;
    /// Guards the new sockets, the callbacks and changes to the poll sockets.
    mutable std::mutex _mutex;
    /// Guarded by _mutex.
    std::vector<std::shared_ptr<Socket>> _newSockets;
    /// Guarded by _mutex.
    std::vector<CallbackFn> _newCallbacks;
    /// The poll thread's.
    std::vector<CallbackFn> _runCallbacks;
    /// The poll thread's: one a socket this turn (its descriptor, events and what was reported).
    std::vector<pollfd> _pollFds;
    /// The poll thread's: what ppoll waits for: the wake-up pipe, the epoll set and any socket
    /// the epoll set refused.
    std::vector<pollfd> _waitFds;
    /// The poll thread's: the index in _pollFds of each socket in _waitFds (after the first two).
    std::vector<std::size_t> _waitIndex;
    /// The sockets' descriptors wait in an epoll set, so that a turn's ppoll and its answer do
    /// not grow with the idle sockets; -1 when none could be made (ppoll over every socket).
    int _epoll;
    /// The poll thread's, by descriptor: what the epoll set watches for it.
    // Thread: the poll thread; a value.
    struct Watched
    {
        /// The turn that last saw the descriptor among the sockets.
        uint64_t seen = 0;
        /// Counts the registrations of the number: a stale one (a file closed here but still
        /// open in a forked child) reports events for nobody.
        uint32_t generation = 0;
        uint32_t events = 0;
        bool registered = false;
        /// The epoll set refused it (not pollable that way): ppoll waits for it directly.
        bool direct = false;
        uint32_t ready = 0;
    };
    std::vector<Watched> _watched;
    /// Poll thread: registers or changes the descriptor's events; marks it direct on failure.
    void watch(int fd, Watched& watched, uint32_t events);
    /// Poll thread: takes a socket that leaves the poll out of the epoll set, while its
    /// descriptor still names it.
    void forget(const Socket& socket);
    /// Poll thread: replaces the epoll set by an empty one; every socket registers again.
    void renewSet();
    /// The poll thread's: the set reported a registration no socket of ours holds.
    bool _renewSet = false;
    std::size_t _registeredCount = 0;
    std::size_t _epollFromSockets = DefaultEpollFromSockets;
    std::size_t _directCount = 0;
    uint64_t _turn = 0;
    std::vector<struct epoll_event> _readyEvents;
    /// The poll thread's: counts changes of _pollSockets, so that a turn whose callbacks swapped
    /// sockets (at an unchanged count) does not hand out events meant for others.
    uint64_t _socketsVersion = 0;
    std::atomic<bool> _stop;
    std::thread _thread;
    std::atomic<bool> _threadStarted;
    std::atomic<bool> _threadFinished;
    /// Counts the thread's starts.
    std::atomic<uint64_t> _run;
    /// The constructing thread, then the poll thread once it runs.
    ThreadChecker _owner;
    /// The thread running the loop body, none outside it.
    std::atomic<std::thread::id> _pollThreadId;
};

/// A poll that also ends its loop once the process is told to terminate.
// Thread: as SocketPoll.
class TerminatingPoll : public SocketPoll
{
public:
    explicit TerminatingPoll(const std::string& name)
        : SocketPoll(name)
    {
    }

    bool continuePolling() override;
};
