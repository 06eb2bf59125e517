// The one process-wide TLS context, shared by every TLS socket of every poll thread.
#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

// Thread: made and replaced at start-up and shutdown; read (the SSL_CTX) by every poll thread.
class SslContext
{
public:
    /// The context in use; empty until made, and again after uninitialize.
    static std::unique_ptr<SslContext> Instance;

    /// Empty paths load nothing. Raises std::runtime_error with the reason on failure.
    SslContext(const std::string& certFilePath, const std::string& keyFilePath,
               const std::string& caFilePath, const std::string& cipherList,
               const std::string& keyPassword = std::string());
    ~SslContext();

    SslContext(const SslContext&) = delete;
    SslContext& operator=(const SslContext&) = delete;

    /// Replaces the instance (the previous one is destroyed).
    static void initialize(std::unique_ptr<SslContext> context) { Instance = std::move(context); }
    static void uninitialize() { Instance.reset(); }

    SSL_CTX* getContext() const { return _ctx; }

    /// The library's next queued error, or "Success" when there is none.
    static std::string getLastErrorMsg();

    /// The pass-phrase callback: hands over the configured key password.
    static int passwordCB(char* buf, int size, int rwflag, void* userData);

private:
    void initDH();
    void initECDH();

    SSL_CTX* _ctx;

    /// The key password handed to the library on request.
    static std::string defaultPassword;
};
