#include "SocketPoll.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "HexUtil.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "SigUtil.hpp"
#include "SignalLine.hpp"

const int32_t SocketPoll::DefaultPollTimeoutMicroS = 5 * 1000 * 1000;
std::atomic<bool> SocketPoll::InhibitThreadChecks(false);

namespace
{
// The wake-up registry is read by signal handlers while polls come and go on other threads,
// so it is a fixed array that never moves: each slot holds a write end plus one, 0 when free.
// Constant zero-initialisation makes it usable before any constructor runs (polls of other
// files' statics register here); the empty braces say so to the compiler.
std::atomic<int> WakeupRegistry[SocketPoll::WakeupRegistryCapacity]{};
std::atomic<std::size_t> WakeupRegistryEnd{ 0 };
// Walks of the registry in progress; a destructor waits for them before closing its pipe,
// so that a walk never writes to a descriptor number that was closed and reused.
std::atomic<int> WakeupWalkers{ 0 };
std::mutex WakeupRegistryMutex;

void registerWakeup(int fd, const std::string& name)
{
    std::lock_guard<std::mutex> lock(WakeupRegistryMutex);
    const std::size_t end = WakeupRegistryEnd.load();
    for (std::size_t i = 0; i < SocketPoll::WakeupRegistryCapacity; ++i)
    {
        if (WakeupRegistry[i].load() == 0)
        {
            WakeupRegistry[i].store(fd + 1);
            if (i >= end)
                WakeupRegistryEnd.store(i + 1);
            return;
        }
    }
    LOG_ERR("Wakeup registry full: poll [" << name << "] will not be woken by wakeupWorld.");
}

void unregisterWakeup(int fd)
{
    {
        std::lock_guard<std::mutex> lock(WakeupRegistryMutex);
        const std::size_t end = WakeupRegistryEnd.load();
        for (std::size_t i = 0; i < end; ++i)
        {
            if (WakeupRegistry[i].load() == fd + 1)
            {
                WakeupRegistry[i].store(0);
                break;
            }
        }
    }

    while (WakeupWalkers.load() != 0)
        std::this_thread::yield();
}

/// Writes one wake byte; 0 or the errno of a failure that matters.
int writeWakeByte(int fd)
{
    constexpr char byte = 'w';
    for (;;)
    {
        if (::write(fd, &byte, 1) >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        // A full pipe already has a wake-up pending.
        return errno == EAGAIN ? 0 : errno;
    }
}

void logWakeupError(int fd, int err)
{
    LOG_ERR("wakeup socket #" << fd << " is closed at wakeup?"
                              << " (" << Util::symbolicErrno(err) << ": " << std::strerror(err)
                              << ')');
}
} // namespace

SocketPoll::SocketPoll(const std::string& name)
    : _name(name)
    , _wakeup{ -1, -1 }
    , _epoll(-1)
    , _stop(false)
    , _threadStarted(false)
    , _threadFinished(false)
    , _run(0)
{
    if (::pipe2(_wakeup, O_NONBLOCK | O_CLOEXEC) == -1)
        throw std::runtime_error("Failed to allocate pipe for SocketPoll [" + _name + "] waking.");
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (_epoll < 0)
        LOG_WRN("Poll [" << _name << "] has no epoll set (" << std::strerror(errno)
                         << "): each turn polls every socket.");

    registerWakeup(_wakeup[1], _name);
    SigUtil::setWakeupWorld(&SocketPoll::wakeupWorld);
}

SocketPoll::~SocketPoll()
{
    if (_thread.joinable() && _thread.get_id() == std::this_thread::get_id())
    {
        // The thread would go on running in freed memory: there is no way to carry on.
        const std::string message = "Poll [" + _name + "] destroyed on its own thread.";
        LOG_FTL(message);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::abort();
    }

    joinThread();

    unregisterWakeup(_wakeup[1]);
    ::close(_wakeup[0]);
    ::close(_wakeup[1]);
    _wakeup[0] = -1;
    _wakeup[1] = -1;
    if (_epoll >= 0)
        ::close(_epoll);
    _epoll = -1;
}

bool SocketPoll::startThread()
{
    if (_threadStarted)
        return false;

    _threadStarted = true;
    _threadFinished = false;
    _stop = false;
    ++_run;
    try
    {
        _thread = std::thread(&SocketPoll::pollingThreadEntry, this);
        return true;
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to start poll thread: " << exc.what());
        _threadStarted = false;
    }
    return false;
}

void SocketPoll::joinThread()
{
    if (isAlive())
    {
        // The thread may end before it takes this callback; it must not then empty the poll of
        // a later run.
        const uint64_t run = _run;
        addCallback(
            [this, run]()
            {
                if (_run == run)
                    removeSockets();
            });
        stop();
    }

    if (_threadStarted && _thread.joinable())
    {
        if (_thread.get_id() == std::this_thread::get_id())
        {
            LOG_ERR("DEADLOCK PREVENTED: joining own thread!");
            return;
        }
        _thread.join();
        _threadStarted = false;
    }
}

void SocketPoll::stop()
{
    LOG_DBG("Stopping " << _name << '.');
    _stop = true;
    wakeup();
}

void SocketPoll::wakeup()
{
    if (!isAlive())
        LOG_WRN("Waking up dead poll thread [" << _name << "], started: " << _threadStarted.load()
                                               << ", finished: " << _threadFinished.load());
    const int err = writeWakeByte(_wakeup[1]);
    if (err)
        logWakeupError(_wakeup[1], err);
}

void SocketPoll::wakeup(int fd)
{
    const int err = writeWakeByte(fd);
    if (err)
        logWakeupError(fd, err);
}

void SocketPoll::wakeupWorld()
{
    WakeupWalkers.fetch_add(1);
    const std::size_t end = WakeupRegistryEnd.load();
    for (std::size_t i = 0; i < end; ++i)
    {
        const int slot = WakeupRegistry[i].load();
        if (slot > 0 && writeWakeByte(slot - 1) != 0)
        {
            // Signal handlers call this: only signal-safe writers here.
            Log::SignalLine line(nullptr);
            line << "wakeup socket #" << static_cast<std::size_t>(slot - 1)
                 << " is closed at wakeup?\n";
            line.write();
        }
    }
    WakeupWalkers.fetch_sub(1);
}

void SocketPoll::insertNewSocket(std::shared_ptr<Socket> newSocket)
{
    if (!newSocket)
        return;

    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        wasEmpty = _newSockets.empty();
        queueNewSocket(std::move(newSocket));
    }
    // Sockets already waiting have their wake byte coming: the poll drains the pipe and the list
    // under the lock, so a byte written after it is at worst one spare turn, never a lost one.
    if (wasEmpty)
        wakeup();
}

