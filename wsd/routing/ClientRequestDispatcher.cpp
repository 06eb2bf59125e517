/*
 * Takes a client connection from its first bytes to an answer or a handover. Input is counted
 * against the shared cap and then parsed; once the head is complete, admitBody decides from the
 * route how large a body may follow, or has the request answered without one. serveRequest passes
 * a complete request to a module, or through findRoute to its handler, and turns exceptions into a
 * refusal. Closing goes through _closing, which stops further requests, deadlines and reading,
 * while getPollEvents and checkTimeout keep the time limits.
 */
#include "ClientRequestDispatcher.hpp"

#include "HttpHelper.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Path.h>
#include <Poco/Util/Application.h>

#include "Admin.hpp"
#include "AdminSocketHandler.hpp"
#include "Anonymizer.hpp"
#include "BufferedRequests.hpp"
#include "BuildStamp.hpp"
#include "Discovery.hpp"
#include "Exceptions.hpp"
#include "FileServer.hpp"
#include "HttpReplies.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "ProcUtil.hpp"
#include "ProofKey.hpp"
#include "Protocol.hpp"
#include "RandomUtil.hpp"
#include "RequestDetails.hpp"
#include "RouteSeams.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "Unit.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

// Looked up by file name; the discovery handler serves the discovery.xml entry and fails when
// there is none.
std::map<std::string, std::string> ClientRequestDispatcher::StaticFileContentCache;
// Restarts whenever more bytes arrive, so it bounds silence and not the length of an upload.
std::chrono::milliseconds ClientRequestDispatcher::IdleTimeout(60000);
// Runs from when an unfinished head is first seen and is not restarted by later bytes, so a head
// sent a byte at a time still meets it.
std::chrono::milliseconds ClientRequestDispatcher::HeadTimeout(30000);
uint64_t ClientRequestDispatcher::MaxUploadSize = uint64_t(256) * 1024 * 1024;

namespace
{
using Field = RequestDetails::Field;

/// Method, path and version; the query (where tokens travel) left out.
std::string requestLineForLog(const Poco::Net::HTTPRequest& request)
{
    const std::string& uri = request.getURI();
    return request.getMethod() + ' ' + Util::hideSecretQueryValues(uri.substr(0, uri.find('?')))
           + ' ' + request.getVersion();
}

/// The directory of the running program, with a trailing '/' when known.
std::string programDirectory()
{
    // An empty result means the directory is unknown and must stay empty: a slash added to it
    // would point at the file system root.
    std::string dir = Util::getApplicationPath();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Poco::OpenFileException("Cannot read the discovery file", path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Where a connection arrived, as host:port.
std::string localAddress(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    char text[INET6_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    {
        if (addr.ss_family == AF_INET)
        {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
                return std::string(text) + ':' + std::to_string(ntohs(in->sin_port));
        }
        else if (addr.ss_family == AF_INET6)
        {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            // The socket structure keeps the port in network byte order: on a little-endian
            // machine, port 80 reads as 20480 until ntohs swaps its bytes.
            const std::string port = std::to_string(ntohs(in6->sin6_port));
            // A dual-stack socket reached over IPv4.
            if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)
                && ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof(text)))
                return std::string(text) + ':' + port;
            // Brackets keep the colons of the address apart from the one before the port.
            if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)))
                return '[' + std::string(text) + "]:" + port;
        }
    }
    // Reached when the socket cannot be queried, belongs to another address family or has an
    // address that cannot be printed.
    return "localhost:" + std::to_string(ZORVWSD::getClientPortNumber());
}

std::string configString(const std::string& key, const std::string& def)
{
    return ZORVWSD::getConfigValue<std::string>(key, def);
}
} // namespace

ClientRequestDispatcher::ClientRequestDispatcher()
    : _heldBytes(0)
    , _closing(false)
    , _lastBytesRecvd(0)
    , _lastActivity(std::chrono::steady_clock::now())
{
}

ClientRequestDispatcher::~ClientRequestDispatcher()
{
    LOG_TRC("~ClientRequestDispatcher connection " << _id);
    // Whatever this connection still has counted goes back here; otherwise the shared cap would
    // shrink for good with each connection that ends in the middle of a request.
    BufferedRequests::give(_heldBytes);
}

