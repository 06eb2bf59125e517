// Our client WebSockets against our own server and against an independent peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Buffer.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>

#include "ListenFixture.hpp"
#include "../support/LogCapture.hpp"
#include "../support/LoopbackServer.hpp"
#include "../support/TestCertificate.hpp"
#include "../support/TlsServer.hpp"
#include "ClientSocketFactories.hpp"
#include "ServerSocket.hpp"
#include "SslContext.hpp"

namespace
{
/// Says one thing once upgraded and records what comes back.
class GreetingClient : public WebSocketHandler
{
public:
    explicit GreetingClient(const std::string& greeting)
        : WebSocketHandler(true, true)
        , _greeting(greeting)
    {
    }

    void handleMessage(const std::vector<char>& data) override
    {
        // Messages arrive on the client poll's thread while the test's thread reads them through
        // messages().
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.emplace_back(data.begin(), data.end());
    }

    // Returns a copy, so the caller can compare it without holding the lock while more messages
    // arrive.
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _messages;
    }

protected:
    // Runs the base class's handling first and then looks at the state the socket is left in. The
    // greeting goes out only when the socket has become a WebSocket, and _sent keeps a repeated
    // call from greeting twice.
    void handleClientUpgrade(const std::shared_ptr<StreamSocket>& socket) override
    {
        WebSocketHandler::handleClientUpgrade(socket);
        if (socket->isWebSocket() && !_sent)
        {
            _sent = true;
            sendTextMessage(_greeting.data(), _greeting.size(), true);
        }
    }

private:
    const std::string _greeting;
    bool _sent = false;
    mutable std::mutex _mutex;
    std::vector<std::string> _messages;
};

/// What the independent peer saw of one connection.
struct PeerRecord
{
    // Guards the fields below: the peer's connection threads write them and the test's thread
    // reads them.
    std::mutex mutex;
    std::string host;
    std::string uri;
    std::vector<std::string> frames;
};

// Serves one request: it notes the host and URI, upgrades the connection, then records and echoes
// each frame until a close frame, an empty read or an exception ends the loop.
class PocoEchoHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit PocoEchoHandler(PeerRecord& record)
        : _record(record)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        {
            // Recorded before the upgrade, so both values are in place by the time a client can
            // have its echo. The lock ends with this block and is not held during the blocking
            // receives below.
            std::lock_guard<std::mutex> lock(_record.mutex);
            _record.host = request.getHost();
            _record.uri = request.getURI();
        }
        try
        {
            // The constructor performs the server's side of the handshake and throws when the
            // request is no valid upgrade, which lands in the catch below.
            Poco::Net::WebSocket ws(request, response);
            // A silent client makes receiveFrame throw after ten seconds, so the handler cannot
            // hold its connection, and with it the peer's destructor, for good.
            ws.setReceiveTimeout(Poco::Timespan(10, 0));
            for (;;)
            {
                // receiveFrame appends to the buffer and grows it as needed. A new one for each
                // turn keeps an earlier frame's bytes out of this one.
                Poco::Buffer<char> buffer(0);
                int flags = 0;
                const int n = ws.receiveFrame(buffer, flags);
                // The flags also carry the FIN bit, so the opcode has to be masked out: a final
                // text frame is 0x81 and yields 1, a final close frame is 0x88 and yields 8.
                if (n <= 0 || (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK)
                                  == Poco::Net::WebSocket::FRAME_OP_CLOSE)
                    break;
                {
                    std::lock_guard<std::mutex> lock(_record.mutex);
                    // Recording comes before echoing: once the client holds the echo, the test can
                    // read this frame from the record without waiting.
                    _record.frames.emplace_back(buffer.begin(), n);
                }
                ws.sendFrame(buffer.begin(), n, Poco::Net::WebSocket::FRAME_TEXT);
            }
        }
        catch (const Poco::Exception&)
        {
            // The client went away: the test checks what arrived.
        }
    }

private:
    // Not owned. The record lives in PocoPeer, whose destructor stops the server before its
    // members go away.
    PeerRecord& _record;
};

class PocoEchoFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit PocoEchoFactory(PeerRecord& record)
        : _record(record)
    {
    }
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // The HTTP server takes ownership of the handler and deletes it after the request.
        return new PocoEchoHandler(_record);
    }

private:
    PeerRecord& _record;
};

