// The protocol handler of every client connection: parses each HTTP request and routes it to
// a module, the file server, the admin console, a fixed endpoint, a document or a refusal.
// Used on the thread of the poll that owns its socket (the web-server poll).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ProtocolHandler.hpp"
#include "StreamSocket.hpp"

class RequestDetails;
class SocketDisposition;

namespace Poco
{
class MemoryInputStream;
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: the poll thread of its client socket; StaticFileContentCache is filled at start-up.
class ClientRequestDispatcher final : public SimpleSocketHandler
{
public:
    /// File name to content; filled during start-up, only read afterwards.
    static std::map<std::string, std::string> StaticFileContentCache;

    /// A connection that brings no new byte for this long while it is ours is closed; a
    /// request it left incomplete is answered with 400 first.
    static std::chrono::milliseconds IdleTimeout;
    /// A request head not complete this long after its first byte is answered with 408 and
    /// the connection closed, however its bytes trickle in.
    static std::chrono::milliseconds HeadTimeout;

    /// Largest body of an upload: convert-to, insert-file, clipboard, proxy transport and the
    /// modules' services. Larger ones are answered with 413 after their head.
    static uint64_t MaxUploadSize;
    /// Largest form posted to the web client's pages.
    static constexpr uint64_t MaxFormSize = 1024 * 1024;

    ClientRequestDispatcher();
    ~ClientRequestDispatcher() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    void handleIncomingMessage(SocketDisposition& disposition) override;
    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
    void checkTimeout(Socket::TimePoint now) override;
    void performWrites() override {}

    /// The connection id; a document session made from this connection takes it.
    const std::string& getId() const { return _id; }

    /// The rewritten discovery document from "discovery.xml" beside the program or in the
    /// file-server root. Throws when neither can be read or parsed.
    static std::string getDiscoveryXML();

    /// The media type of a file by the extension of its last path component.
    static std::string getContentType(const std::string& fileName);

    /// The trusted-client list of "net.post_allow.host[N]".
    static bool allowPostFrom(const std::string& address);
    /// The peer and every "X-Forwarded-For" address are trusted; report logs refusals.
    static bool allowConvertTo(const std::string& address, const Poco::Net::HTTPRequest& request,
                               bool report);

    // Fixed endpoints: each answers and shuts the socket down.
    void handleRootRequest(const RequestDetails& details,
                           const std::shared_ptr<StreamSocket>& socket);
    static void handleFaviconRequest(const RequestDetails& details,
                                     const std::shared_ptr<StreamSocket>& socket);
    void handleVersionRequest(const RequestDetails& details,
                              const std::shared_ptr<StreamSocket>& socket);
    void handleWopiDiscoveryRequest(const RequestDetails& details,
                                    const std::shared_ptr<StreamSocket>& socket);
    std::string getCapabilitiesJson(const Poco::Net::HTTPRequest& request,
                                    const std::shared_ptr<StreamSocket>& socket);
    void handleCapabilitiesRequest(const Poco::Net::HTTPRequest& request,
                                   const std::shared_ptr<StreamSocket>& socket);
    static void handleRobotsTxtRequest(const Poco::Net::HTTPRequest& request,
                                       const std::shared_ptr<StreamSocket>& socket);