void SocketPoll::insertNewSockets(std::vector<std::shared_ptr<Socket>>& newSockets)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const bool wasEmpty = _newSockets.empty();
        for (std::shared_ptr<Socket>& socket : newSockets)
        {
            if (!socket)
                continue;
            queueNewSocket(std::move(socket));
            wake = wasEmpty;
        }
        newSockets.clear();
    }
    // As in insertNewSocket.
    if (wake)
        wakeup();
}

void SocketPoll::queueNewSocket(std::shared_ptr<Socket>&& socket)
{
    LOG_DBG("Inserting socket #" << socket->getFD() << " into " << _name);
    socket->setThreadOwner(std::thread::id());
    _newSockets.push_back(std::move(socket));
}

void SocketPoll::addCallback(CallbackFn fn)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const bool wasEmpty = _newCallbacks.empty();
    _newCallbacks.push_back(std::move(fn));
    if (wasEmpty)
        wakeup();
}

void SocketPoll::discardCallbacks()
{
    std::vector<CallbackFn> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        dropped.swap(_newCallbacks);
    }
    if (!dropped.empty())
        LOG_DBG("Poll [" << _name << "] drops " << dropped.size() << " callbacks never run.");
}

int SocketPoll::poll(int64_t timeoutMaxMicroS)
{
    assertCorrectThread();

    const Socket::TimePoint now = std::chrono::steady_clock::now();
    const std::size_t size = _pollSockets.size();
    _pollFds.resize(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        const int events = _pollSockets[i]->getPollEvents(now, timeoutMaxMicroS);
        _pollFds[i].fd = _pollSockets[i]->getFD();
        _pollFds[i].events = static_cast<short>(events);
        _pollFds[i].revents = 0;
    }
    watchSockets(size);

    if (timeoutMaxMicroS < 0)
        timeoutMaxMicroS = 0;
    struct timespec timeout;
    timeout.tv_sec = timeoutMaxMicroS / (1000 * 1000);
    timeout.tv_nsec = (timeoutMaxMicroS % (1000 * 1000)) * 1000;

    int rc;
    do
    {
        LOG_TRC("ppoll start, timeoutMicroS: " << timeoutMaxMicroS << " size " << size);
        rc = ::ppoll(_waitFds.data(), _waitFds.size(), &timeout, nullptr);
        LOG_TRC("Poll completed with " << rc << " live polls max (" << timeoutMaxMicroS << "us)"
                                       << (rc == 0 ? "(timedout)" : ""));
    } while (rc < 0 && errno == EINTR);

    const uint64_t polledVersion = _socketsVersion;
    const bool woken = _waitFds[0].revents != 0;
    if (woken)
        runCallbacksAndAdopt();

    // Sockets were adopted, removed or swapped: their events stay pending for the next turn
    // (the epoll set reports a level, not an edge).
    if (_socketsVersion != polledVersion)
        return rc;

    collectReady(size);
    if (rc > 0)
    {
        // As ppoll over every socket would count: the sockets with events and the wake-up.
        rc = woken ? 1 : 0;
        for (std::size_t i = 0; i < size; ++i)
            if (_pollFds[i].revents)
                ++rc;
    }
    dispatch(size, rc);
    return rc;
}