void ClientRequestDispatcher::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    _id = Util::encodeId(ZORVWSD::NextConnectionId++, 3);
    _socket = socket;
    _lastActivity = std::chrono::steady_clock::now();
    limitInput(*socket);
    // A client that does not read what it asked for stops being read; the limit stays with
    // the connection wherever it moves.
    socket->setOutputLimit(StreamSocket::MaxPendingOutput);
    LOG_TRC('#' << socket->getFD() << " Connected to ClientRequestDispatcher.");
}

int ClientRequestDispatcher::getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS)
{
    if (!_closing && !_handedOver)
    {
        // Wake up in time to close an idle connection.
        Socket::TimePoint deadline = _lastActivity + IdleTimeout;
        // The nearer deadline wins. With the default limits, activity 10 s ago leaves 50 s, but a
        // head begun 25 s ago leaves 5 s, so the poll is to wake after at most 5000000
        // microseconds.
        if (_headStart)
            deadline = std::min(deadline, *_headStart + HeadTimeout);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // The lower bound of 0 covers a deadline already past: a negative timeout means waiting
        // without end to poll(2), and checkTimeout would not get its turn.
        timeoutMaxMicroS = std::max<int64_t>(0, std::min<int64_t>(timeoutMaxMicroS, left.count()));
    }
    return POLLIN;
}

void ClientRequestDispatcher::checkTimeout(Socket::TimePoint now)
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (socket)
        socket->assertCorrectThread();
    // Closing already: no deadline of ours is left to wake up for.
    if (!socket || socket->isShutdownSignalled())
        _closing = true;
    if (_closing || _handedOver)
        return;

    // Tested before the byte count below: a client trickling its head shows fresh activity each
    // time and would return early from there without meeting this deadline.
    if (_headStart && now - *_headStart >= HeadTimeout)
    {
        LOG_WRN('#' << socket->getFD() << " Request head not completed within "
                    << HeadTimeout.count() << " ms of its first byte; refusing.");
        refuse(socket, HttpReplies::requestTimeout(Util::getHttpTimeNow()));
        return;
    }
    if (socket->bytesRecvd() != _lastBytesRecvd)
    {
        _lastBytesRecvd = socket->bytesRecvd();
        _lastActivity = now;
        return;
    }
    if (now - _lastActivity < IdleTimeout)
        return;

    // With nothing half received the client is merely between requests, and the connection ends
    // without an answer; a partial request gets a refusal below.
    if (socket->getInBuffer().empty())
    {
        LOG_DBG('#' << socket->getFD() << " Closing idle connection " << _id << '.');
        _closing = true;
        socket->shutdown();
        return;
    }
    LOG_WRN('#' << socket->getFD() << " Request not completed within " << IdleTimeout.count()
                << " ms; refusing.");
    refuse(socket, HttpReplies::badRequest(true, Util::getHttpTimeNow()));
}

// Answers and closes in one go, and the order matters. _closing goes up first, since limitInput
// reads it to stop further reading. The input is cleared before holdBufferedInput, which then
// finds size 0 and returns the whole count to the cap. That size also means the inner call cannot
// refuse again, although holdBufferedInput itself calls this method.
void ClientRequestDispatcher::refuse(const std::shared_ptr<StreamSocket>& socket,
                                     const std::string& answer)
{
    _closing = true;
    socket->send(answer);
    socket->shutdown();
    // Nothing more of the connection is handled: what it buffered no longer counts.
    socket->getInBuffer().clear();
    holdBufferedInput(socket);
    limitInput(*socket);
}

// Brings this connection's share of the cap in line with its buffer, moving only the difference.
// With 1000 bytes counted and 1500 now buffered it takes 500; when the buffer later falls to 200,
// it gives back 1300. On false the connection has been refused and its count is 0, so the caller
// must stop handling the input.
bool ClientRequestDispatcher::holdBufferedInput(const std::shared_ptr<StreamSocket>& socket)
{
    const uint64_t size = socket->getInBuffer().size();
    if (size < _heldBytes)
        BufferedRequests::give(_heldBytes - size);
    else if (size > _heldBytes && !BufferedRequests::take(size - _heldBytes))
    {
        LOG_WRN('#' << socket->getFD() << " Unfinished requests hold " << BufferedRequests::held()
                    << " bytes, " << size - _heldBytes << " more would pass the limit of "
                    << BufferedRequests::MaxBytes << "; refusing.");
        refuse(socket, HttpReplies::serviceUnavailable(Util::getHttpTimeNow()));
        return false;
    }
    _heldBytes = size;
    return true;
}

