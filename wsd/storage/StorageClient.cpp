// The storage settings read at start-up and the HTTP(S) client of storage requests.
#include "Storage.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Util/Application.h>

#include "Log.hpp"
#include "QuilixPrivateKeyHandler.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// Set and cleared on the main thread, at start-up and at the end.
bool TlsInitialized = false;

std::vector<std::string> readLocalRoots(const Poco::Util::LayeredConfiguration& config)
{
    std::vector<std::string> roots;
    for (std::size_t i = 0;; ++i)
    {
        const std::string key = "storage.filesystem.root[" + std::to_string(i) + ']';
        if (!config.has(key))
            break;
        roots.push_back(config.getString(key, ""));
    }
    return roots;
}

void readWopiHosts(const Poco::Util::LayeredConfiguration& config)
{
    for (std::size_t i = 0;; ++i)
    {
        const std::string key = "storage.wopi.host[" + std::to_string(i) + ']';
        const std::string host = config.getString(key, "");
        if (host.empty())
        {
            if (!config.has(key))
                break;
            continue;
        }
        if (config.getBool(key + "[@allow]", false))
        {
            LOG_INF("Adding trusted WOPI host: [" << host << "].");
            StorageBase::WopiHosts.allow(host);
        }
        else
        {
            LOG_INF("Adding blocked WOPI host: [" << host << "].");
            StorageBase::WopiHosts.deny(host);
        }
    }
}

/// The "storage." setting, else the server's own.
std::string storageTlsPath(const Poco::Util::LayeredConfiguration& config, const std::string& name)
{
    try
    {
        const std::string path = ZORVWSD::getPathFromConfig(config, "storage.ssl." + name);
        if (!path.empty())
            return path;
    }
    catch (const Poco::Exception&)
    {
    }
    return ZORVWSD::getPathFromConfig(config, "ssl." + name);
}

/// The path, or empty with a warning when nothing is there: the server's own TLS set-up, later
/// in start-up, is the one that refuses missing files.
std::string existingFile(const std::string& path, const std::string& what)
{
    if (path.empty() || Poco::File(path).exists())
        return path;
    LOG_WRN("Storage TLS client: no " << what << " at [" << path << "]; not used.");
    return std::string();
}

Poco::Net::Context::Params readTlsParams(const Poco::Util::LayeredConfiguration& config)
{
    Poco::Net::Context::Params params;
    if (StorageBase::SSLEnabled)
    {
        params.certificateFile
            = existingFile(storageTlsPath(config, "cert_file_path"), "certificate");
        params.privateKeyFile = existingFile(storageTlsPath(config, "key_file_path"), "private key");
        if (params.certificateFile.empty() || params.privateKeyFile.empty())
        {
            params.certificateFile.clear();
            params.privateKeyFile.clear();
        }
        // Without it, host certificates are still verified against the system's CAs.
        params.caLocation = existingFile(storageTlsPath(config, "ca_file_path"), "CA file");
        // Unset, the library's own list stays, as for the server's TLS.
        std::string ciphers = config.getString("storage.ssl.cipher_list", "");
        if (ciphers.empty())
            ciphers = config.getString("ssl.cipher_list", "");
        if (!ciphers.empty())
            params.cipherList = ciphers;
    }
    // Strict, as the relaxed mode takes any certificate's name for "localhost" or 127.0.0.1.
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true;
    return params;
}

void setUpTlsClient(const Poco::Util::LayeredConfiguration& config)
{
    if (!TlsInitialized)
    {
        Poco::Net::initializeSSL();
        TlsInitialized = true;
    }

    StorageBase::SSLAsScheme = ZORVWSD::getConfigValue(config, "storage.ssl.as_scheme", false);
    StorageBase::SSLEnabled = ZORVWSD::getConfigValue(
        config, "storage.ssl.enable", ZORVWSD::getConfigValue(config, "ssl.enable", true));
    const Poco::Net::Context::Params params = readTlsParams(config);

    // Registered for the key's pass phrase as it is made, so before the context loads the key.
    Poco::SharedPtr<Poco::Net::QuilixPrivateKeyHandler> passphrase
        = new Poco::Net::QuilixPrivateKeyHandler(ZORVWSD::SSLPrivateKeyPassword);
    Poco::Net::Context::Ptr context;
    try
    {
        context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    }
    catch (const Poco::Exception& exc)
    {
        if (passphrase->hadNoWayToAsk())
            throw std::runtime_error("Cannot load the storage TLS client key [" + params.privateKeyFile
                                     + "]: it needs a password, none is configured, and standard "
                                       "input is not a terminal to ask for it.");
        throw;
    }
    // The host's name or address is checked against the certificate's after each handshake.
    context->enableExtendedCertificateVerification(true);
    context->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3
                              | Poco::Net::Context::PROTO_TLSV1);

    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> rejecter
        = new Poco::Net::RejectCertificateHandler(false);
    Poco::Net::SSLManager::instance().initializeClient(passphrase, rejecter, context);
}
} // namespace

void StorageBase::initialize() { initialize(Poco::Util::Application::instance().config()); }

void StorageBase::initialize(const Poco::Util::LayeredConfiguration& config)
{
    FilesystemEnabled = config.getBool("storage.filesystem[@allow]", false);
    LocalDocumentRoots = LocalRoots(readLocalRoots(config));
    if (FilesystemEnabled && !LocalDocumentRoots.isSet())
        LOG_WRN("Local storage is on and no storage.filesystem.root is set: every file the "
                "server can read may be opened, and overwritten where it may write.");

    WopiHosts.clear();
    WopiEnabled = config.getBool("storage.wopi[@allow]", false);
    if (WopiEnabled)
        readWopiHosts(config);

    setUpTlsClient(config);

    ConnectionTimeout
        = std::chrono::seconds(ZORVWSD::getConfigValue(config, "net.connection_timeout_secs", 30));
    LoadTimeout
        = std::chrono::seconds(ZORVWSD::getConfigValue(config, "per_document.limit_load_secs", 100));
}

void StorageBase::cleanup()
{
    if (!TlsInitialized)
        return;
    Poco::Net::SSLManager::instance().shutdown();
    Poco::Net::uninitializeSSL();
    TlsInitialized = false;
}

std::unique_ptr<Poco::Net::HTTPClientSession> StorageBase::getHTTPClientSession(const Poco::URI& uri)
{
    const std::string& scheme = uri.getScheme();
    // An "https" URI is never downgraded; plain "http" may be upgraded by the settings.
    bool useHttps = scheme == "https";
    if (!useHttps)
        useHttps = SSLAsScheme ? scheme != "http" : (SSLEnabled || ZORVWSD::SSLTermination.get());

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (useHttps)
        session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort());
    else
        session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());

    const Poco::Timespan timeout(static_cast<long>(ConnectionTimeout.count()), 0);
    session->setTimeout(timeout, timeout, timeout);
    return session;
}
