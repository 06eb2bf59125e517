/*
 * Accepts connections on a listening TCP or abstract Unix socket, has the factory wrap each one,
 * and hands a turn's batch to the client poll. getPollEvents() keeps the listener quiet until the
 * resume time; handlePoll() then accepts until nothing waits or the turn is full. accept() can
 * only return null on failure, so the reason travels from acceptDescriptor() to handlePoll() in a
 * member. When descriptors run out, a spare one is given up to turn waiting connections away, and
 * accepting pauses for a growing time. The local variant has its own bind and accept, and admits
 * only peers with our uid and gid.
 */
#include "ServerSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "AbstractAddress.hpp"
#include "HexUtil.hpp"
#include "Log.hpp"
#include "RandomUtil.hpp"
#include "SocketPoll.hpp"

namespace
{
std::string errnoText(int err)
{
    return Util::symbolicErrno(err) + ": " + std::strerror(err);
}

/// Making the socket of an accepted connection failed; errno may tell why.
void logClientSocketFailure(int fd, const std::exception& ex)
{
    // Read before the logging, which may change errno.
    const int err = errno;
    LOG_ERR("Failed to create client socket #" << fd << ". Error: " << ex.what() << " ("
                                               << errnoText(err) << ')');
}

/// Room for the name after the leading NUL of the abstract address.
constexpr std::size_t AbstractNameRoom = sizeof(sockaddr_un::sun_path) - 1;

int openSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }
} // namespace

ServerSocket::ServerSocket(Socket::Type type, SocketPoll& clientPoller,
                           std::shared_ptr<SocketFactory> sockFactory)
    : Socket(type)
    , _type(type)
    , _clientPoller(clientPoller)
    , _sockFactory(std::move(sockFactory))
    , _spareFD(openSpareDescriptor())
{
}

ServerSocket::~ServerSocket()
{
    if (_spareFD >= 0)
        ::close(_spareFD);
}