/// Poco's own WebSocket server, plain or TLS.
class PocoPeer
{
public:
    // A null certificate selects plain TCP. Port 0 lets the kernel pick a free port, so the real
    // number is read back from the bound socket.
    PocoPeer(const TestCertificate* certificate)
    {
        Poco::Net::ServerSocket socket;
        if (certificate)
        {
            // VERIFY_NONE on the server's side means that clients are not asked for a certificate.
            Poco::Net::Context::Ptr context(new Poco::Net::Context(
                Poco::Net::Context::TLS_SERVER_USE, certificate->key(), certificate->cert(), "",
                Poco::Net::Context::VERIFY_NONE));
            socket = Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64,
                                                   context);
        }
        else
            socket = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
        _port = socket.address().port();
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        // Without keep-alive a connection ends when its handler returns, which is what the
        // destructor's wait for zero connections depends on.
        params->setKeepAlive(false);
        // The server owns the factory. Handlers reach the public record through it, so the record
        // must outlive the running server.
        _server = std::make_unique<Poco::Net::HTTPServer>(new PocoEchoFactory(record), socket, params);
        _server->start();
    }
    /// Stops once its connections have ended: aborting a running one would shut its TLS
    /// session down from this thread while the connection's thread still uses it.
    ~PocoPeer()
    {
        testsupport::waitFor([this]() { return _server->currentConnections() == 0; });
        _server->stopAll(true);
    }

    int port() const { return _port; }
    PeerRecord record;

private:
    int _port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

/// Our own TLS WebSocket echo server, over the process-wide context.
class OwnTlsServer : public TlsServer
{
public:
    // The context has to exist already: the fixture's constructor sets it up, so create this
    // server inside a test body, where it is also destroyed before the fixture removes the
    // context.
    OwnTlsServer()
        : TlsServer("own_tls", []() { return std::make_shared<UpgradeDispatcher<EchoWebSocketHandler>>(); })
    {
    }
};

/// Accepted local connections expect a descriptor with their first bytes.
class DescriptorFactory : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int fd) override
    {
        auto socket = StreamSocket::create(fd, false,
                                           std::make_shared<UpgradeDispatcher<EchoWebSocketHandler>>(),
                                           StreamSocket::ReadType::ReadExpectDescriptor);
        // The listening poll's thread adds entries here while the test's thread looks at them, so
        // both take the lock.
        std::lock_guard<std::mutex> lock(mutex);
        made.push_back(socket);
        return socket;
    }
    std::mutex mutex;
    // Weak, so that the record does not keep a socket alive, and its descriptor open, after its
    // poll lets it go.
    std::vector<std::weak_ptr<StreamSocket>> made;
};

// Runs the clients on a poll thread of their own while the test's thread waits for results. Poco's
// SSL library and the certificate are set up once for the suite, our own TLS context and the
// client poll for each test.
class OutgoingWebSocketTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Poco::Net::initializeSSL();
        certificate = std::make_unique<TestCertificate>();
    }
    static void TearDownTestSuite()
    {
        // Teardown mirrors the setup: the certificate goes before the SSL library is released.
        certificate.reset();
        Poco::Net::uninitializeSSL();
    }

    OutgoingWebSocketTest()
        : clientPoll("ws_client")
    {
        // The context must be in place before the poll's thread starts, since the wss connections
        // made there need it.
        SslContext::initialize(std::make_unique<SslContext>(
            certificate->cert(), certificate->key(), certificate->cert(),
            "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
        clientPoll.startThread();
    }
    ~OutgoingWebSocketTest() override
    {
        // Joined first, so no client is still using TLS on that thread when the context is
        // removed.
        clientPoll.joinThread();
        SslContext::uninitialize();
    }

    /// Connects, greets, and waits for the echo.
    std::vector<std::string> roundTrip(const std::string& uri, const std::string& greeting)
    {
        auto client = std::make_shared<GreetingClient>(greeting);
        clientPoll.insertNewWebSocketSync(Poco::URI(uri), client);
        // If no echo comes in time the list stays empty, and the caller's comparison reports the
        // failure.
        testsupport::waitFor([&]() { return !client->messages().empty(); });
        // Kept so that closeClients can still reach the handler after this function returns.
        _clients.push_back(client);
        return client->messages();
    }

    /// Closes the connections of the round trips so far, on the client poll's thread.
    void closeClients()
    {
        std::vector<std::shared_ptr<GreetingClient>> clients;
        // The swap empties the member list, so a later call does not shut the same clients down
        // again. The callback's own copy of the pointers keeps the handlers alive until it has
        // run.
        clients.swap(_clients);
        clientPoll.addCallback(
            [clients]()
            {
                for (const auto& client : clients)
                    client->shutdown();
            });
    }

    static std::unique_ptr<TestCertificate> certificate;
    SocketPoll clientPoll;

private:
    std::vector<std::shared_ptr<GreetingClient>> _clients;
};

std::unique_ptr<TestCertificate> OutgoingWebSocketTest::certificate;
} // namespace

