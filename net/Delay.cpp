#include "Delay.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "HexUtil.hpp"
#include "SocketPoll.hpp"

namespace
{
/// Made at program load, so its wake-up pipe is registered from the start.
SocketPoll DelayPoll("delay_poll");
std::mutex DelayPollStartMutex;

constexpr std::size_t ReadChunkSize = 64 * 1024;

/// One line on standard error in one write, so lines of threads do not interleave.
void report(const std::string& line)
{
    const std::string text = line + '\n';
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::string errorText(int err)
{
    return Util::symbolicErrno(err) + ": " + std::strerror(err);
}
} // namespace

DelaySocket::DelaySocket(int delayMs, int fd)
    : Socket(fd)
    , _delayMs(delayMs)
    , _state(State::Active)
{
}

DelaySocket::~DelaySocket()
{
    _chunks.clear();
    _dest.reset();
}

int DelaySocket::getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS)
{
    if (_chunks.empty())
        return POLLIN;

    const TimePoint sendTime = _chunks.front()->_sendTime;
    const int64_t remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(sendTime - now).count();
    if (remaining < timeoutMaxMicroS)
    {
        std::ostringstream oss;
        oss << '#' << getFD() << " reset timeout max to " << remaining << "us from "
            << timeoutMaxMicroS << "us";
        report(oss.str());
        timeoutMaxMicroS = remaining;
    }
    return sendTime < now ? POLLIN | POLLOUT : POLLIN;
}

void DelaySocket::readIncoming()
{
    auto chunk = std::make_shared<WriteChunk>(std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(_delayMs));
    chunk->_data.resize(ReadChunkSize);
    ssize_t len;
    do
        len = ::read(getFD(), chunk->_data.data(), ReadChunkSize);
    while (len < 0 && errno == EINTR);

    if (len > 0)
    {
        report('#' + std::to_string(getFD()) + " read " + std::to_string(len) +
               " to queue: " + std::to_string(_chunks.size()));
        chunk->_data.resize(len);
        if (std::shared_ptr<DelaySocket> dest = _dest.lock())
            dest->_chunks.push_back(chunk);
    }
    else if (len == 0)
        changeState(State::FlushingWrites);
    else if (errno != EAGAIN)
    {
        report('#' + std::to_string(getFD()) + " error : " + errorText(errno));
        changeState(State::Closed);
    }
}

void DelaySocket::writeQueued(TimePoint now)
{
    if (_chunks.empty())
    {
        if (_state == State::FlushingWrites)
            changeState(State::Closed);
        return;
    }

    std::shared_ptr<WriteChunk> chunk = _chunks.front();
    const auto sinceDue =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - chunk->_sendTime).count();
    if (sinceDue < 0)
        return;

    if (chunk->_data.empty())
    {
        report('#' + std::to_string(getFD()) + " handling delayed close");
        changeState(State::Closed);
        return;
    }

    ssize_t len;
    do
        len = ::send(getFD(), chunk->_data.data(), chunk->_data.size(), MSG_NOSIGNAL);
    while (len < 0 && errno == EINTR);

    if (len >= 0)
    {
        report('#' + std::to_string(getFD()) + " written onwards " + std::to_string(len) +
               "bytes of " + std::to_string(chunk->_data.size()) +
               " queue: " + std::to_string(_chunks.size()));
        chunk->_data.erase(chunk->_data.begin(), chunk->_data.begin() + len);
        if (chunk->_data.empty())
            _chunks.pop_front();
    }
    else if (errno == EAGAIN)
        report('#' + std::to_string(getFD()) + " full - waiting for write");
    else
    {
        const int err = errno;
        report('#' + std::to_string(getFD()) + " failed onwards write " + std::to_string(len) +
               "bytes of " + std::to_string(chunk->_data.size()) +
               " queue: " + std::to_string(_chunks.size()) + " error: " + errorText(err));
        changeState(State::Closed);
    }
}

void DelaySocket::handlePoll(SocketDisposition& disposition, TimePoint now, int events)
{
    assertCorrectThread();
    if (_state == State::Active && (events & POLLIN))
        readIncoming();

    writeQueued(now);

    if (events & (POLLERR | POLLHUP | POLLNVAL))
    {
        report('#' + std::to_string(getFD()) + " error events: " + std::to_string(events));
        changeState(State::Closed);
    }

    if (_state == State::Closed)
        disposition.setClosed();
}

void DelaySocket::queueCloseMarker()
{
    std::shared_ptr<DelaySocket> dest = _dest.lock();
    if (!dest)
        return;
    dest->_chunks.push_back(std::make_shared<WriteChunk>(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(dest->_delayMs)));
}

void DelaySocket::changeState(State newState)
{
    assertCorrectThread();
    switch (newState)
    {
        case State::FlushingWrites:
            queueCloseMarker();
            _dest.reset();
            break;
        case State::Closed:
            if (_state == State::Active)
                queueCloseMarker();
            _dest.reset();
            Socket::shutdown();
            break;
        case State::Active:
            break;
    }
    report('#' + std::to_string(getFD()) + " changed to state " +
           std::to_string(static_cast<int>(newState)));
    _state = newState;
}

void DelaySocket::dumpState(std::ostream& os)
{
    os << "\tfd: " << getFD() << "\n\tqueue: " << _chunks.size() << '\n';
    const auto now = std::chrono::steady_clock::now();
    for (const std::shared_ptr<WriteChunk>& chunk : _chunks)
        os << "\t\tin: "
           << std::chrono::duration_cast<std::chrono::milliseconds>(chunk->_sendTime - now).count()
           << "ms - " << chunk->_data.size() << "bytes\n";
}

int Delay::create(int delayMs, int fd)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;

    auto outer = std::make_shared<DelaySocket>(delayMs, fd);
    auto inner = std::make_shared<DelaySocket>(delayMs, pair[0]);
    outer->setDestination(inner);
    inner->setDestination(outer);

    {
        std::lock_guard<std::mutex> lock(DelayPollStartMutex);
        DelayPoll.startThread();
    }
    DelayPoll.insertNewSocket(std::move(outer));
    DelayPoll.insertNewSocket(std::move(inner));
    return pair[1];
}

StateReport::Part Delay::askState()
{
    return StateReport::ask(DelayPoll, &Delay::dumpState);
}

void Delay::dumpState(std::ostream& os)
{
    if (DelayPoll.isAlive())
    {
        os << "Delay poll:\n";
        DelayPoll.dumpState(os);
    }
}
