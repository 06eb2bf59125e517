/*
 * Reads PEM files with OpenSSL and tells whether a certificate, a private key and a CA are usable,
 * alone or as a set. Keys are opened through passwordCB(), which offers the password and notes in
 * KeyPassword that it was asked; this is how a wrong password is told from a file without a usable
 * key. The set check goes from reading the files to matching key and certificate and last to the
 * CA, and returns the first reason it finds. The OpenSSL objects are held by owning pointers, so
 * early returns release them.
 */
#include "TlsFileCheck.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace
{
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free
{
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct StoreFree
{
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree
{
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

/// The admin thread may also drive TLS sockets: a failed read must leave no error queued there.
struct ErrorQueueCleared
{
    ~ErrorQueueCleared() { ERR_clear_error(); }
};

Bio openFile(const std::string& path) { return Bio(BIO_new_file(path.c_str(), "r")); }

Cert readCert(const std::string& path)
{
    Bio bio = openFile(path);
    // Takes the first certificate in the file. A file in binary DER form has no PEM block and
    // gives null.
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool isRsa(const EVP_PKEY* key)
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // OpenSSL 3 renamed the function. An RSA-PSS key has an id of its own and does not count as
    // RSA here.
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
#else
    return EVP_PKEY_base_id(key) == EVP_PKEY_RSA;
#endif
}

/// The private key of the file, of any algorithm; null when there is none or the password does
/// not open it.
Key readKey(const std::string& path, TlsFileCheck::KeyPassword& password)
{
    Bio bio = openFile(path);
    if (!bio)
        return Key();
    // The callback runs only for an encrypted key, so password.asked stays false for a plain key
    // and for a file without one.
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, TlsFileCheck::passwordCB, &password));
}

/// Every certificate of the file, each a trust anchor.
std::unique_ptr<X509_STORE, StoreFree> readStore(const std::string& path, int& count)
{
    // A store without certificates is not null, so the caller goes by the count; it is 0 too when
    // the file does not open.
    count = 0;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    Bio bio = openFile(path);
    if (!store || !bio)
        return store;
    // Ends at the first read that yields no certificate, normally the end of the file.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    {
        if (X509_STORE_add_cert(store.get(), cert) == 1)
            ++count;
        // The store holds its own reference, so the one from the read is released whether or not
        // the certificate was added.
        X509_free(cert);
    }
    // A bundle may hold intermediates only; validity dates are not what this check is about.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    return store;
}

std::string issuerMismatch(X509* cert, const std::string& caPath)
{
    int count = 0;
    const auto store = readStore(caPath, count);
    if (count == 0)
        return "the CA file holds no certificate";
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    // No further untrusted certificates are passed, so the chain must be built from the CA file
    // alone. For a certificate issued by an intermediate, a file with just the root fails, while
    // one with that intermediate passes.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), cert, nullptr) != 1)
        return "the certificate cannot be verified";
    if (X509_verify_cert(context.get()) == 1)
        return std::string();
    return std::string("the CA does not verify the certificate: ")
           + X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}
} // namespace

namespace TlsFileCheck
{
int passwordCB(char* buffer, int size, int /*flag*/, void* userData)
{
    auto* password = static_cast<KeyPassword*>(userData);
    // Noted before anything can return, so the caller learns of the request even when no password
    // is delivered.
    password->asked = true;
    if (!buffer || size <= 0)
        return 0;
    // One byte is kept for the terminator: with size 8, a password of ten bytes is cut to 7 and 7
    // is returned.
    const std::size_t length
        = std::min(password->tried.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, password->tried.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

int certFileValid(const std::string& path)
{
    const ErrorQueueCleared cleared;
    return readCert(path) ? 0 : 1;
}

int privateKeyValid(const std::string& path, const std::string& password)
{
    const ErrorQueueCleared cleared;
    KeyPassword offered{ password, false };
    const Key key = readKey(path, offered);
    // A key of another algorithm is 1 even if it was encrypted, as no other password would make it
    // acceptable.
    if (key)
        return isRsa(key.get()) ? 0 : 1;
    return offered.asked ? 2 : 1;
}

std::string setMismatch(const std::string& certPath, const std::string& keyPath,
                        const std::string& password, const std::string& caPath)
{
    // Declared first and so destroyed last: the error queue is emptied after the certificate and
    // key are released.
    const ErrorQueueCleared cleared;
    const Cert cert = readCert(certPath);
    if (!cert)
        return "the certificate cannot be read";
    KeyPassword offered{ password, false };
    const Key key = readKey(keyPath, offered);
    // Tested before the general case below, which would otherwise report a wrong password as a
    // missing RSA key.
    if (!key && offered.asked)
        return "the private key does not open with the configured password";
    if (!key || !isRsa(key.get()))
        return "the private key is no RSA key in PEM form";
    // Compares the public key in the certificate with that of the private key.
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return "the certificate does not belong to the private key";
    return caPath.empty() ? std::string() : issuerMismatch(cert.get(), caPath);
}
} // namespace TlsFileCheck
