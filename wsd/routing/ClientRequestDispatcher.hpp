// The protocol handler of every client connection: parses each HTTP request and routes it to
// a module, the file server, the admin console, a fixed endpoint, a document or a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ProtocolHandler.hpp"

class RequestDetails;
class SocketDisposition;
class StreamSocket;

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

    // Routes to documents; they turn the request away until documents are served.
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
    void handlePostRequest(const RequestDetails& details, const Poco::Net::HTTPRequest& request,
                           Poco::MemoryInputStream& message, SocketDisposition& disposition,
                           const std::shared_ptr<StreamSocket>& socket);

private:
    /// Routes one parsed request; false when the dispatcher answered it itself.
    bool routeRequest(Poco::Net::HTTPRequest& request, const RequestDetails& details,
                      Poco::MemoryInputStream& message, SocketDisposition& disposition,
                      const std::shared_ptr<StreamSocket>& socket);
    void handleMetricsRequest(const Poco::Net::HTTPRequest& request,
                              SocketDisposition& disposition,
                              const std::shared_ptr<StreamSocket>& socket);
    /// Sends the answer, shuts the socket down and handles nothing more of the connection.
    void refuse(const std::shared_ptr<StreamSocket>& socket, const std::string& answer);
    /// The 400 with the version, for requests no route takes; what is the log form.
    void answerUnknownResource(const std::string& what,
                               const std::shared_ptr<StreamSocket>& socket);

    std::string _id;
    std::weak_ptr<StreamSocket> _socket;
    /// Nothing more is read from a connection that was refused or timed out.
    bool _closing;
    uint64_t _lastBytesRecvd;
    Socket::TimePoint _lastActivity;
};