// Limits the input buffer to what it holds now plus the room under the cap. With 300 bytes
// buffered and 1000 free the limit is 1300. With nothing free it is 301, and if the cap is still
// full, that one byte makes the next take fail, so the client gets a refusal instead of waiting.
// The room is a snapshot that other connections may see too, so holdBufferedInput still decides.
void ClientRequestDispatcher::limitInput(StreamSocket& socket)
{
    const uint64_t size = socket.getInBuffer().size();
    if (_closing || socket.isShutdownSignalled())
    {
        // What a closing connection still sends is never read.
        socket.setInputLimit(0);
        return;
    }
    // At least one read more, so that a connection waiting at a full cap learns it.
    socket.setInputLimit(size + std::max<uint64_t>(BufferedRequests::room(), 1));
}

void ClientRequestDispatcher::handleIncomingMessage(SocketDisposition& disposition)
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
    {
        LOG_ERR("Invalid socket while handling incoming client request");
        return;
    }
    socket->assertCorrectThread();
    // A connection being closed takes no further request.
    if (_closing || socket->isShutdownSignalled())
        return;
    if (_handedOver)
    {
        // Its conversion answers it; anything sent after the request is not served.
        socket->getInBuffer().clear();
        return;
    }

    if (!ZORVWSD::SSLEnabled.get() && socket->sniffSSL())
    {
        LOG_ERR("Looks like SSL/TLS traffic on plain http port");
        refuse(socket, HttpReplies::badRequest(true, Util::getHttpTimeNow()));
        return;
    }
    if (!holdBufferedInput(socket))
        return;

    std::vector<char>& in = socket->getInBuffer();
    const std::size_t headEnd = socket->findRequestHeadEnd();
    // Without an end in sight, all the buffered bytes count as head, so an endless head is refused
    // once it passes the limit.
    const std::size_t headSize = headEnd == std::string::npos ? in.size() : headEnd;
    if (headSize > StreamSocket::MaxHttpHeaderSize)
    {
        LOG_WRN('#' << socket->getFD() << " Request head exceeds "
                    << StreamSocket::MaxHttpHeaderSize << " bytes; refusing.");
        refuse(socket, HttpReplies::badRequest(true, Util::getHttpTimeNow()));
        return;
    }

    // Reads the buffer in place, so the stream is only good until input is erased or added.
    Poco::MemoryInputStream startMessage(in.data(), in.size());
    Poco::Net::HTTPRequest request;
    StreamSocket::MessageMap map;
    StreamSocket::RequestStatus status = socket->readRequest("Client", startMessage, request, &map);
    // The head is complete, so its clock stops; from here the idle limit alone governs the body.
    if (status == StreamSocket::RequestStatus::HeadParsed
        || status == StreamSocket::RequestStatus::Complete)
        _headStart.reset();
    // When admitBody returns false it has already had the request answered; status stays at
    // HeadParsed, and the branch below does not serve it a second time.
    if (status == StreamSocket::RequestStatus::HeadParsed
        && admitBody(request, map, disposition, socket))
    {
        // Parses again from the start, now with a body limit set. Stream, request and map are all
        // new, because the first pass consumed the one and filled the others.
        Poco::MemoryInputStream message(in.data(), in.size());
        request = Poco::Net::HTTPRequest();
        map = StreamSocket::MessageMap();
        status = socket->readRequest("Client", message, request, &map);
    }

    if (status == StreamSocket::RequestStatus::Complete)
        serveRequest(request, map, disposition, socket);
    else
        // A request refused there was answered, and the connection is closing.
        _closing = _closing || socket->isShutdownSignalled();

    // What is left belongs to the next request.
    holdBufferedInput(socket);
    if (disposition.isMove())
        // The socket's next owner reads as it needs.
        socket->setInputLimit(StreamSocket::NoLimit);
    else
    {
        timeHead(*socket);
        limitInput(*socket);
    }
}

// Starts the head clock only when the buffer holds an unfinished head, and leaves a running clock
// alone. When the start of another request arrived behind one just served, it is timed from now,
// because the served one's clock was reset on parsing.
void ClientRequestDispatcher::timeHead(StreamSocket& socket)
{
    if (_closing || socket.getInBuffer().empty()
        || socket.findRequestHeadEnd() != std::string::npos)
        _headStart.reset();
    else if (!_headStart)
        _headStart = std::chrono::steady_clock::now();
}

