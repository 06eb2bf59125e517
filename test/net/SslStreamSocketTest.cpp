#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <utility>

#include "ListenFixture.hpp"
#include "../support/LogCapture.hpp"
#include <openssl/err.h>
#include "ClientSocketFactories.hpp"
#include "EchoHandler.hpp"
#include "ServerSocket.hpp"
#include "SslContext.hpp"
#include "SslSocket.hpp"
#include "../support/CertificateSuite.hpp"
#include "../support/TlsServer.hpp"
#include "Handshake.hpp"

namespace
{
/// A TLS echo server on a loopback port, over the process-wide context.
class TlsEchoServer : public TlsServer
{
public:
    TlsEchoServer()
        : TlsServer("tls", []() { return std::make_shared<EchoHandler>(); })
    {
    }
};

class SslStreamSocketTest : public CertificateSuite
{
protected:
    void SetUp() override
    {
        SslContext::initialize(std::make_unique<SslContext>(
            certificate->cert(), certificate->key(), certificate->cert(), DefaultCiphers));
    }
    void TearDown() override { SslContext::uninitialize(); }
};
} // namespace

TEST_F(SslStreamSocketTest, ServesTls12And13AndRefusesOlder)
{
    TlsEchoServer server;
    const std::string input = certificate->dir() / "ping.txt";
    std::ofstream(input) << "ping-over-tls\n";

    const HandshakeCase cases[] = {
        { "-tls1_2", true, "TLSv1.2" },
        { "-tls1_3", true, "TLSv1.3" },
        { "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, nullptr },
    };
    for (const HandshakeCase& c : cases)
    {
        const CommandResult result = connectTlsClient(server.port(), c.options, certificate->cert(), input);
        if (c.succeeds)
        {
            EXPECT_EQ(0, result.status) << c.options << '\n' << result.output;
            EXPECT_NE(std::string::npos, result.output.find(std::string("New, ") + c.protocol))
                << result.output;
            // Echoed back through the TLS socket, then closed by it.
            EXPECT_NE(std::string::npos, result.output.find("\nping-over-tls")) << result.output;
        }
        else
        {
            EXPECT_NE(0, result.status) << c.options << '\n' << result.output;
            EXPECT_EQ(std::string::npos, result.output.find("ping-over-tls")) << result.output;
        }
    }
}

TEST_F(SslStreamSocketTest, ClientChecksTheServerCertificateName)
{
    TlsEchoServer server;
    SocketPoll clientPoll("tls_client");
    clientPoll.startThread();

    struct Case
    {
        const char* host;
        bool trusted;
    };
    const Case cases[] = {
        { "localhost", true },
        { "127.0.0.1", true },
        { "other.example", false },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        const int fd = connectTcp("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::fcntl(fd, F_SETFL, O_NONBLOCK));
        auto handler = std::make_shared<EchoHandler>(false);
        auto socket = std::make_shared<SslStreamSocket>(fd, true, handler,
                                                        StreamSocket::ReadType::ReadPlain, c.host);
        handler->onConnect(socket);
        // Queued, not flushed: the poll must still ask to write once the handshake is done.
        socket->send(std::string("hello"), false);
        clientPoll.insertNewSocket(std::move(socket));

        if (c.trusted)
            EXPECT_TRUE(testsupport::waitFor([&]() { return handler->received() == "hello"; })) << c.host;
        else
        {
            EXPECT_TRUE(testsupport::waitFor([&]() { return handler->disconnected(); })) << c.host;
            EXPECT_EQ("", handler->received());
            EXPECT_TRUE(log.contains("certificate verify failed")) << c.host;
        }
    }
    clientPoll.joinThread();
}

TEST_F(SslStreamSocketTest, FailureOfTheFirstHandshakeStepIsReportedOnThePoll)
{
    // The peer's answer is already there when the constructor starts the handshake, as when
    // a quick server answers at once: the step fails inside the constructor.
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    const std::string notTls = "HTTP/1.1 400 Bad Request\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(notTls.size()), ::write(fds[1], notTls.data(), notTls.size()));

    SocketPoll clientPoll("tls_client");
    clientPoll.startThread();
    LogCapture log;
    auto handler = std::make_shared<EchoHandler>(false);
    auto socket = std::make_shared<SslStreamSocket>(fds[0], true, handler,
                                                    StreamSocket::ReadType::ReadPlain, "localhost");
    handler->onConnect(socket);
    clientPoll.insertNewSocket(std::move(socket));

    EXPECT_TRUE(testsupport::waitFor([&]() { return handler->disconnected(); }));
    // The library's own reason, not a vague one, and from the poll's thread.
    const std::string line = log.find("SSL BIO error: error:");
    EXPECT_NE(std::string::npos, line.find("[ tls_client ]")) << log.all();
    EXPECT_FALSE(log.contains("closed unexpectedly")) << log.find("closed unexpectedly");
    clientPoll.joinThread();
    ::close(fds[1]);
}

TEST_F(SslStreamSocketTest, NoContextNoSocket)
{
    SslContext::uninitialize();
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    ::close(fds[1]);
    EXPECT_THROW(SslStreamSocket(fds[0], false, std::make_shared<EchoHandler>()), std::runtime_error);
    // The descriptor was closed by the failed socket: a new one may reuse the number.
    EXPECT_EQ(-1, ::fcntl(fds[0], F_GETFD));
}

TEST_F(SslStreamSocketTest, PeerDroppingTheConnectionEndsTheStreamQuietly)
{
    TlsEchoServer server;
    LogCapture log;
    for (bool completeHandshake : { true, false })
    {
        const int fd = connectTcp("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        if (completeHandshake)
        {
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            EXPECT_EQ(1, SSL_connect(ssl));
            // No close notification: the descriptor simply goes away.
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            ERR_clear_error();
        }
        else
        {
            // Half a record header.
            ASSERT_EQ(3, ::write(fd, "\x16\x03\x01", 3));
        }
        ::close(fd);
    }
    EXPECT_TRUE(testsupport::waitFor([&]() { return log.count("SslStreamSocket dtor #") >= 2; }));
    EXPECT_FALSE(log.contains("unexpected eof")) << log.find("unexpected eof");
}

namespace
{
/// Wants both directions, whatever the socket's TLS needs.
class GreedyHandler : public EchoHandler
{
public:
    GreedyHandler()
        : EchoHandler(false)
    {
    }
    int getPollEvents(Socket::TimePoint, int64_t&) override { return POLLIN | POLLOUT; }
};
} // namespace

TEST_F(SslStreamSocketTest, PollEventsFollowTheHandshakeThenTheHandler)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
    auto handler = std::make_shared<GreedyHandler>();
    auto server = StreamSocket::create<SslStreamSocket>(fds[0], false, handler);

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* client = SSL_new(ctx);
    SSL_set_fd(client, fds[1]);
    SSL_set_connect_state(client);

    int64_t timeout = 1000000;
    const auto now = std::chrono::steady_clock::now();
    // Nothing heard yet: the handler decides.
    EXPECT_EQ(POLLIN | POLLOUT, server->getPollEvents(now, timeout));

    // The handshake waits for the client: only readable matters, however greedy the handler.
    EXPECT_TRUE(server->readIncomingData());
    EXPECT_TRUE(server->isHandshakePending());
    EXPECT_EQ(POLLIN, server->getPollEvents(now, timeout));

    // Run both ends until the handshake is done.
    for (int turn = 0; turn < 20 && (server->isHandshakePending() || !SSL_is_init_finished(client));
         ++turn)
    {
        SSL_do_handshake(client);
        server->readIncomingData();
    }
    ASSERT_TRUE(SSL_is_init_finished(client));
    ERR_clear_error();

    // Established and idle: waiting for data does not hold the handler's wishes back.
    EXPECT_TRUE(server->readIncomingData());
    EXPECT_EQ(POLLIN | POLLOUT, server->getPollEvents(now, timeout));

    // Application data flows through the session.
    ASSERT_EQ(4, SSL_write(client, "data", 4));
    EXPECT_TRUE(server->readIncomingData());
    EXPECT_EQ("data", std::string(server->getInBuffer().begin(), server->getInBuffer().end()));

    SSL_free(client);
    SSL_CTX_free(ctx);
    server.reset();
    ::close(fds[1]);
}
