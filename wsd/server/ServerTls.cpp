// The server's TLS context, made from its settings at start-up.
#include <memory>
#include <stdexcept>
#include <string>

#include "Log.hpp"
#include "ProcUtil.hpp"
#include "SslContext.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr const char* DefaultCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

/// Without these every handshake would fail: refuse to start instead.
void requirePath(const std::string& path, const std::string& what, const std::string& key)
{
    if (path.empty())
        throw std::runtime_error("SSL is enabled but no " + what + " file is configured (" + key
                                 + ")");
}
} // namespace

// Application::instance() needs the Poco application object to exist, so this form is for use once
// that object is up; the overload takes the settings from its caller.
void ZORVWSD::initializeSSL() { initializeSSL(Application::instance().config()); }

void ZORVWSD::initializeSSL(const Poco::Util::LayeredConfiguration& config)
{
    if (Util::isFuzzing())
        return;

    // Both early returns come before the path lookups, so a fuzzing run or a server without TLS
    // needs no certificate settings.
    if (!SSLEnabled.get())
        return;

    const std::string certFilePath = getPathFromConfig(config, "ssl.cert_file_path");
    LOG_INF("SSL Cert file: " << certFilePath);
    const std::string keyFilePath = getPathFromConfig(config, "ssl.key_file_path");
    LOG_INF("SSL Key file: " << keyFilePath);
    const std::string caFilePath = getPathFromConfig(config, "ssl.ca_file_path");
    LOG_INF("SSL CA file: " << caFilePath);

    std::string cipherList = config.getString("ssl.cipher_list", "");
    // A list that comes back empty is replaced here, so SslContext never receives an empty one.
    if (cipherList.empty())
        cipherList = DefaultCipherList;
    LOG_INF("SSL Cipher list: " << cipherList);

    // The paths are checked only after all values are logged, so a refused start still shows what
    // was read. The CA path has no such check: an empty one is handed to SslContext as it is.
    requirePath(certFilePath, "certificate", "ssl.cert_file_path");
    requirePath(keyFilePath, "private key", "ssl.key_file_path");

    // Built first: a failure leaves the installed context as it was.
    auto context = std::make_unique<SslContext>(certFilePath, keyFilePath, caFilePath, cipherList,
                                                SSLPrivateKeyPassword);
    SslContext::initialize(std::move(context));
}
