/*
 * Checks the sessions that StorageBase::getHTTPClientSession hands out: plain or TLS, their
 * time-out, and whether the host's certificate is verified. Each test first configures the
 * settings, then asks for a session, as the TLS client is set up from those settings. For the
 * tests that really connect, a OneShotServer answers from its own thread on a loopback port while
 * fetch sends one request from the test's thread. What the server received may be read once that
 * thread has been joined.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "../support/TestCertificate.hpp"
#include "StorageTestFixture.hpp"

namespace
{
using Settings = std::map<std::string, std::string>;

/// The storage TLS client's own files: the server's certificate as the CA to verify against.
Settings tlsSettings(const TestCertificate& client, const std::string& caFile)
{
    // ssl.enable is left out, so configure adds it as false; the storage client's TLS is switched
    // on separately by storage.ssl.enable.
    return { { "storage.ssl.enable", "true" },
             { "ssl.cert_file_path", client.cert() },
             { "ssl.key_file_path", client.key() },
             { "ssl.ca_file_path", caFile } };
}

// Looks at the session's type alone. A Poco session connects when a request is sent, so the hosts
// named in the table need not exist.
bool isHttps(const std::string& uri)
{
    const std::unique_ptr<Poco::Net::HTTPClientSession> session
        = StorageBase::getHTTPClientSession(Poco::URI(uri));
    return dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr;
}

/// One GET through a storage session; the answer's body.
std::string fetch(const std::string& uri)
{
    // The session must outlive the copy below, because the response stream belongs to it.
    const std::unique_ptr<Poco::Net::HTTPClientSession> session
        = StorageBase::getHTTPClientSession(Poco::URI(uri));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, Poco::URI(uri).getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    // Connecting starts here. A failed connection or handshake leaves fetch as a Poco::Exception,
    // which the tests below wait for.
    session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    // receiveResponse fills in the response head before the body is copied, so the status can be
    // read afterwards. An answer from OneShotServer becomes "200 ok".
    Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
    return std::to_string(response.getStatus()) + ' ' + body;
}

/// Accepts one connection on a loopback port, answers one request with "ok" and keeps the
/// bytes it received (a plain listener only the first that arrive).
class OneShotServer
{
public:
    /// With a context, TLS; without, plain TCP.
    explicit OneShotServer(Poco::Net::Context::Ptr context = nullptr)
        : _socket(context ? Poco::Net::ServerSocket(Poco::Net::SecureServerSocket(
                                Poco::Net::SocketAddress("127.0.0.1", 0), 8, context))
                          : Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 8))
        , _tls(context)
        , _thread([this] { serve(); })
    {
    }

    // Joins the thread, which sits in acceptConnection until somebody connects. Every server made
    // in a test therefore needs a client, or the test hangs here.
    ~OneShotServer() { done(); }

    // Binding to port 0 lets the system choose a free port. The socket already listens when the
    // constructor returns, so a client may connect before the thread reaches accept.
    unsigned short port() const { return _socket.address().port(); }

    /// Valid once the destructor or done() has joined the thread.
    const std::string& received() const { return _received; }

    // May be called again: after the first join the thread is no longer joinable, and the
    // destructor's call does nothing.
    void done()
    {
        if (_thread.joinable())
            _thread.join();
    }

private:
    void serve()
    {
        // An exception leaving a thread's function would end the whole process, so Poco's are
        // caught in here.
        try
        {
            Poco::Net::StreamSocket peer = _socket.acceptConnection();
            // Bounds a client that connects and then stays silent: after ten seconds the receive
            // throws and the thread ends, which lets the join return.
            peer.setReceiveTimeout(Poco::Timespan(10, 0));
            char buffer[4096];
            // A plain listener looks only at what comes first: a TLS client waits for an answer.
            while (_received.find("\r\n\r\n") == std::string::npos
                   && (_tls || _received.empty()))
            {
                // Zero means the client closed its side; the loop then stops even without a
                // complete request head.
                const int got = peer.receiveBytes(buffer, sizeof(buffer));
                if (got <= 0)
                    break;
                _received.append(buffer, got);
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            peer.sendBytes(answer.data(), static_cast<int>(answer.size()));
            peer.shutdown();
        }
        catch (const Poco::Exception&)
        {
            // A client that refused the handshake ends the exchange.
        }
    }

    Poco::Net::ServerSocket _socket;
    const bool _tls;
    // Written by the server thread without a lock. Joining is what makes it readable from the
    // test's thread.
    std::string _received;
    // Must stay the last member. Members are built in declaration order, and the thread starts
    // serve at once, which uses the socket, _tls and _received.
    std::thread _thread;
};

Poco::Net::Context::Ptr serverContext(const TestCertificate& certificate)
{
    // The server asks for no client certificate, so a failed handshake in these tests comes from
    // the client's check of the server.
    return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, certificate.key(),
                                  certificate.cert(), "", Poco::Net::Context::VERIFY_NONE);
}
} // namespace

class StorageClientTest : public StorageSettings
{
};

TEST_F(StorageClientTest, SchemeAndSettingsChooseHttpOrHttps)
{
    const TestCertificate certificate;
    // With as_scheme off, TLS is used if the URI says https, storage TLS is on, or termination is
    // on. With as_scheme on, the scheme alone decides: http stays plain even with both other
    // switches set, and a scheme other than http, such as webdav, gets TLS.
    const struct
    {
        std::string uri;
        bool asScheme;
        bool sslEnabled;
        bool termination;
        bool https;
    } cases[] = {
        { "http://wopi.example/wopi/files/1", false, false, false, false },
        // Never downgraded, whatever the settings say.
        { "https://wopi.example/wopi/files/1", false, false, false, true },
        { "http://wopi.example/wopi/files/1", false, true, false, true },
        { "http://wopi.example/wopi/files/1", false, false, true, true },
        { "http://wopi.example/wopi/files/1", true, true, true, false },
        { "https://wopi.example/wopi/files/1", true, false, false, true },
        { "webdav://wopi.example/wopi/files/1", true, false, false, true },
    };
    for (const auto& c : cases)
    {
        Settings settings = tlsSettings(certificate, certificate.cert());
        settings["storage.ssl.enable"] = c.sslEnabled ? "true" : "false";
        settings["storage.ssl.as_scheme"] = c.asScheme ? "true" : "false";
        configure(settings);
        // A global that keeps its value between cases, so each row sets it, false included. SetUp
        // turns it off again for the next test.
        ZORVWSD::SSLTermination.set(c.termination);
        EXPECT_EQ(c.https, isHttps(c.uri))
            << c.uri << " as_scheme " << c.asScheme << " ssl " << c.sslEnabled << " termination "
            << c.termination;
    }
}

TEST_F(StorageClientTest, SessionsUseTheConfiguredTimeout)
{
    configure({ { "ssl.enable", "false" }, { "net.connection_timeout_secs", "7" } });
    const std::unique_ptr<Poco::Net::HTTPClientSession> session
        = StorageBase::getHTTPClientSession(Poco::URI("http://wopi.example:8080/wopi/files/1"));
    // The setting is in whole seconds; Timespan takes seconds and microseconds.
    EXPECT_EQ(Poco::Timespan(7, 0), session->getTimeout());
    EXPECT_EQ("wopi.example", session->getHost());
    EXPECT_EQ(8080, session->getPort());
}

TEST_F(StorageClientTest, HttpsUriIsNeverSentInTheClear)
{
    configure({ { "ssl.enable", "false" } });
    OneShotServer plain;
    // The listener answers the TLS greeting with plain HTTP, which the client cannot take as a
    // handshake, so the fetch must throw.
    EXPECT_THROW(fetch("https://localhost:" + std::to_string(plain.port()) + "/wopi/files/1"),
                 Poco::Exception);
    // Joins first; until then the thread may still be appending to the bytes examined below.
    plain.done();
    ASSERT_FALSE(plain.received().empty());
    EXPECT_EQ(0, plain.received().find('\x16')) << "a TLS handshake record comes first";
    EXPECT_EQ(std::string::npos, plain.received().find("GET "));
}

TEST_F(StorageClientTest, HostCertificateIsVerifiedAgainstTheConfiguredCa)
{
    const TestCertificate host;
    const TestCertificate stranger;

    // The host's own certificate serves as the CA, so verification has something that matches.
    configure(tlsSettings(host, host.cert()));
    {
        OneShotServer server(serverContext(host));
        EXPECT_EQ("200 ok", fetch("https://localhost:" + std::to_string(server.port()) + "/x"));
    }

    // The CA file is the one thing changed: same client certificate, same server certificate. The
    // failure below can thus be put down to verification.
    configure(tlsSettings(host, stranger.cert()));
    {
        OneShotServer server(serverContext(host));
        EXPECT_THROW(fetch("https://localhost:" + std::to_string(server.port()) + "/x"),
                     Poco::Exception);
    }
}