    // Routes to documents.
    void handleClipboardRequest(const Poco::Net::HTTPRequest& request,
                                Poco::MemoryInputStream& message, SocketDisposition& disposition,
                                const std::shared_ptr<StreamSocket>& socket);
    void handleClientProxyRequest(const Poco::Net::HTTPRequest& request,
                                  const RequestDetails& details, Poco::MemoryInputStream& message,
                                  SocketDisposition& disposition);
    void handleClientWsUpgrade(const Poco::Net::HTTPRequest& request,
                               const RequestDetails& details, SocketDisposition& disposition,
                               const std::shared_ptr<StreamSocket>& socket,
                               unsigned mobileAppDocId = 0);
    /// Convert-to, insert-file and download; anything else is refused.
    void handlePostRequest(const RequestDetails& details, const Poco::Net::HTTPRequest& request,
                           Poco::MemoryInputStream& message, SocketDisposition& disposition,
                           const std::shared_ptr<StreamSocket>& socket);

private:
    /// The dispatcher's own routes, in the order they are tried.
    enum class Route
    {
        WebClientFile,
        AdminWebSocket,
        Metrics,
        Root,
        Favicon,
        Version,
        Discovery,
        Capabilities,
        RobotsTxt,
        Clipboard,
        ProxyTransport,
        DocumentWebSocket,
        UnknownResource,
        Post
    };
    static Route findRoute(const RequestDetails& details);
    /// The largest body the route takes (0: none, so any body is refused), or none when the
    /// route answers without looking at the body: it is then served at once.
    static std::optional<uint64_t> bodyLimit(Route route, const RequestDetails& details);

    /// A head followed by a body: the route, after the modules had their say, decides the
    /// body's limit. False when the request was answered at once.
    bool admitBody(const Poco::Net::HTTPRequest& request, StreamSocket::MessageMap& map,
                   SocketDisposition& disposition, const std::shared_ptr<StreamSocket>& socket);
    /// Serves a request whose head is parsed and whose body, if it is to be read, is complete.
    void serveRequest(Poco::Net::HTTPRequest& request, StreamSocket::MessageMap& map,
                      SocketDisposition& disposition, const std::shared_ptr<StreamSocket>& socket);
    /// Routes one parsed request; false when the dispatcher answered it itself.
    bool routeRequest(Poco::Net::HTTPRequest& request, const RequestDetails& details,
                      Poco::MemoryInputStream& message, SocketDisposition& disposition,
                      const std::shared_ptr<StreamSocket>& socket);
    /// Counts what the connection buffers against the cap of all connections; false when that
    /// is passed, after answering 503.
    bool holdBufferedInput(const std::shared_ptr<StreamSocket>& socket);
    /// Lets the socket read as far as the cap leaves room, and nothing once it is closing.
    void limitInput(StreamSocket& socket);
    void handleConvertTo(const RequestDetails& details, const Poco::Net::HTTPRequest& request,
                         Poco::MemoryInputStream& message, SocketDisposition& disposition,
                         const std::shared_ptr<StreamSocket>& socket);
    void handleInsertFile(const RequestDetails& details, const Poco::Net::HTTPRequest& request,
                          Poco::MemoryInputStream& message,
                          const std::shared_ptr<StreamSocket>& socket);
    void handleDownload(const RequestDetails& details, const Poco::Net::HTTPRequest& request,
                        const std::shared_ptr<StreamSocket>& socket);
    void handleMetricsRequest(const Poco::Net::HTTPRequest& request,
                              SocketDisposition& disposition,
                              const std::shared_ptr<StreamSocket>& socket);
    /// Sends the answer, shuts the socket down and handles nothing more of the connection.
    void refuse(const std::shared_ptr<StreamSocket>& socket, const std::string& answer);
    /// Starts the head's clock when an incomplete head is at the front of the input, and
    /// stops it otherwise.
    void timeHead(StreamSocket& socket);
    /// The 400 with the version, for requests no route takes; what is the log form.
    void answerUnknownResource(const std::string& what,
                               const std::shared_ptr<StreamSocket>& socket);

    std::string _id;
    std::weak_ptr<StreamSocket> _socket;
    /// Taken from BufferedRequests for what the input buffer holds.
    uint64_t _heldBytes;
    /// Nothing more is read from a connection that was refused or timed out.
    bool _closing;
    /// A conversion answers on this connection: it is never idle for us, and takes no further
    /// request.
    bool _handedOver = false;
    uint64_t _lastBytesRecvd;
    Socket::TimePoint _lastActivity;
    /// When the first byte of the head now at the front of the input came; unset while the
    /// front holds no incomplete head.
    std::optional<Socket::TimePoint> _headStart;
};
