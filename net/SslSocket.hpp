// A stream socket whose bytes travel through a TLS session over its descriptor.
#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "StreamSocket.hpp"

// Thread: as StreamSocket (the TLS session is its poll thread's).
class SslStreamSocket final : public StreamSocket
{
public:
    /// A client socket checks the server's certificate against hostname. Raises
    /// std::runtime_error when no TLS context exists or a session cannot be made.
    SslStreamSocket(int fd, bool isClient, std::shared_ptr<ProtocolHandlerInterface> responseClient,
                    ReadType readType = ReadType::ReadPlain,
                    const std::string& hostname = std::string());
    ~SslStreamSocket() override;

    int getPollEvents(TimePoint now, int64_t& timeoutMaxMicroS) override;
    void closeConnection() override;
    bool readIncomingData() override;
    void writeOutgoingData() override;
    int readData(char* buf, int len) override;
    int writeData(const char* buf, int len) override;

    bool isHandshakePending() const { return _doHandshake; }

private:
    enum class SslWantsTo
    {
        Nothing = 0,
        Read = 1,
        Write = 2
    };

    /// Runs one handshake step; false when the connection is closed.
    bool handshake();
    /// Turns a TLS call's result into the socket's wishes; raises on failure.
    int handleSslState(int rc);
    void setClientVerification(const std::string& hostname);
    /// Logs the library's error text and raises it.
    [[noreturn]] void raise(const std::string& text, int lastErrno);

    BIO* _bio;
    SSL* _ssl;
    SslWantsTo _sslWantsTo;
    bool _doHandshake;
    /// A failure of the handshake's first step in the constructor, reported by the next step.
    std::string _connectError;
};