void SocketPoll::renewSet()
{
    // A file closed here but still open elsewhere (a child between fork and exec) stays in
    // the set under a number we no longer name, and would wake every turn: start afresh.
    _renewSet = false;
    LOG_DBG("Poll [" << _name << "] renews its epoll set.");
    const int fresh = ::epoll_create1(EPOLL_CLOEXEC);
    if (fresh < 0)
        return;
    ::close(_epoll);
    _epoll = fresh;
    for (Watched& watched : _watched)
        watched.registered = false;
    _registeredCount = 0;
}

void SocketPoll::watchSockets(std::size_t size)
{
    ++_turn;
    if (_renewSet && _epoll >= 0)
        renewSet();
    // With few sockets one ppoll over all costs less than the set's extra call a turn. Once in
    // the set, sockets stay until their count has halved, so that it does not flap.
    const bool inSet = _registeredCount > 0;
    const bool useSet =
        _epoll >= 0 && size >= (inSet ? _epollFromSockets / 2 : _epollFromSockets);
    if (inSet && !useSet)
        renewSet();
    _waitFds.resize(2);
    _waitIndex.clear();
    _waitFds[0].fd = _wakeup[0];
    _waitFds[0].events = POLLIN;
    _waitFds[0].revents = 0;
    // Without the epoll set the slot is ignored (a negative descriptor).
    _waitFds[1].fd = useSet ? _epoll : -1;
    _waitFds[1].events = POLLIN;
    _waitFds[1].revents = 0;

    std::size_t registeredSeen = 0;
    std::size_t directSeen = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const int fd = _pollFds[i].fd;
        if (fd < 0)
            continue;
        if (static_cast<std::size_t>(fd) >= _watched.size())
            _watched.resize(static_cast<std::size_t>(fd) + 1);
        Watched& watched = _watched[fd];
        watched.seen = _turn;
        // Poll and epoll share the bit values of these events. Output comes and goes with
        // every queued message: ppoll asks for it directly, so that the set does not change
        // twice for each write.
        const uint32_t events = static_cast<uint16_t>(_pollFds[i].events);
        const uint32_t steady = events & ~static_cast<uint32_t>(POLLOUT);
        if (useSet && !watched.direct && (!watched.registered || watched.events != steady))
            watch(fd, watched, steady);
        if (watched.registered)
            ++registeredSeen;
        if (watched.direct)
            ++directSeen;
        if (!useSet || watched.direct || (events & POLLOUT))
        {
            _waitIndex.push_back(i);
            _waitFds.push_back(_pollFds[i]);
        }
    }

    if (registeredSeen == _registeredCount && directSeen == _directCount)
        return;
    // A socket left without being forgotten (its descriptor was gone by then). Its number
    // may be another thread's now, so it is not named to the set again: the set is renewed.
    for (std::size_t fd = 0; fd < _watched.size(); ++fd)
    {
        Watched& watched = _watched[fd];
        if (watched.seen == _turn)
            continue;
        if (watched.registered)
        {
            watched.registered = false;
            --_registeredCount;
            _renewSet = true;
        }
        if (watched.direct)
        {
            watched.direct = false;
            --_directCount;
        }
    }
}

