#include "Storage.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/String.h>

#include "ClientText.hpp"
#include "FileUtil.hpp"
#include "LocalStorage.hpp"
#include "Log.hpp"
#include "Unit.hpp"
#include "WopiStorage.hpp"

bool StorageBase::FilesystemEnabled = false;
LocalRoots StorageBase::LocalDocumentRoots;
bool StorageBase::WopiEnabled = false;
bool StorageBase::SSLAsScheme = false;
bool StorageBase::SSLEnabled = false;
Util::RegexListMatcher StorageBase::WopiHosts;
std::chrono::seconds StorageBase::ConnectionTimeout(30);
std::chrono::seconds StorageBase::LoadTimeout(100);

namespace
{
/// The host's address as text, empty when it neither resolves nor is a literal address.
std::string resolveHost(const std::string& host)
{
    try
    {
        return Poco::Net::DNS::resolveOne(host).toString();
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("Poco::Net::DNS::resolveOne(\"" << host << "\") failed: " << exc.displayText());
    }
    try
    {
        return Poco::Net::IPAddress(host).toString();
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("Poco::Net::IPAddress(\"" << host << "\") failed: " << exc.displayText());
    }
    return std::string();
}

/// True when the host resolves to an address of one of this machine's interfaces that is up.
bool isLocalhost(const std::string& host)
{
    const std::string target = resolveHost(host);
    try
    {
        for (const Poco::Net::NetworkInterface& netif : Poco::Net::NetworkInterface::list(true, true))
        {
            std::string address = netif.address().toString();
            address = address.substr(0, address.find('%'));
            if (address == target)
            {
                LOG_INF("WOPI host is on the same host as the WOPI client: \""
                        << address << "\". Connection is allowed.");
                return true;
            }
        }
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("Cannot list the network interfaces: " << exc.displayText());
    }
    LOG_INF("WOPI host is not on the same host as the WOPI client: \""
            << target << "\". Connection is not allowed.");
    return false;
}

/// A conversion's own temporary file: /tmp/convert-to/<directory>/<file>.
bool isConvertToTempFile(const Poco::URI& normalized)
{
    std::vector<std::string> segments;
    normalized.getPathSegments(segments);
    return segments.size() == 4 && segments[0] == "tmp" && segments[1] == "convert-to";
}

std::unique_ptr<StorageBase> createFileStorage(const Poco::URI& uri, const std::string& jailRoot,
                                               const std::string& jailPath,
                                               StorageBase::Requester requester)
{
    const std::string logged = FileUtil::anonymizeUrl(uri.toString());
    LOG_INF("Public URI [" << logged << "] is a file.");
    if (StorageBase::FilesystemEnabled && !StorageBase::LocalDocumentRoots.isSet())
        return std::make_unique<LocalStorage>(uri, jailRoot, jailPath);

    Poco::URI normalized(uri);
    normalized.normalize();
    if (requester == StorageBase::Requester::Conversion && isConvertToTempFile(normalized))
    {
        LOG_INF("Public URI [" << logged << "] is actually a convert-to tempfile.");
        return std::make_unique<LocalStorage>(normalized, jailRoot, jailPath);
    }

    if (StorageBase::FilesystemEnabled)
    {
        // The file is then opened and written by its real path only, never through a link.
        const std::string real = StorageBase::LocalDocumentRoots.admit(uri);
        if (!real.empty())
        {
            Poco::URI admitted;
            admitted.setScheme("file");
            admitted.setPath(real);
            return std::make_unique<LocalStorage>(admitted, jailRoot, jailPath);
        }
        LOG_ERR("Public URI [" << logged
                               << "] is no file below the local document roots; refused.");
        return nullptr;
    }

    LOG_ERR("Local Storage is disabled by default. Enable in the config file or on the "
            "command-line to enable.");
    LOG_ERR("The setting is storage.filesystem[@allow], e.g. "
            "--override=storage.filesystem[@allow]=true.");
    return nullptr;
}

std::unique_ptr<StorageBase> createWopiStorage(const Poco::URI& uri, const std::string& jailRoot,
                                               const std::string& jailPath)
{
    LOG_INF("Public URI [" << FileUtil::anonymizeUrl(uri.toString()) << "] considered WOPI.");
    const std::string& host = uri.getHost();
    // Same-host WOPI hosts need no pattern, but a deny pattern still shuts them out.
    if (StorageBase::WopiHosts.match(host)
        || (!StorageBase::WopiHosts.denies(host) && isLocalhost(host)))
        return std::make_unique<WopiStorage>(uri, jailRoot, jailPath);

    const std::string message
        = "No acceptable WOPI hosts found matching the target host [" + host + "] in config.";
    LOG_ERR(message);
    throw UnauthorizedRequestException(message);
}
} // namespace