// Settles, before the body is complete, whether it is worth receiving. An empty limit means that
// the head alone fixes the outcome: the request is served at once from a copy, and false tells the
// caller that it is done. A limit of 0 is different: the request goes on the normal way but may
// carry no body.
bool ClientRequestDispatcher::admitBody(const Poco::Net::HTTPRequest& request,
                                        StreamSocket::MessageMap& map,
                                        SocketDisposition& disposition,
                                        const std::shared_ptr<StreamSocket>& socket)
{
    std::optional<uint64_t> limit;
    try
    {
        Poco::Net::HTTPRequest head(request);
        const RequestDetails details(head, ZORVWSD::ServiceRoot);
        // The same tests as in serveRequest. The limit stays empty here, so that serving throws
        // and refuses the request without waiting for its body.
        const bool proxyRefused
            = details.isProxy() && (!ZORVWSD::IsProxyPrefixEnabled || !socket->isLocal());
        // Modules are asked first, as in serveRequest, so the limit fits whichever side will
        // handle the request.
        if (!proxyRefused)
            limit = Quilix::ModuleManager::instance().handleByModule(details)
                        ? std::optional<uint64_t>(MaxUploadSize)
                        : bodyLimit(findRoute(details), details);
    }
    catch (const std::exception&)
    {
        // The same failure refuses the request when it is served: no body changes that.
    }

    if (!limit)
    {
        LOG_DBG('#' << socket->getFD() << " Request answered without its body.");
        Poco::Net::HTTPRequest head(request);
        serveRequest(head, map, disposition, socket);
        return false;
    }
    socket->setRequestBodyLimit(*limit);
    return true;
}

void ClientRequestDispatcher::serveRequest(Poco::Net::HTTPRequest& request,
                                           StreamSocket::MessageMap& map,
                                           SocketDisposition& disposition,
                                           const std::shared_ptr<StreamSocket>& socket)
{
    LOG_INF("Handling request: " << Util::hideSecretQueryValues(request.getURI()));
    try
    {
        // Joins a chunked body into one run, so that message below can cover it from the end of
        // the head onwards. It goes first because message points straight into the buffer.
        socket->compactChunks(map);
        std::vector<char>& in = socket->getInBuffer();
        Poco::MemoryInputStream message(in.data() + map._headerSize,
                                        in.size() - map._headerSize);

        const RequestDetails details(request, ZORVWSD::ServiceRoot);

        if (details.isProxy())
        {
            // Thrown rather than answered here, so that the catch below logs and refuses it in the
            // same way as a failing handler.
            if (!ZORVWSD::IsProxyPrefixEnabled)
                throw BadRequestException("ProxyPrefix present but net.proxy_prefix is not enabled");
            if (!socket->isLocal())
                throw BadRequestException("ProxyPrefix request from non-local socket");
        }

        if (UnitBase::Global)
        {
            std::shared_ptr<StreamSocket> hookSocket = socket;
            UnitBase::Global->handleHttpRequest(request, message, hookSocket);
        }

        if (Quilix::ModuleManager::instance().handleRequest(request, details, disposition))
            // The module reads the body from the front of the input.
            socket->eraseFirstInputBytes(map._headerSize);
        else if (routeRequest(request, details, message, disposition, socket))
        {
            // The proxy transport's broker reads the records of the body where they are.
            if (findRoute(details) == Route::ProxyTransport)
                socket->eraseFirstInputBytes(map._headerSize);
            else
                socket->eraseFirstInputBytes(map);
        }
    }
    catch (const std::exception& exc)
    {
        // what() of a Poco exception gives just its kind. displayText adds the message, which may
        // quote the URI, so query secrets are hidden before it is logged.
        const Poco::Exception* poco = dynamic_cast<const Poco::Exception*>(&exc);
        LOG_INF('#' << socket->getFD() << " Exception while processing incoming request: ["
                    << requestLineForLog(request)
                    << "]: "
                    << Util::hideSecretQueryValues(poco ? poco->displayText()
                                                        : std::string(exc.what())));
        refuse(socket, HttpReplies::badRequest(false, Util::getHttpTimeNow()));
    }
}