void SocketPoll::forget(const Socket& socket)
{
    // While the socket is still ours its descriptor is open and names it; once moved or
    // closed, the number may belong to another thread's file.
    const int fd = socket.getFD();
    if (fd < 0 || static_cast<std::size_t>(fd) >= _watched.size())
        return;
    Watched& watched = _watched[fd];
    if (watched.registered)
    {
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
        watched.registered = false;
        --_registeredCount;
    }
    if (watched.direct)
    {
        // A number polled directly tries the set again when it comes back.
        watched.direct = false;
        --_directCount;
    }
}

void SocketPoll::watch(int fd, Watched& watched, uint32_t events)
{
    struct epoll_event event = {};
    event.events = events;
    int op = watched.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    uint32_t generation = op == EPOLL_CTL_ADD ? watched.generation + 1 : watched.generation;
    event.data.u64 = (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
    int ctl = ::epoll_ctl(_epoll, op, fd, &event);
    // A closed descriptor left the set by itself and its number came back; one that left the
    // poll and came back before the sweep is in it still.
    if (ctl != 0 && errno == ENOENT && op == EPOLL_CTL_MOD)
    {
        op = EPOLL_CTL_ADD;
        generation = watched.generation + 1;
        event.data.u64 = (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
        ctl = ::epoll_ctl(_epoll, op, fd, &event);
    }
    else if (ctl != 0 && errno == EEXIST && op == EPOLL_CTL_ADD)
    {
        // Its registration carries an older generation: replace it.
        ctl = ::epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event);
    }

    if (ctl == 0)
    {
        if (!watched.registered)
            ++_registeredCount;
        watched.registered = true;
        watched.events = events;
        watched.generation = generation;
        return;
    }

    LOG_DBG("Poll [" << _name << "] polls socket #" << fd << " directly: "
                     << std::strerror(errno));
    if (watched.registered)
        --_registeredCount;
    watched.registered = false;
    watched.direct = true;
    ++_directCount;
}

void SocketPoll::collectReady(std::size_t size)
{
    // A socket asked directly for output may be in the set for its input too: both count.
    for (std::size_t k = 0; k < _waitIndex.size(); ++k)
        _pollFds[_waitIndex[k]].revents = _waitFds[k + 2].revents;

    if (_epoll < 0 || _waitFds[1].revents == 0)
        return;
    if (_registeredCount == 0)
    {
        _renewSet = true;
        return;
    }

    // Room for every registration: one call takes all that are ready.
    _readyEvents.resize(_registeredCount);
    const int ready =
        ::epoll_wait(_epoll, _readyEvents.data(), static_cast<int>(_readyEvents.size()), 0);
    if (ready <= 0)
        return;
    for (int k = 0; k < ready; ++k)
    {
        const uint64_t data = _readyEvents[k].data.u64;
        const std::size_t fd = static_cast<uint32_t>(data);
        const uint32_t generation = static_cast<uint32_t>(data >> 32);
        if (fd < _watched.size() && _watched[fd].registered
            && _watched[fd].generation == generation)
            _watched[fd].ready = _readyEvents[k].events;
        else
            _renewSet = true;
    }
    for (std::size_t i = 0; i < size; ++i)
    {
        const int fd = _pollFds[i].fd;
        if (fd < 0 || !_watched[fd].registered)
            continue;
        _pollFds[i].revents = static_cast<short>(_pollFds[i].revents | _watched[fd].ready);
        _watched[fd].ready = 0;
    }
}

void SocketPoll::runCallbacksAndAdopt()
{
    assertCorrectThread();
    {
        std::lock_guard<std::mutex> lock(_mutex);

        char discard[4];
        (void)!::read(_wakeup[0], discard, sizeof(discard));

        const std::thread::id self = std::this_thread::get_id();
        for (const std::shared_ptr<Socket>& socket : _newSockets)
        {
            socket->setThreadOwner(self);
            _pollSockets.push_back(socket);
        }
        if (!_newSockets.empty())
            socketsChanged();
        _newSockets.clear();

        // Swapping keeps both lists' storage: no allocation in the steady state.
        _runCallbacks.swap(_newCallbacks);
    }

    for (CallbackFn& callback : _runCallbacks)
    {
        try
        {
            callback();
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Exception while invoking poll [" << _name << "] callback: " << exc.what());
        }
    }
    _runCallbacks.clear();

    try
    {
        wakeupHook();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Exception while invoking poll [" << _name << "] wakeup hook: " << exc.what());
    }
}

void SocketPoll::dispatch(std::size_t size, int& result)
{
    assertCorrectThread();
    const Socket::TimePoint newNow = std::chrono::steady_clock::now();

    // Last socket first, so a handler may close or move its own socket.
    for (std::size_t i = size; i-- > 0;)
    {
        SocketDisposition disposition(_pollSockets[i]);
        try
        {
            _pollSockets[i]->handlePoll(disposition, newNow, _pollFds[i].revents);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Error while handling poll for socket #" << _pollSockets[i]->getFD() << " in "
                                                            << _name << ": " << exc.what());
            disposition.setClosed();
            result = -1;
        }

        if (!disposition.isContinue())
        {
            LOG_DBG("Removing socket #" << _pollSockets[i]->getFD() << " (of "
                                        << _pollSockets.size() << ") from " << _name);
            forget(*_pollSockets[i]);
            // The disposition still holds a reference: nothing is destroyed under the lock.
            std::lock_guard<std::mutex> lock(_mutex);
            _pollSockets.erase(_pollSockets.begin() + i);
            socketsChanged();
        }

        disposition.execute();
    }
}

