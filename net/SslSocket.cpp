/*
 * Puts a TLS session between StreamSocket's buffers and the descriptor. The base class still runs
 * the loops and calls readData and writeData, which become SSL_read and SSL_write; before either
 * direction moves, a pending handshake is driven one step. Results that are not plain success end
 * in handleSslState, which records what the session waits for in _sslWantsTo, and getPollEvents
 * turns that into the next poll request. It also sets errno, by which the base class tells waiting
 * from failure. The library's error queue belongs to the thread, not to the session, so entries
 * left by one socket would be blamed on another.
 */
#include "SslSocket.hpp"

#include <cerrno>
#include <poll.h>
#include <stdexcept>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "Log.hpp"
#include "SslContext.hpp"

namespace
{
// Decides which name check applies, as certificates list addresses and host names separately. The
// buffer has room for the 16 bytes of an IPv6 address and so for the 4 of IPv4.
bool isIpLiteral(const std::string& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1
           || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string errorText(unsigned long err)
{
    if (err == 0)
        return "TLS handshake failed";
    char buf[512];
    ERR_error_string_n(err, buf, sizeof(buf));
    return buf;
}
} // namespace

SslStreamSocket::SslStreamSocket(int fd, bool isClient,
                                 std::shared_ptr<ProtocolHandlerInterface> responseClient,
                                 ReadType readType, const std::string& hostname)
    : StreamSocket(fd, isClient, std::move(responseClient), readType)
    , _bio(nullptr)
    , _ssl(nullptr)
    , _sslWantsTo(SslWantsTo::Nothing)
    , _doHandshake(true)
{
    LOG_DBG("SslStreamSocket ctor #" << fd);

    if (!SslContext::Instance)
        throw std::runtime_error("No TLS context to make a TLS socket with.");

    _bio = BIO_new(BIO_s_socket());
    if (_bio == nullptr)
        throw std::runtime_error("Failed to create SSL BIO.");
    // The descriptor belongs to the base socket; if the BIO closed it too, its number would be
    // closed twice.
    BIO_set_fd(_bio, fd, BIO_NOCLOSE);

    _ssl = SSL_new(SslContext::Instance->getContext());
    if (!_ssl)
    {
        BIO_free(_bio);
        _bio = nullptr;
        throw std::runtime_error("Failed to create SSL.");
    }
    // The session owns the BIO from here on.
    SSL_set_bio(_ssl, _bio, _bio);

    if (isClient)
    {
        SSL_set_connect_state(_ssl);
        try
        {
            setClientVerification(hostname);
        }
        catch (...)
        {
            // This class's destructor does not run after a throw from the constructor. Freeing the
            // session frees the BIO with it.
            SSL_free(_ssl);
            throw;
        }
        ERR_clear_error();
        const int rc = SSL_connect(_ssl);
        if (rc == 0)
            LOG_DBG("SslStreamSocket connect #" << getFD() << " failed ");
        // A negative result is the start of a non-blocking handshake; later steps report. But a
        // quick server can answer within this call, so the certificate check may already have
        // failed: the error queue is this thread's, so keep the failure for the poll thread.
        else if (rc < 0 && SSL_get_error(_ssl, rc) == SSL_ERROR_SSL)
            _connectError = errorText(ERR_get_error());
        ERR_clear_error();
    }
    else
        SSL_set_accept_state(_ssl);
}

SslStreamSocket::~SslStreamSocket()
{
    LOG_DBG("SslStreamSocket dtor #" << getFD());
    // The TLS close has to happen here: once the base destructor runs, this class's
    // closeConnection is out of reach. The flag set by shutdown keeps the base from shutting the
    // socket down again.
    if (!isShutdownSignalled())
    {
        StreamSocket::shutdown();
        closeConnection();
    }
    SSL_free(_ssl);
}

// Must run before the handshake starts, or the certificate would be judged without a name. It
// applies to this session only and overrides the context's default of no checking.
void SslStreamSocket::setClientVerification(const std::string& hostname)
{
    SSL_set_verify(_ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int ok = isIpLiteral(hostname) ? X509_VERIFY_PARAM_set1_ip_asc(param, hostname.c_str())
                                         : X509_VERIFY_PARAM_set1_host(param, hostname.c_str(), 0);
    // Without a name to check against, no certificate can be trusted.
    if (hostname.empty() || ok != 1)
        throw std::runtime_error("Cannot check the TLS certificate of host [" + hostname + "].");
}

int SslStreamSocket::getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS)
{
    assertCorrectThread();
    int events = holdInput(getHandler()->getPollEvents(now, timeoutMaxMicroS), timeoutMaxMicroS);

    // Any event makes the next step report the failure kept from the constructor.
    if (!_connectError.empty())
        return POLLOUT;
    // While the session waits to read, only POLLIN is asked for, even with output queued: a
    // writable socket would wake the poll again and again without letting the session go on.
    if (_sslWantsTo == SslWantsTo::Read)
        return POLLIN;
    if (_sslWantsTo == SslWantsTo::Write)
        return POLLOUT;

    if (!getOutBuffer().empty() || isShutdownSignalled())
        events |= POLLOUT;
    return events;
}

void SslStreamSocket::closeConnection()
{
    LOG_DBG("SslStreamSocket::closeConnection() #" << getFD());
    // Zero means that our close notice went out and the peer's has not come yet; the second call
    // looks for it once and does not insist.
    if (SSL_shutdown(_ssl) == 0)
        SSL_shutdown(_ssl);
    // Nothing of this session may be left in the thread's error queue for the next one.
    ERR_clear_error();
    Socket::shutdown();
}

// A step has three outcomes. Done clears _doHandshake and gives true. Still waiting leaves a
// negative rc, which is also true, so the caller goes on and its own read or write meets the same
// wait. Closed gives 0 and therefore false.
bool SslStreamSocket::handshake()
{
    if (!_connectError.empty())
        raise(_connectError, 0);

    int rc;
    do
    {
        // An EINTR left over from another call would otherwise repeat the step for nothing.
        errno = 0;
        rc = SSL_do_handshake(_ssl);
    } while (rc < 0 && errno == EINTR);

    if (rc <= 0)
        rc = handleSslState(rc);
    if (rc > 0)
        _doHandshake = false;
    return rc != 0;
}

bool SslStreamSocket::readIncomingData()
{
    assertCorrectThread();
    if (_doHandshake && !handshake())
        return false;
    return StreamSocket::readIncomingData();
}

void SslStreamSocket::writeOutgoingData()
{
    assertCorrectThread();
    if (_doHandshake && !handshake())
        return;
    StreamSocket::writeOutgoingData();
}

int SslStreamSocket::readData(char* buf, int len)
{
    assertCorrectThread();
    const int rc = handleSslState(SSL_read(_ssl, buf, len));
    // Once established, a read that waits for data is no reason to hold queued output back.
    if (_sslWantsTo == SslWantsTo::Read && SSL_is_init_finished(_ssl))
        _sslWantsTo = SslWantsTo::Nothing;
    return rc;
}

int SslStreamSocket::writeData(const char* buf, int len)
{
    assertCorrectThread();
    return handleSslState(SSL_write(_ssl, buf, len));
}

// Positive results pass through and clear the recorded wish. Waiting returns rc with errno set to
// EAGAIN, and a closed stream returns 0. A system error goes back with its own errno for the base
// class to judge, while a library error throws.
int SslStreamSocket::handleSslState(int rc)
{
    assertCorrectThread();
    if (rc > 0)
    {
        _sslWantsTo = SslWantsTo::Nothing;
        return rc;
    }

    const int sslError = SSL_get_error(_ssl, rc);
    // Kept before the logging below can change it.
    const int lastErrno = errno;
    switch (sslError)
    {
        case SSL_ERROR_WANT_READ:
            LOG_TRC("Socket #" << getFD() << " SSL error: WANT_READ (" << sslError << ").");
            _sslWantsTo = SslWantsTo::Read;
            errno = EAGAIN; // The stream socket must not take a stale errno for a failure.
            return rc;
        case SSL_ERROR_WANT_WRITE:
            LOG_TRC("Socket #" << getFD() << " SSL error: WANT_WRITE (" << sslError << ").");
            _sslWantsTo = SslWantsTo::Write;
            errno = EAGAIN;
            return rc;
        case SSL_ERROR_WANT_X509_LOOKUP:
            LOG_TRC("Socket #" << getFD() << " SSL error: WANT_X509_LOOKUP (" << sslError << ").");
            errno = EAGAIN;
            return rc;
        case SSL_ERROR_ZERO_RETURN:
            LOG_TRC("Socket #" << getFD() << " SSL error: ZERO_RETURN (" << sslError << ").");
            return 0;
        case SSL_ERROR_WANT_CONNECT:
            LOG_TRC("Socket #" << getFD() << " SSL error: WANT_CONNECT (" << sslError << ").");
            errno = EAGAIN;
            return rc;
        case SSL_ERROR_WANT_ACCEPT:
            LOG_TRC("Socket #" << getFD() << " SSL error: WANT_ACCEPT (" << sslError << ").");
            errno = EAGAIN;
            return rc;
        case SSL_ERROR_SYSCALL:
            // With errno at 0 there is no system error to report, so this case goes on to the
            // checks after the switch.
            if (lastErrno != 0)
            {
                LOG_SYS_ERRNO(lastErrno, "Socket #" << getFD() << " SSL error: SYSCALL ("
                                                    << sslError << ").");
                errno = lastErrno;
                return rc;
            }
            break;
        default:
            break;
    }

    // Socket failure, or a retry the BIO asks for. A library error is final whatever the BIO
    // flag still says from an earlier call.
    if (sslError != SSL_ERROR_SSL && BIO_test_flags(_bio, BIO_FLAGS_SHOULD_RETRY))
    {
        LOG_TRC("Socket #" << getFD() << " BIO asks for retry - underlying EAGAIN? " << sslError);
        errno = EAGAIN;
        return -1;
    }

    const char* name = sslError == SSL_ERROR_SSL       ? "SSL"
                       : sslError == SSL_ERROR_SYSCALL ? "SYSCALL"
                                                       : "UNKNOWN";
    LOG_TRC("Socket #" << getFD() << " SSL error: " << name << " (" << sslError << ").");

    const unsigned long err = ERR_get_error();
    if (err != 0)
    {
        const std::string text = errorText(err);
        // Only the first error is reported; the rest of the queue must not be left for the next
        // session this thread serves.
        ERR_clear_error();
        raise(text, lastErrno);
    }

    if (rc == 0)
    {
        LOG_INF("Socket #" << getFD() << " SSL BIO error: closed (0).");
        return 0;
    }
    if (rc == -1)
    {
        LOG_ERR("Socket #" << getFD() << " SSL BIO error: closed unexpectedly (-1).");
        throw std::runtime_error("SSL Socket closed unexpectedly.");
    }

    LOG_ERR("Socket #" << getFD() << " SSL BIO error: unknown (" << rc << ").");
    throw std::runtime_error("SSL BIO reported error [" + std::to_string(rc) + "].");
}

void SslStreamSocket::raise(const std::string& text, int lastErrno)
{
    LOG_SYS_ERRNO(lastErrno, "Socket #" << getFD() << " SSL BIO error: " << text);
    throw std::runtime_error(text);
}