// Returns the first match, so the order of the tests carries meaning. Specific paths under zorv,
// such as adminws and clipboard, come before the general WebSocket and Post cases that would
// otherwise decide them. admitBody, serveRequest and routeRequest each call this separately and
// rely on getting the same route, so the answer must depend on the details alone.
ClientRequestDispatcher::Route ClientRequestDispatcher::findRoute(const RequestDetails& details)
{
    const StringVector& segments = details.getPathSegments();
    const std::string& uri = details.getURI();
    const bool zorv = details.equals(Field::Type, "zorv");

    if (details.equals(Field::Type, "vistrel"))
        return Route::WebClientFile;
    if (zorv && segments.equals(1, "adminws"))
        return Route::AdminWebSocket;
    if (details.equals(Field::Type, "sorvane") && segments.equals(1, "getMetrics"))
        return Route::Metrics;
    if ((details.isGet() || details.isHead()) && uri == "/")
        return Route::Root;
    if (details.isGet() && uri == "/favicon.ico")
        return Route::Favicon;
    if (details.isGet() && uri == "/hosting/version")
        return Route::Version;
    if (details.isGet() && (uri == "/hosting/discovery" || uri == "/hosting/discovery/"))
        return Route::Discovery;
    if (details.isGet() && uri == "/hosting/capabilities")
        return Route::Capabilities;
    if (details.isGet() && uri == "/robots.txt")
        return Route::RobotsTxt;
    if (zorv && segments.equals(1, "clipboard"))
        return Route::Clipboard;
    if (details.isProxy() && segments.equals(2, "ws"))
        return Route::ProxyTransport;
    if (zorv && segments.equals(2, "ws") && details.isWebSocket())
        return Route::DocumentWebSocket;
    // What remains is either a path outside zorv or a WebSocket request without the ws segment,
    // and neither has a handler.
    if (details.isWebSocket() || !zorv)
        return Route::UnknownResource;
    // The method is not looked at: a GET under zorv that matched nothing above ends here as well.
    return Route::Post;
}

// An empty result means answer from the head alone; 0 means serve normally but admit no body. For
// the segments zorv and convert-to the limit is MaxUploadSize, for zorv, an id and download it is
// 0, and for zorv and an unlisted name it is empty, so admitBody has the request served at once.
std::optional<uint64_t> ClientRequestDispatcher::bodyLimit(Route route,
                                                           const RequestDetails& details)
{
    const StringVector& segments = details.getPathSegments();
    switch (route)
    {
        case Route::WebClientFile:
            return MaxFormSize;
        case Route::Clipboard:
        case Route::ProxyTransport:
            return MaxUploadSize;
        case Route::UnknownResource:
            return std::nullopt;
        case Route::Post:
            if (segments.equals(1, "convert-to")
                || (segments.size() >= 3 && segments.equals(2, "insertfile")))
                return MaxUploadSize;
            if (segments.size() >= 3 && segments.equals(2, "download"))
                return 0;
            // Anything else is refused by the request handler whatever its body.
            return std::nullopt;
        // Covers metrics, the WebSocket upgrades and the fixed answers, whose handlers are not
        // handed the body stream.
        default:
            return 0;
    }
}

// Runs the handler for the route and reports whether the caller should still erase the request
// from the input. False goes with an unknown resource, or an upgrade that set no move, whose input
// is gone already. Exceptions pass through to serveRequest, which refuses the request.
bool ClientRequestDispatcher::routeRequest(Poco::Net::HTTPRequest& request,
                                           const RequestDetails& details,
                                           Poco::MemoryInputStream& message,
                                           SocketDisposition& disposition,
                                           const std::shared_ptr<StreamSocket>& socket)
{
    switch (findRoute(details))
    {
        case Route::WebClientFile:
            FileServerRequestHandler::handleRequest(request, details, message, socket);
            socket->shutdown();
            break;
        case Route::AdminWebSocket:
            LOG_INF("Admin request: " << Util::hideSecretQueryValues(details.getURI()));
            // Only an accepted upgrade sets a move, which takes the socket away from this
            // dispatcher.
            if (AdminSocketHandler::handleInitialRequest(_socket, request))
                disposition.setMove([](const std::shared_ptr<Socket>& moving)
                                    { Admin::instance().insertNewSocket(moving); });
            break;
        case Route::Metrics:
            handleMetricsRequest(request, disposition, socket);
            break;
        case Route::Root:
            handleRootRequest(details, socket);
            break;
        case Route::Favicon:
            handleFaviconRequest(details, socket);
            break;
        case Route::Version:
            handleVersionRequest(details, socket);
            break;
        case Route::Discovery:
            handleWopiDiscoveryRequest(details, socket);
            break;
        case Route::Capabilities:
            handleCapabilitiesRequest(request, socket);
            break;
        case Route::RobotsTxt:
            handleRobotsTxtRequest(request, socket);
            break;
        case Route::Clipboard:
            handleClipboardRequest(request, message, disposition, socket);
            break;
        case Route::ProxyTransport:
            handleClientProxyRequest(request, details, message, disposition);
            break;
        case Route::DocumentWebSocket:
            handleClientWsUpgrade(request, details, disposition, socket, 0);
            // A refused upgrade has closed the connection and dropped its input.
            return disposition.isMove();
        case Route::UnknownResource:
            answerUnknownResource(details.toString(), socket);
            return false;
        case Route::Post:
            handlePostRequest(details, request, message, disposition, socket);
            break;
    }
    return true;
}