void SocketPoll::removeSockets()
{
    LOG_DBG("Removing all sockets from " << _name << '.');
    assertCorrectThread();

    while (!_pollSockets.empty())
    {
        std::shared_ptr<Socket> socket = _pollSockets.back();
        LOG_DBG("Removing socket #" << socket->getFD() << " from " << _name);
        socket->assertCorrectThread();
        forget(*socket);
        socket->setThreadOwner(std::thread::id());
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _pollSockets.pop_back();
            socketsChanged();
        }
        // The last reference goes here, outside the lock.
        socket.reset();
    }
}

bool SocketPoll::hasSocket(const std::shared_ptr<Socket>& socket) const
{
    assertCorrectThread();
    for (const std::shared_ptr<Socket>& s : _pollSockets)
        if (s == socket)
            return true;
    return false;
}

void SocketPoll::dropAllSockets()
{
    std::vector<std::shared_ptr<Socket>> sockets;
    std::vector<std::shared_ptr<Socket>> newSockets;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        sockets.swap(_pollSockets);
        newSockets.swap(_newSockets);
        socketsChanged();
    }
    for (const std::shared_ptr<Socket>& socket : sockets)
        forget(*socket);
}

void SocketPoll::assertCorrectThread() const
{
    if (InhibitThreadChecks || !isAlive() || _owner.isOwnerOrUnowned())
        return;
    _owner.reportForeignCall("poll [" + _name + "]" + (_stop ? " (stopping)" : ""));
}

void SocketPoll::pollingThread()
{
    while (continuePolling())
        poll(DefaultPollTimeoutMicroS);
}

void SocketPoll::pollingThreadEntry()
{
    try
    {
        Util::setThreadName(_name);
        _owner.bind();
        _pollThreadId = std::this_thread::get_id();
        LOG_INF("Starting polling thread [" << _name << "] with thread affinity set to "
                                            << Log::to_string(_owner.getOwner()) << '.');

        pollingThread();

        dropAllSockets();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Exception in polling thread [" << _name << "]: " << exc.what());
    }

    _pollThreadId = std::thread::id();
    _threadFinished = true;
    LOG_INF("Finished polling thread [" << _name << "].");
}

void SocketPoll::dumpState(std::ostream& os) const
{
    // The poll thread changes its socket list only under the mutex: copy it under the mutex
    // and dump the copy, so that no lock is held while sockets write their state.
    std::vector<std::shared_ptr<Socket>> sockets;
    std::size_t callbacks;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        sockets = _pollSockets;
        callbacks = _newCallbacks.size();
    }

    os << " Poll [" << sockets.size() << "] - wakeup r: " << _wakeup[0] << " w: " << _wakeup[1]
       << '\n';
    if (callbacks > 0)
        os << "\tcallbacks: " << callbacks << '\n';
    os << "\tfd\tevents\trsize\twsize\n";
    for (const std::shared_ptr<Socket>& socket : sockets)
        socket->dumpState(os);
}

bool TerminatingPoll::continuePolling()
{
    if (isStopping())
        return false;
    return !SigUtil::getTerminationFlag();
}
