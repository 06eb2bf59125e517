// The client side of WebSocket connections opened by this process.
#include "SocketPoll.hpp"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <Poco/Base64Encoder.h>
#include <Poco/URI.h>

#include "AbstractAddress.hpp"
#include "Anonymizer.hpp"
#include "FdPassing.hpp"
#include "Log.hpp"
#include "RandomUtil.hpp"
#include "SslSocket.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"

namespace
{
// The WebSocket protocol asks for a nonce of exactly 16 bytes before the encoding.
constexpr std::size_t WebSocketKeyBytes = 16;

/// 16 random bytes in Base64: 24 characters.
std::string newWebSocketKey()
{
    const std::vector<char> raw = Util::rng::getBytes(WebSocketKeyBytes);
    std::ostringstream oss;
    Poco::Base64Encoder encoder(oss);
    encoder.write(raw.data(), raw.size());
    // Sixteen bytes are five groups of three and one byte over: the groups give 20 characters, and
    // close() writes the last four with their padding. Without it the key would be cut short. The
    // encoder breaks lines only after far more than 24 characters, so no line break gets into the
    // header.
    encoder.close();
    return oss.str();
}

// An IPv6 address needs brackets, or its colons could not be told from the one before the port:
// host ::1 with port 9980 gives [::1]:9980. The port is written even when it is the scheme's
// default.
std::string hostHeader(const Poco::URI& uri)
{
    const std::string& host = uri.getHost();
    const bool literal6 = host.find(':') != std::string::npos;
    return (literal6 ? '[' + host + ']' : host) + ':' + std::to_string(uri.getPort());
}

/// Sends the whole request and one descriptor with it in a single call.
bool sendWithDescriptor(int fd, const std::string& request, int shareFD)
{
    const ssize_t sent = FdPassing::sendWithFd(fd, request.data(), request.size(), shareFD);
    if (sent < 0)
    {
        LOG_SYS('#' << fd << ": Failed to send the upgrade request with descriptor " << shareFD);
        return false;
    }
    // The descriptor travels with the bytes that did go out, so the call cannot simply be
    // repeated. A short write counts as failure: 200 of 350 bytes sent gives false, and the caller
    // gives the connection up.
    if (static_cast<std::size_t>(sent) != request.size())
    {
        LOG_ERR('#' << fd << ": Sent only " << sent << " of the " << request.size()
                    << " bytes of the upgrade request with descriptor " << shareFD);
        return false;
    }
    return true;
}
} // namespace

// True means the request was queued or sent, not that the server agreed to the upgrade. The path
// and host go into the text unchanged, so they must come already encoded for a request. Sharing a
// descriptor suits a plain Unix socket only, because that branch writes past any TLS session.
bool SocketPoll::clientRequestWebsocketUpgrade(
    const std::shared_ptr<StreamSocket>& socket,
    const std::shared_ptr<ProtocolHandlerInterface>& websocketHandler,
    const std::string& pathAndQuery, int shareFD, const std::string& host)
{
    // A monitor's or a storage's query may carry a token.
    LOG_TRC("Requesting upgrade of websocket at path " << Util::hideSecretQueryValues(pathAndQuery)
                                                       << " #" << socket->getFD());

    const std::string key = newWebSocketKey();
    std::ostringstream oss;
    oss << "GET " << pathAndQuery << " HTTP/1.1\r\n"
        << "Host:" << host << "\r\n"
        << "Connection:Upgrade\r\n"
        << "User-Foo: Adminbits\r\n"
        << "Sec-WebSocket-Key:" << key << "\r\n"
        << "Upgrade:websocket\r\n"
        << "Accept-Language:en\r\n"
        << "Cache-Control:no-cache\r\n"
        << "Pragma:no-cache\r\n"
        << "Sec-WebSocket-Version:13\r\n"
        << "User-Agent: ZORVWSD WOPI Agent 3.1.0\r\n"
        << "\r\n";
    const std::string request = oss.str();

    // Set before anything is sent, so the key is there when the server's answer is handled.
    // Another kind of handler simply gets none.
    if (auto ws = std::dynamic_pointer_cast<WebSocketHandler>(websocketHandler))
        ws->setClientKey(key);

    if (shareFD == -1)
        socket->send(request, true);
    else
    {
        // What is queued goes first, or the request would overtake it.
        socket->writeOutgoingData();
        if (!socket->getOutBuffer().empty())
        {
            LOG_ERR('#' << socket->getFD()
                        << ": Cannot send the upgrade request before earlier output.");
            return false;
        }
        if (!sendWithDescriptor(socket->getFD(), request, shareFD))
            return false;
    }

    // Comes after the request, so that whatever the handler sends on connecting follows the
    // upgrade request in the stream.
    websocketHandler->onConnect(socket);
    return true;
}