void ClientRequestDispatcher::answerUnknownResource(const std::string& what,
                                                    const std::shared_ptr<StreamSocket>& socket)
{
    LOG_ERR("Unknown resource: " << what);
    refuse(socket, HttpReplies::badRequest(true, Util::getHttpTimeNow()));
}

void ClientRequestDispatcher::handleMetricsRequest(const Poco::Net::HTTPRequest& request,
                                                   SocketDisposition& disposition,
                                                   const std::shared_ptr<StreamSocket>& socket)
{
    auto response = std::make_shared<Poco::Net::HTTPResponse>();
    // Not caught here: serveRequest turns it into a bad request, while a failed login below gets
    // its own unauthorized answer.
    if (!ZORVWSD::AdminEnabled)
        throw Poco::FileAccessDeniedException("Admin console disabled");

    try
    {
        if (!RouteSeams::isAdminLoggedIn(request, *response))
            throw Poco::Net::NotAuthenticatedException("Invalid admin login");
    }
    catch (const Poco::Net::NotAuthenticatedException&)
    {
        refuse(socket, HttpReplies::unauthorized(Util::getHttpTimeNow()));
        return;
    }

    response->add("Last-Modified", Util::getHttpTimeNow());
    response->add("X-XSS-Protection", "1; mode=block");
    response->add("Referrer-Policy", "no-referrer");
    response->add("User-Agent", StreamSocket::userAgent());
    response->add("Content-Type", "text/plain");
    response->add("X-Content-Type-Options", "nosniff");

    // The callback may run after this method has returned, so it shares ownership of response,
    // which keeps the headers set above alive until they are handed on.
    disposition.setMove(
        [response](const std::shared_ptr<Socket>& moving)
        {
            Admin::instance().sendMetricsAsync(std::static_pointer_cast<StreamSocket>(moving),
                                               response);
        });
}

void ClientRequestDispatcher::handleRootRequest(const RequestDetails& details,
                                                const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("HTTP request: " << Util::hideSecretQueryValues(details.getURI()));
    // findRoute lets HEAD through for this path too, so whether it was a GET goes along with the
    // reply.
    socket->send(HttpReplies::fixedReply("text/plain", "OK", details.isGet(), false,
                                         Util::getHttpTimeNow()));
    socket->shutdown();
    LOG_INF("Sent / response successfully.");
}

void ClientRequestDispatcher::handleRobotsTxtRequest(const Poco::Net::HTTPRequest& request,
                                                     const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("HTTP request: " << Util::hideSecretQueryValues(request.getURI()));
    socket->send(HttpReplies::fixedReply("text/plain", HttpReplies::RobotsTxt,
                                         request.getMethod() == "GET", false,
                                         Util::getHttpTimeNow()));
    socket->shutdown();
    LOG_INF("Sent robots.txt response successfully.");
}

void ClientRequestDispatcher::handleVersionRequest(const RequestDetails& details,
                                                   const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("Get version request: " << Util::hideSecretQueryValues(details.getURI()));
    std::string version, hash, branch;
    Util::getVersionInfo(version, hash, branch);
    const std::string body
        = HttpReplies::versionJson(version, hash, branch, ZORVWSD::getCVKitVersion());
    socket->send(
        HttpReplies::fixedReply("application/json", body, true, true, Util::getHttpTimeNow()));
    socket->shutdown();
    LOG_INF("Sent version.json successfully.");
}

