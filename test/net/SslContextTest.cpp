/*
 * Tests the TLS context from three sides: real handshakes against a small loopback server, the
 * error texts of failed construction, and the static instance and password callback. The handshake
 * test hands the context to a server thread, runs a client with chosen protocol options and judges
 * it by exit status and output. Certificates and keys come from the shared suite fixture as file
 * paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include "SslContext.hpp"
#include "../support/CertificateSuite.hpp"
#include "Handshake.hpp"

namespace
{
/// Answers each TLS client with one line over the given context, one client at a time.
class RawTlsServer
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // The thread starts last, once the socket listens and the port is known, so a client may
    // connect as soon as the constructor returns.
    explicit RawTlsServer(SSL_CTX* ctx)
        : _ctx(ctx)
        , _fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
            || ::listen(_fd, 8) != 0
            || ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        _port = ntohs(addr.sin_port);
        _thread = std::thread([this]() { serve(); });
    }

    ~RawTlsServer()
    {
        // The order matters: the flag ends the loop, the join waits for the client being served,
        // and only then is the descriptor closed, so the thread never polls a closed one.
        _stop = true;
        _thread.join();
        ::close(_fd);
    }

    int port() const { return _port; }

private:
    void serve()
    {
        while (!_stop)
        {
            pollfd pfd{ _fd, POLLIN, 0 };
            // The 50 ms limit brings the loop back to the stop flag; with an endless wait and no
            // client, the destructor's join would hang.
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const int client = ::accept(_fd, nullptr, nullptr);
            if (client < 0)
                continue;
            // A client that connects and then says nothing would otherwise hold the only serving
            // thread, and with it the destructor, for good.
            timeval tv{ 5, 0 };
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
            SSL* ssl = SSL_new(_ctx);
            SSL_set_fd(ssl, client);
            // Anything but 1 means no completed handshake, so a refused client never sees "hello",
            // and the tests rely on that.
            if (SSL_accept(ssl) == 1)
            {
                SSL_write(ssl, "hello\n", 6);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            // OpenSSL keeps its error queue per thread, so what a refused handshake leaves there
            // would still be present when the next client is served.
            ERR_clear_error();
            ::close(client);
        }
    }

    // Borrowed, not owned: the context must outlive the server.
    SSL_CTX* _ctx;
    int _fd;
    int _port = 0;
    // Written by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> _stop{ false };
    std::thread _thread;
};

class SslContextTest : public CertificateSuite
{
protected:
    // Builds a context only to see whether that fails, and returns the error text, or an empty
    // string on success. Exceptions not derived from std::runtime_error pass through and fail the
    // test.
    std::string errorOf(const std::string& cert, const std::string& key, const std::string& ca,
                        const std::string& ciphers, const std::string& password)
    {
        try
        {
            SslContext context(cert, key, ca, ciphers, password);
        }
        catch (const std::runtime_error& exc)
        {
            return exc.what();
        }
        return std::string();
    }
};
} // namespace

TEST_F(SslContextTest, OnlyTls12AndNewerHandshake)
{
    SslContext context(certificate->cert(), certificate->key(), certificate->cert(), DefaultCiphers);
    // Declared after the context, so the server is destroyed first and its thread has ended before
    // the context goes.
    RawTlsServer server(context.getContext());

    const HandshakeCase cases[] = {
        { "-tls1_2", true, "TLSv1.2" },
        { "-tls1_3", true, "TLSv1.3" },
        // The client is allowed the old protocol: the refusal must be the server's.
        { "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, nullptr },
        { "-tls1 -cipher DEFAULT@SECLEVEL=0", false, nullptr },
    };
    for (const HandshakeCase& c : cases)
    {
        const CommandResult result = connectTlsClient(server.port(), c.options, certificate->cert());
        // The protocol is nullptr in the refused cases, so it may be turned into a string in this
        // branch only.
        if (c.succeeds)
        {
            EXPECT_EQ(0, result.status) << c.options << '\n' << result.output;
            EXPECT_NE(std::string::npos, result.output.find(std::string("New, ") + c.protocol))
                << c.options << '\n' << result.output;
            EXPECT_NE(std::string::npos, result.output.find("hello")) << result.output;
        }
        else
        {
            EXPECT_NE(0, result.status) << c.options << '\n' << result.output;
            EXPECT_EQ(std::string::npos, result.output.find("hello")) << result.output;
        }
    }
}

TEST_F(SslContextTest, ConstructionFailuresNameTheFileAndReason)
{
    const std::string cert = certificate->cert();
    const std::string key = certificate->key();
    const std::string missing = certificate->missing();
    const std::string locked = certificate->encryptedKey();
    const std::string password = TestCertificate::KeyPassword;

    struct Case
    {
        std::string cert, key, ca, ciphers, password;
        std::string error; ///< Start of the error text; empty when construction succeeds.
    };
    // Each failing row spoils one input and keeps the others good or empty, so the message can be
    // tied to that input. Most expected texts end in an opening bracket because the library's
    // reason follows it.
    const Case cases[] = {
        { cert, key, cert, DefaultCiphers, "", "" },
        { cert, locked, cert, DefaultCiphers, password, "" },
        { cert, locked, cert, DefaultCiphers, "wrong", "Error loading private key from file " + locked + " (" },
        { cert, locked, cert, DefaultCiphers, "", "Error loading private key from file " + locked + " (" },
        { missing, key, "", DefaultCiphers, "", "Error loading certificate from file " + missing + " (" },
        { cert, missing, "", DefaultCiphers, "", "Error loading private key from file " + missing + " (" },
        { cert, key, missing, DefaultCiphers, "", "Cannot load CA file/directory at " + missing + " (" },
        { cert, certificate->otherKey(), "", DefaultCiphers, "", "Private key from file " },
        { cert, key, "", "NO-SUCH-CIPHER", "", "Cipher list 'NO-SUCH-CIPHER' selects no cipher (" },
        // Empty paths load nothing and are no error.
        { "", "", "", DefaultCiphers, "", "" },
    };
    for (const Case& c : cases)
    {
        const std::string error = errorOf(c.cert, c.key, c.ca, c.ciphers, c.password);
        if (c.error.empty())
            EXPECT_EQ("", error) << c.key << ' ' << c.password;
        else
        {
            // With a start position of 0, rfind can match only at the very beginning, which makes
            // this a prefix test.
            EXPECT_EQ(0u, error.rfind(c.error, 0)) << error;
            // The library's reason follows, not our "queue empty" placeholder.
            EXPECT_EQ(std::string::npos, error.find("(Success)")) << error;
        }
    }
}

TEST_F(SslContextTest, InstanceIsReplacedAndEmptiedAgain)
{
    SslContext::initialize(std::make_unique<SslContext>("", "", "", DefaultCiphers));
    const SslContext* first = SslContext::Instance.get();
    ASSERT_NE(nullptr, first);
    // Initializing again with an instance already in place must leave a usable one.
    SslContext::initialize(std::make_unique<SslContext>("", "", "", DefaultCiphers));
    EXPECT_NE(nullptr, SslContext::Instance.get());
    SslContext::uninitialize();
    EXPECT_EQ(nullptr, SslContext::Instance.get());
}

TEST(SslContextHelpers, LastErrorIsSuccessWhenQueueIsEmpty)
{
    // Errors left on this thread by earlier tests would otherwise be reported here.
    ERR_clear_error();
    EXPECT_EQ("Success", SslContext::getLastErrorMsg());
}

TEST_F(SslContextTest, PasswordCallbackTruncatesAndTerminates)
{
    // The callback is static and gets null user data below, so the password can reach it only
    // through state set up by building this context.
    SslContext context("", certificate->key(), "", DefaultCiphers, "abcdef");
    // Room for three characters and the terminator: "abcdef" becomes "abc", and the result 3 does
    // not count the terminator. The 'x' fill would expose a missing one.
    char buf[4];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(3, SslContext::passwordCB(buf, sizeof(buf), 0, nullptr));
    EXPECT_STREQ("abc", buf);

    char wide[32];
    EXPECT_EQ(6, SslContext::passwordCB(wide, sizeof(wide), 0, nullptr));
    EXPECT_STREQ("abcdef", wide);
}