// Looks up the host, which blocks the calling thread, then connects without blocking, issues the
// request and hands the socket to this poll as the last step. False means that nothing was
// inserted.
bool SocketPoll::insertNewWebSocketSync(
    const Poco::URI& uri, const std::shared_ptr<ProtocolHandlerInterface>& websocketHandler)
{
    LOG_INF("Connecting to " << uri.getHost() << " : " << uri.getPort() << " : "
                             << uri.getPath());

    struct addrinfo* ainfo = nullptr;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    const int rc = ::getaddrinfo(uri.getHost().c_str(), std::to_string(uri.getPort()).c_str(),
                                 &hints, &ainfo);

    // Only the exact scheme ws is plain; wss and anything else gets TLS.
    const bool isSSL = uri.getScheme() != "ws";
    if (rc != 0 || !ainfo)
    {
        LOG_ERR("Failed to lookup client websocket host '" << uri.getHost() << "' skipping");
        if (ainfo)
            ::freeaddrinfo(ainfo);
        return false;
    }

    int fd = -1;
    for (struct addrinfo* ai = ainfo; ai; ai = ai->ai_next)
    {
        if (!ai->ai_addrlen || !ai->ai_addr)
            continue;

        fd = ::socket(ai->ai_addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A non-blocking connect usually reports EINPROGRESS, which counts as success here: the
        // loop keeps the first address that does not fail at once, and how the connect ends shows
        // later, when the socket is polled.
        if (fd >= 0 && (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS))
            break;

        LOG_ERR("Failed to connect to " << uri.getHost());
        if (fd >= 0)
            ::close(fd);
        // Forgets the closed number: after the last address fails, the check below the loop must
        // see no descriptor.
        fd = -1;
    }
    ::freeaddrinfo(ainfo);
    if (fd < 0)
        return false;

    std::shared_ptr<StreamSocket> socket;
    try
    {
        // A descriptor handed to a socket object is closed by it, also when it fails.
        if (isSSL)
            socket = std::make_shared<SslStreamSocket>(fd, true, websocketHandler,
                                                       StreamSocket::ReadType::ReadPlain,
                                                       uri.getHost());
        else
            socket = std::make_shared<StreamSocket>(fd, true, websocketHandler);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to allocate socket for client websocket " << uri.getHost() << ": "
                                                                  << exc.what());
        return false;
    }

    LOG_DBG("Connected to client websocket " << uri.getHost() << " #" << socket->getFD());
    if (!clientRequestWebsocketUpgrade(socket, websocketHandler, uri.getPathAndQuery(), -1,
                                       hostHeader(uri)))
        return false;
    insertNewSocket(std::move(socket));
    return true;
}

// Nothing is returned, so a failure shows only in the log and in the handler not being told of a
// connect. A shareFD of -1 shares no descriptor.
void SocketPoll::insertNewUnixSocket(
    const std::string& location, const std::string& pathAndQuery,
    const std::shared_ptr<ProtocolHandlerInterface>& websocketHandler, int shareFD)
{
    struct sockaddr_un addrunix;
    if (!AbstractAddress::make(location, addrunix))
    {
        LOG_ERR("Unix socket location of " << location.size() << " bytes is too long: "
                                           << location);
        return;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    // The full structure size is the address length. In Linux's abstract namespace trailing zero
    // bytes are part of the name, so a listener there must bind with the same length. A full
    // listen queue gives EAGAIN, not EINPROGRESS, and counts as a failure.
    if (fd < 0
        || (::connect(fd, reinterpret_cast<const struct sockaddr*>(&addrunix), sizeof(addrunix))
                == -1
            && errno != EINPROGRESS))
    {
        LOG_ERR("Failed to connect to unix socket at " << location);
        if (fd >= 0)
            ::close(fd);
        return;
    }

    std::shared_ptr<StreamSocket> socket;
    try
    {
        socket = std::make_shared<StreamSocket>(fd, true, websocketHandler);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to allocate socket for unix socket at " << location << ": " << exc.what());
        return;
    }

    LOG_DBG("Connected to local UDS #" << fd);
    if (clientRequestWebsocketUpgrade(socket, websocketHandler, pathAndQuery, shareFD))
        insertNewSocket(std::move(socket));
}