std::string ClientRequestDispatcher::getCapabilitiesJson(const Poco::Net::HTTPRequest& request,
                                                         const std::shared_ptr<StreamSocket>& socket)
{
    // Conversion is reported as available only when this client may use it and the setting is on;
    // a missing setting counts as off.
    const bool available = allowConvertTo(socket->clientAddress(), request, false)
                           && ZORVWSD::getConfigValue<bool>("convert_to", false);
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    return HttpReplies::capabilitiesJson(available, ZORVWSD::IsProxyPrefixEnabled, version, hash);
}

void ClientRequestDispatcher::handleCapabilitiesRequest(const Poco::Net::HTTPRequest& request,
                                                        const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("Wopi capabilities request: " << Util::hideSecretQueryValues(request.getURI()));
    const std::string body = getCapabilitiesJson(request, socket);
    socket->send(
        HttpReplies::fixedReply("application/json", body, true, true, Util::getHttpTimeNow()));
    socket->shutdown();
    LOG_INF("Sent capabilities.json successfully.");
}

void ClientRequestDispatcher::handleFaviconRequest(const RequestDetails& details,
                                                   const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("Favicon request: " << Util::hideSecretQueryValues(details.getURI()));
    std::string path = programDirectory() + "favicon.ico";
    // A file beside the program wins over the one in the file server root. The empty check matters
    // because the path would otherwise be relative and could pick up a file from the working
    // directory.
    if (programDirectory().empty() || !Poco::File(path).exists())
        path = ZORVWSD::FileServerRoot + "/favicon.ico";
    HttpHelper::sendFileAndShutdown(socket, path, "image/vnd.microsoft.icon");
}

// Nothing here depends on a request: the version hash, page name, extensions and proof key
// attributes belong to the process. If the chosen file cannot be read, readFile throws and no
// document is returned.
std::string ClientRequestDispatcher::getDiscoveryXML()
{
    std::string path = programDirectory() + "discovery.xml";
    if (programDirectory().empty() || !Poco::File(path).exists())
        path = ZORVWSD::FileServerRoot + "/discovery.xml";
    LOG_INF("Reading the discovery document from " << path);

    return Discovery::rewrite(readFile(path), SORVANE_VERSION_HASH,
                              configString("vistrel_html", "vistrel.html"),
                              ZORVWSD::EditFileExtensions,
                              ZORVWSD::ViewWithCommentsFileExtensions,
                              GetProofKeyAttributes());
}

void ClientRequestDispatcher::handleWopiDiscoveryRequest(const RequestDetails& details,
                                                         const std::shared_ptr<StreamSocket>& socket)
{
    LOG_DBG("Wopi discovery request: " << Util::hideSecretQueryValues(details.getURI()));

    // Answers from memory. find leaves the shared map as it is when the entry is missing, where
    // operator[] would add an empty one; the throw then ends as a bad request in serveRequest.
    const auto it = StaticFileContentCache.find("discovery.xml");
    if (it == StaticFileContentCache.end())
        throw Poco::FileAccessDeniedException("Invalid or forbidden file path: [discovery.xml].");

    Discovery::UrlInputs inputs;
    inputs.ssl = ZORVWSD::SSLEnabled.get() || ZORVWSD::SSLTermination.get();
    inputs.serverName = ZORVWSD::ServerName;
    inputs.hostUntrusted = details.getHostUntrusted();
    inputs.serviceRoot = ZORVWSD::ServiceRoot;
    inputs.isProxy = details.isProxy();
    inputs.proxyPrefix = details.getProxyPrefix();
    // The local address costs a system call and is only a fallback, so it is looked up when there
    // is neither a configured name nor a proxy.
    if (inputs.serverName.empty() && !inputs.isProxy)
        inputs.localAddress = localAddress(socket->getFD());

    // The address can differ from one request to the next, so it is filled in for each answer.
    const std::string body = Discovery::fillServerUri(it->second, Discovery::serverUrl(inputs));
    socket->send(HttpReplies::fixedReply("text/xml", body, true, true, Util::getHttpTimeNow()));
    socket->shutdown();
    LOG_INF("Sent discovery.xml successfully.");
}