void StorageBase::SaveResult::setSaveAsResult(const std::string& name, const std::string& url)
{
    _saveAsName = ClientText::oneLine(name, MaxSaveAsNameBytes);
    const std::string scheme = Poco::toLower(url.substr(0, url.find(':')));
    const bool web = scheme == "http" || scheme == "https";
    if (web && ClientText::oneLine(url, MaxSaveAsUrlBytes) == url)
        _saveAsUrl = url;
    else
    {
        _saveAsUrl.clear();
        if (!url.empty())
            LOG_WRN("The storage's new URL is dropped: it is no http or https URL of one line.");
    }
}

StorageBase::StorageBase(const Poco::URI& uri, const std::string& localStorePath,
                         const std::string& jailPath)
    : _uri(uri)
    , _localStorePath(localStorePath)
    , _jailPath(jailPath)
    , _fileInfo(std::string(), "zorv", Util::StorageTime())
{
    LOG_DBG("Storage ctor: " << FileUtil::anonymizeUrl(_uri.toString()));
}

StorageBase::~StorageBase() = default;

void StorageBase::setRootFilePath(const std::string& path)
{
    _jailedFilePath = path;
    _jailedFilePathAnonym = FileUtil::anonymizeUrl(path);
}

std::string StorageBase::getLocalRootPath() const
{
    std::string localPath = _jailPath;
    if (!localPath.empty() && localPath[0] == '/')
        localPath.erase(0, 1);

    const std::filesystem::path rootPath = std::filesystem::path(_localStorePath) / localPath;
    std::filesystem::create_directories(rootPath);
    return rootPath.string();
}

std::unique_ptr<StorageBase> StorageBase::create(const Poco::URI& uri, const std::string& jailRoot,
                                                 const std::string& jailPath, Requester requester)
{
    std::unique_ptr<StorageBase> storage;
    bool hooked = false;
    if (UnitWSD* hooks = UnitWSD::get())
        hooked = hooks->createStorage(uri, jailRoot, jailPath, storage);

    if (hooked)
    {
        LOG_INF("Storage create hooked.");
        if (storage)
            return storage;
    }
    else if (uri.isRelative() || uri.getScheme() == "file")
        storage = createFileStorage(uri, jailRoot, jailPath, requester);
    else if (WopiEnabled)
        storage = createWopiStorage(uri, jailRoot, jailPath);

    if (!storage)
        throw BadRequestException("No Storage configured or invalid URI.");
    return storage;
}

bool StorageBase::allowedWopiHost(const std::string& host)
{
    return WopiEnabled && WopiHosts.match(host);
}

std::int64_t StorageBase::getFileSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return -1;
    return static_cast<std::int64_t>(file.tellg());
}

std::string StorageBase::safeLocalName(const std::string& name)
{
    std::string base = name.substr(name.rfind('/') + 1);
    for (char& ch : base)
    {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f)
            ch = '_';
    }
    if (base == "." || base == "..")
        return std::string();
    return base;
}