int ServerSocket::acceptDescriptor(sockaddr* address, socklen_t* length)
{
    // Close-on-exec: no spawned child keeps the connection open after we close it, so closing
    // alone ends it.
    const int rc = ::accept4(getFD(), address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Saved before logging or closing can overwrite errno. The 0 on success lets handlePoll() tell
    // a connection that was accepted and then dropped from a failed accept4().
    _acceptErrno = rc < 0 ? errno : 0;
    return rc;
}

// Closing the spare frees one slot; a waiting connection is accepted into it and closed, and the
// spare is reopened for the next round. Otherwise these clients would sit in the backlog,
// connected but unanswered, until accepting resumes.
int ServerSocket::shedWaitingConnections()
{
    int shed = 0;
    while (shed < MaxShedPerTurn)
    {
        if (_spareFD >= 0)
        {
            ::close(_spareFD);
            _spareFD = -1;
        }
        // Failure may mean an empty backlog, or that another thread took the freed slot first;
        // both end the shedding.
        const int fd = ::accept4(getFD(), nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0)
            break;
        ::close(fd);
        ++shed;
        _spareFD = openSpareDescriptor();
    }
    // Leaving the loop by the break leaves the spare closed. If reopening fails here too, it stays
    // negative and the next shedding tries again.
    if (_spareFD < 0)
        _spareFD = openSpareDescriptor();
    return shed;
}

void ServerSocket::pauseAccepting(TimePoint now, int err)
{
    const int shed = shedWaitingConnections();
    LOG_ERR("Failed to accept: out of descriptors (" << errnoText(err) << "); shed " << shed
                                                     << " waiting connections, accepting again in "
                                                     << _acceptPause.count() << " ms.");
    // The current pause is applied before it is doubled, so repeated shortages wait 100, 200, 400,
    // 800 and then 1600 ms each time, until an accepted client sets it back to 100.
    _acceptResumes = now + _acceptPause;
    _acceptPause = std::min(_acceptPause * 2, LongestAcceptPause);
}

bool ServerSocket::bind(Type type, int port)
{
    // SO_REUSEADDR lets a restarted server bind its port while old connections linger in
    // TIME_WAIT.
    const int one = 1;
    (void)::setsockopt(getFD(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    int rc;
    if (_type == Socket::Type::IPv4)
    {
        sockaddr_in addr4{};
        addr4.sin_family = AF_INET;
        addr4.sin_port = htons(port);
        addr4.sin_addr.s_addr = htonl(type == Type::Public ? INADDR_ANY : INADDR_LOOPBACK);
        rc = ::bind(getFD(), reinterpret_cast<const sockaddr*>(&addr4), sizeof(addr4));
    }
    else
    {
        // An All socket also takes IPv4 clients, as mapped addresses.
        const int v6only = _type == Socket::Type::IPv6 ? 1 : 0;
        if (::setsockopt(getFD(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0)
            LOG_ERR("Failed to set IPV6_V6ONLY to " << v6only << " (" << std::strerror(errno)
                                                    << ')');

        sockaddr_in6 addr6{};
        addr6.sin6_family = AF_INET6;
        addr6.sin6_port = htons(port);
        addr6.sin6_flowinfo = 0;
        addr6.sin6_scope_id = 0;
        addr6.sin6_addr = type == Type::Public ? in6addr_any : in6addr_loopback;
        rc = ::bind(getFD(), reinterpret_cast<const sockaddr*>(&addr6), sizeof(addr6));
    }

    if (rc != 0)
    {
        const int err = errno;
        LOG_ERR("Failed to bind to: " << (_type == Socket::Type::IPv4 ? "IPv4" : "IPv6")
                                      << " port: " << port << " (" << errnoText(err) << ')');
    }
    return rc == 0;
}

bool ServerSocket::listen(int backlog)
{
    const int rc = ::listen(getFD(), backlog);
    if (rc != 0)
    {
        const int err = errno;
        LOG_ERR("Failed to listen (" << errnoText(err) << ')');
    }
    return rc == 0;
}

std::shared_ptr<Socket> ServerSocket::accept()
{
    assertCorrectThread();
    // The IPv6 structure is large enough for an IPv4 address too, and both keep the family in the
    // same place, so it can be read before knowing which one was filled in.
    sockaddr_in6 clientInfo{};
    socklen_t addrlen = sizeof(clientInfo);
    const int rc = acceptDescriptor(reinterpret_cast<sockaddr*>(&clientInfo), &addrlen);
    LOG_DBG("Accepted socket #" << rc << ", creating socket object.");
    if (rc == -1)
        return nullptr;

    try
    {
        std::shared_ptr<Socket> socket = _sockFactory->create(rc);
        if (!socket)
            throw std::runtime_error("the socket factory made no socket");

        char addrstr[INET6_ADDRSTRLEN] = { 0 };
        const sa_family_t family = clientInfo.sin6_family;
        const void* inAddr;
        if (family == AF_INET)
            inAddr = &reinterpret_cast<const sockaddr_in*>(&clientInfo)->sin_addr;
        else
            inAddr = &clientInfo.sin6_addr;
        ::inet_ntop(family == AF_INET ? AF_INET : AF_INET6, inAddr, addrstr, sizeof(addrstr));
        socket->setClientAddress(addrstr);

        LOG_DBG("Accepted socket has family " << family << " address "
                                              << socket->clientAddress());
        return socket;
    }
    catch (const std::exception& ex)
    {
        logClientSocketFailure(rc, ex);
    }
    return nullptr;
}

int ServerSocket::getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS)
{
    if (now >= _acceptResumes)
        return POLLIN;

    // Paused: a readable listener would wake the poll at once, turn after turn.
    const int64_t left =
        std::chrono::duration_cast<std::chrono::microseconds>(_acceptResumes - now).count();
    // The timeout is only ever lowered, since another socket may need an earlier wake-up: with 40
    // ms of pause left, 5000000 becomes 40000, while 10000 stays.
    if (left < timeoutMaxMicroS)
        timeoutMaxMicroS = left;
    return 0;
}

void ServerSocket::handlePoll(SocketDisposition& /*disposition*/, TimePoint now, int events)
{
    assertCorrectThread();
    // poll() can report errors and hang-ups even when no events were asked for, as during a pause.
    if (!(events & POLLIN))
        return;

    // What waits is taken at once: one hand-over and one wake-up of the client poll for all.
    for (int turn = 0; turn < MaxAcceptPerTurn; ++turn)
    {
        // An accept() override that returns null without reaching acceptDescriptor() would
        // otherwise be judged by an earlier attempt's errno.
        _acceptErrno = 0;
        std::shared_ptr<Socket> clientSocket = accept();
        if (clientSocket)
        {
            _acceptPause = FirstAcceptPause;
            LOG_DBG("Accepted client #" << clientSocket->getFD());
            _accepted.push_back(std::move(clientSocket));
            continue;
        }
        const int err = _acceptErrno;
        if (err == 0 || err == ECONNABORTED || err == EINTR)
            continue; // This one failed or was refused; others may wait.
        if (outOfDescriptors(err))
            pauseAccepting(now, err);
        else if (err != EAGAIN && err != EWOULDBLOCK)
            LOG_ERR("Failed to accept. (errno: " << std::strerror(err) << ')');
        // EAGAIN also ends the turn here, unlogged: it only means that the backlog is empty.
        break;
    }

    // Moved in: a connection the client poll ends at once must not end on this thread.
    if (!_accepted.empty())
    {
        // pauseAccepting() may have run in this same turn, after some connections were accepted;
        // its longer pause must not be cut down to the batch window.
        if (now >= _acceptResumes)
            _acceptResumes = now + AcceptBatchWindow;
        // The vector has to come back empty, because the next turn appends to it without clearing.
        _clientPoller.insertNewSockets(_accepted);
    }
}

void ServerSocket::dumpState(std::ostream& os)
{
    os << '\t' << getFD() << "\t<accept>\n";
}

// With the variable set to "demo" the result is "snap.demo.sorvane-"; unset or empty gives the
// plain form.
std::string LocalServerSocket::namePrefix()
{
    const char* snap = std::getenv("SNAP_INSTANCE_NAME");
    if (snap && snap[0] != '\0')
        return std::string("snap.") + snap + ".sorvane-";
    return "sorvane-";
}

std::string LocalServerSocket::bind()
{
    const std::string prefix = namePrefix();
    // On Linux sun_path has 108 bytes, which leaves 107 after the NUL and at most 99 for the
    // prefix. Checked before the loop, as another random name of the same length would not fit
    // either.
    if (prefix.size() + RandomNameLength > AbstractNameRoom)
    {
        LOG_ERR("Local socket name prefix of " << prefix.size() << " bytes is too long.");
        return std::string();
    }

    for (;;)
    {
        const std::string name = prefix + Util::rng::getFilename(RandomNameLength);
        sockaddr_un addrunix;
        if (!AbstractAddress::make(name, addrunix))
            return std::string();

        // An abstract name includes every byte within the given length, so a connecting peer has
        // to use the same length and the same trailing bytes.
        const int rc = ::bind(getFD(), reinterpret_cast<const sockaddr*>(&addrunix),
                              sizeof(addrunix));
        // Kept before the logging, since the decision to retry below depends on it.
        const int err = errno;
        LOG_TRC("Bind to location " << name << " result - " << rc << "errno: "
                                    << (rc >= 0 ? "no error" : std::strerror(err)));
        if (rc >= 0)
            return name;
        // Only a name already in use is worth another random draw; other errors end the attempt
        // instead of looping.
        if (err != EADDRINUSE)
            return std::string();
    }
}

std::shared_ptr<Socket> LocalServerSocket::accept()
{
    assertCorrectThread();
    // No address is requested: the peer is identified by its credentials below.
    const int rc = acceptDescriptor(nullptr, nullptr);
    LOG_DBG("Accepted prisoner socket #" << rc << ", creating socket object.");
    if (rc < 0)
        return nullptr;

    try
    {
        std::shared_ptr<Socket> socket = factory()->create(rc);
        if (!socket)
            throw std::runtime_error("the socket factory made no socket");

        // The kernel records the peer's pid, uid and gid when it connects, so they do not depend
        // on anything the peer sends.
        struct ucred creds;
        socklen_t credSize = sizeof(creds);
        if (::getsockopt(rc, SOL_SOCKET, SO_PEERCRED, &creds, &credSize) < 0)
        {
            LOG_ERR("Failed to get peer creds on " << rc << ' ' << std::strerror(errno));
            return nullptr; // Releasing the socket closes the connection.
        }

        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // Both ids must match. The null returned on a mismatch comes with _acceptErrno at 0, so
        // handlePoll() moves on to the next waiting connection.
        if (creds.uid != uid || creds.gid != gid)
        {
            LOG_ERR("Peercred mis-match on domain socket - closing connection. uid: "
                    << creds.uid << "vs." << uid << " gid: " << creds.gid << "vs." << gid);
            return nullptr;
        }

        socket->setClientAddress("uds-to-pid-" + std::to_string(creds.pid));
        LOG_DBG("Accepted socket is UDS - address " << socket->clientAddress() << " and uid/gid "
                                                    << creds.uid << '/' << creds.gid);
        return socket;
    }
    catch (const std::exception& ex)
    {
        logClientSocketFailure(rc, ex);
    }
    return nullptr;
}
