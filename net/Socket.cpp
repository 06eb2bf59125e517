/*
 * Owns one descriptor from construction to destruction and ties it to the thread that may use it.
 * Both constructors end in init, which binds the socket to the constructing thread; setThreadOwner
 * later moves or clears that binding, and assertCorrectThread checks against it. _sendBufferSize
 * is a stored figure that starts at the default and changes only through setSocketBufferSize.
 */
#include "Socket.hpp"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Log.hpp"
#include "ProcUtil.hpp"

std::atomic<bool> Socket::InhibitThreadChecks(false);

namespace
{
int familyOf(Socket::Type type)
{
    switch (type)
    {
        case Socket::Type::IPv4:
            return AF_INET;
        case Socket::Type::IPv6:
        case Socket::Type::All:
            // An IPv6 socket can serve both families, with IPv4 peers shown as mapped addresses.
            return AF_INET6;
        case Socket::Type::Unix:
            return AF_UNIX;
    }
    return AF_UNSPEC;
}
} // namespace

// Creation may fail and leave _fd at -1; nothing is thrown, so callers check getFD.
Socket::Socket(Type type)
    : _fd(createSocket(type))
    , _sendBufferSize(DefaultSendBufferSize)
{
    init();
}

Socket::Socket(int fd)
    : _fd(fd)
    , _sendBufferSize(DefaultSendBufferSize)
{
    init();
}

Socket::~Socket()
{
    LOG_TRC('#' << _fd << " Socket dtor.");
    // shutdown leaves the descriptor open, so this is its one close; a failed creation has nothing
    // to close.
    if (_fd >= 0)
        ::close(_fd);
}

void Socket::init()
{
    const int val = 1;
    // Refused on Unix-domain sockets; harmless there.
    (void)::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &val, sizeof(val));
    _sendBufferSize = DefaultSendBufferSize;
    _owner.bind();
    LOG_DBG('#' << _fd << " Thread affinity set to " << Log::to_string(_owner.getOwner()) << '.');
}

int Socket::createSocket(Type type)
{
    return ::socket(familyOf(type), SOCK_STREAM | SOCK_NONBLOCK, 0);
}

void Socket::shutdown()
{
    LOG_TRC('#' << _fd << ": socket shutdown RDWR.");
    (void)::shutdown(_fd, SHUT_RDWR);
}

void Socket::setThreadOwner(const std::thread::id& id)
{
    const std::thread::id old = _owner.getOwner();
    if (id == old)
        return;
    LOG_DBG('#' << _fd << " Thread affinity set to " << Log::to_string(id) << " (was "
                << Log::to_string(old) << ").");
    // The default id stands for no thread, as SocketDisposition::execute passes it before a move.
    if (id == std::thread::id())
        _owner.detach();
    else
        _owner.bind(id);
}

bool Socket::isLocalAddress(const std::string& address)
{
    if (address.empty())
        return false;
    // A socket of both families sees IPv4 peers as IPv4-mapped IPv6 addresses.
    static const std::string mapped = "::ffff:";
    const std::size_t start = address.rfind(mapped, 0) == 0 ? mapped.size() : 0;
    return address[0] == '/' || address == "::1" || address.compare(start, 8, "127.0.0.") == 0;
}

bool Socket::isLocal() const { return isLocalAddress(_clientAddress); }

int Socket::getPid() const
{
    struct ucred creds;
    socklen_t credSize = sizeof(creds);
    if (::getsockopt(_fd, SOL_SOCKET, SO_PEERCRED, &creds, &credSize) < 0)
    {
        LOG_TRC("Failed to get pid via peer creds on " << _fd << ' ' << std::strerror(errno));
        return -1;
    }
    // Linux records these credentials when the connection is made, so the process may have ended
    // since.
    return creds.pid;
}

int Socket::clampSendBufferSize(int readBack)
{
    // 262144 is kept, 262145 becomes 131072.
    return readBack > MaxSendBufferSize ? ClampedSendBufferSize : readBack;
}

bool Socket::setSocketBufferSize(int size)
{
    const int rc = ::setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));

    int readBack = -1;
    socklen_t len = sizeof(readBack);
    if (::getsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &readBack, &len) == 0)
    {
        _sendBufferSize = readBack;
        // Linux reports twice the size requested, so asking for 65536 can read back 131072.
        // Clamping alters only the stored figure, not the kernel's buffer.
        if (readBack >= 0 && rc == 0)
        {
            _sendBufferSize = clampSendBufferSize(readBack);
            if (_sendBufferSize != readBack)
                LOG_TRC('#' << _fd << ": Clamped send buffer size to " << ClampedSendBufferSize
                            << " from " << readBack);
            else
                LOG_TRC('#' << _fd << ": Set socket buffer size to " << readBack);
            return true;
        }
    }

    LOG_ERR('#' << _fd << ": Error getting socket buffer size " << errno);
    // Also reached when only the setting failed, so the value read back above is discarded.
    _sendBufferSize = DefaultSendBufferSize;
    return false;
}

void Socket::assertCorrectThread() const
{
    if (InhibitThreadChecks || _owner.isOwnerOrUnowned())
        return;
    _owner.reportForeignCall("socket #" + std::to_string(_fd));
}