TEST_F(OutgoingWebSocketTest, AgainstOurOwnServerOverTcpAndTls)
{
    LoopbackServer plain("own_ws", []() { return std::make_shared<UpgradeDispatcher<EchoWebSocketHandler>>(); });
    EXPECT_EQ(std::vector<std::string>{ "over tcp" },
              roundTrip("ws://127.0.0.1:" + std::to_string(plain.port()) + "/path?x=1", "over tcp"));

    OwnTlsServer tls;
    EXPECT_EQ(std::vector<std::string>{ "over tls" },
              roundTrip("wss://localhost:" + std::to_string(tls.port()) + "/p", "over tls"));
}

TEST_F(OutgoingWebSocketTest, AgainstAnIndependentPeer)
{
    struct Case
    {
        const char* scheme;
        bool tls;
    };
    // The https scheme is expected to give a TLS WebSocket just as wss does.
    for (const Case& c : { Case{ "ws", false }, Case{ "wss", true }, Case{ "https", true } })
    {
        // A new peer for each scheme starts with an empty record, so the checks below see one
        // connection only.
        PocoPeer peer(c.tls ? certificate.get() : nullptr);
        const std::string greeting = std::string("hello over ") + c.scheme;
        EXPECT_EQ(std::vector<std::string>{ greeting },
                  roundTrip(std::string(c.scheme) + "://localhost:" + std::to_string(peer.port())
                                + "/path?x=1",
                            greeting))
            << c.scheme;

        {
            // The connection's thread may still be running, hence the lock. The URI must keep its
            // query string and the host its port, as in "localhost:40000" for port 40000.
            // Comparing the whole list also proves that the greeting arrived as exactly one frame.
            std::lock_guard<std::mutex> lock(peer.record.mutex);
            EXPECT_EQ("/path?x=1", peer.record.uri);
            EXPECT_EQ("localhost:" + std::to_string(peer.port()), peer.record.host);
            EXPECT_EQ(std::vector<std::string>{ greeting }, peer.record.frames);
        }
        // The peer's connection ends with ours, before the peer stops.
        closeClients();
    }
}

TEST_F(OutgoingWebSocketTest, OverALocalSocketWithADescriptor)
{
    // The listener sits on one poll and the connections it accepts go to the other, so accepting
    // and serving run on different threads.
    SocketPoll listenPoll("local_accept");
    SocketPoll serverPoll("local_server");
    auto factory = std::make_shared<DescriptorFactory>();
    auto server = std::make_shared<LocalServerSocket>(serverPoll, factory);
    const std::string name = server->bind();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(server->listen(64));
    listenPoll.startThread();
    serverPoll.startThread();
    listenPoll.insertNewSocket(server);

    int pipeFds[2];
    // Non-blocking, so the read further down fails at once instead of hanging if the byte went
    // elsewhere.
    ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK));
    auto client = std::make_shared<GreetingClient>("over uds");
    clientPoll.insertNewUnixSocket(name, "/local?y=2", client, pipeFds[1]);
    // The echo proves that the server has accepted the connection and read from it, so the
    // factory's list and the received descriptor can be examined without another wait.
    EXPECT_TRUE(testsupport::waitFor([&]() { return !client->messages().empty(); }));
    EXPECT_EQ(std::vector<std::string>{ "over uds" }, client->messages());

    int received = -1;
    {
        std::lock_guard<std::mutex> lock(factory->mutex);
        ASSERT_EQ(1u, factory->made.size());
        // If the socket were already gone, lock() would give null, received would stay -1 and the
        // assertion below would report it.
        if (auto socket = factory->made[0].lock())
            received = socket->getIncomingFD();
    }
    // The number received differs from pipeFds[1], as both are open in this process. Only a byte
    // written to the one end and read from the other can show that they are the same pipe.
    ASSERT_GE(received, 0);
    // The descriptor that arrived is the pipe we sent.
    ASSERT_EQ(1, ::write(received, "z", 1));
    char byte = 0;
    EXPECT_EQ(1, ::read(pipeFds[0], &byte, 1));
    EXPECT_EQ('z', byte);
    // The socket keeps and closes what it received.
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    listenPoll.joinThread();
    serverPoll.joinThread();
}

TEST_F(OutgoingWebSocketTest, LocalLocationsThatCannotBeReached)
{
    struct Case
    {
        std::string location;
        std::string error;
    };
    // An abstract name needs a leading null byte, so 108 letters take 109 bytes, one more than
    // sun_path holds. The second name fits, but nobody listens on it.
    const Case cases[] = {
        { std::string(108, 'n'), "Unix socket location of 108 bytes is too long" },
        { "sorvane-nobody-listens-here", "Failed to connect to unix socket at sorvane-nobody-listens-here" },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        clientPoll.insertNewUnixSocket(c.location, "/", std::make_shared<GreetingClient>("x"));
        // Checked without waiting: the failure must have been logged by the time
        // insertNewUnixSocket returns.
        EXPECT_TRUE(log.contains(c.error)) << c.location;
        // A location that fails must not get as far as putting a socket into the poll.
        EXPECT_FALSE(log.contains("Inserting socket"));
    }
}
