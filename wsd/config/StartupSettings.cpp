#include "StartupSettings.hpp"

#include <algorithm>

#include <Poco/String.h>

#include "Anonymizer.hpp"
#include "ConfigLayers.hpp"
#include "Crypto.hpp"
#include "Log.hpp"

namespace
{
template <typename T>
bool tryRawRead(const Poco::Util::AbstractConfiguration& config, const std::string& key, T& value);

template <>
bool tryRawRead(const Poco::Util::AbstractConfiguration& config, const std::string& key, bool& value)
{
    try
    {
        value = config.getBool(key);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

/// Walks "prefix[N]" from 0 until a key is missing, skipping present but empty entries.
template <typename Visit>
void forEachListEntry(const Poco::Util::AbstractConfiguration& config, const std::string& prefix,
                      const std::string& attribute, Visit visit)
{
    for (std::size_t i = 0;; ++i)
    {
        const std::string key = prefix + '[' + std::to_string(i) + ']';
        const std::string text = config.getString(key + attribute, "");
        if (!text.empty())
            visit(key, text);
        else if (!config.has(key))
            break;
    }
}
} // namespace

namespace StartupSettings
{
std::string toUserInterfaceMode(const std::string& configured)
{
    if (configured == "compact")
        return "classic";
    if (configured == "tabbed")
        return "notebookbar";
    return configured;
}

std::string normalizeServiceRoot(std::string root)
{
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

Socket::Type parseProtocol(const std::string& text)
{
    if (Poco::icompare(text, "ipv4") == 0)
        return Socket::Type::IPv4;
    if (Poco::icompare(text, "ipv6") == 0)
        return Socket::Type::IPv6;
    if (Poco::icompare(text, "all") != 0)
        LOG_WRN("Invalid protocol: " << text);
    return Socket::Type::All;
}

ListenAddress parseListenAddress(const std::string& text)
{
    if (Poco::icompare(text, "loopback") == 0)
        return ListenAddress::Local;
    if (Poco::icompare(text, "any") != 0)
        LOG_WRN("Invalid listen address: " << text << ". Falling back to default: 'any'");
    return ListenAddress::Public;
}

unsigned int toPreSpawnCount(int configured)
{
    if (configured > 0)
        return static_cast<unsigned int>(configured);
    // A negative count would become a huge unsigned one.
    LOG_WRN("Invalid num_prespawn_children in config (" << configured << "). Resetting to 1.");
    return 1;
}

std::map<std::string, std::string>
readFileLogProperties(const Poco::Util::AbstractConfiguration& config)
{
    std::map<std::string, std::string> properties;
    forEachListEntry(config, "logging.file.property", "[@name]",
                     [&](const std::string& key, const std::string& name)
                     { properties.emplace(name, config.getString(key, "")); });
    return properties;
}

TraceSettings readTraceSettings(const Poco::Util::AbstractConfiguration& config)
{
    TraceSettings trace;
    trace.enabled = ConfigLayers::getValue(config, "trace[@enable]", false);
    if (!trace.enabled)
        return trace;

    trace.path = ConfigLayers::getValue(config, "trace.path", "");
    trace.recordOutgoing = ConfigLayers::getValue(config, "trace.outgoing.record", false);
    trace.compress = ConfigLayers::getValue(config, "trace.path[@compress]", false);
    trace.takeSnapshot = ConfigLayers::getValue(config, "trace.path[@snapshot]", false);
    forEachListEntry(config, "trace.filter.message", "",
                     [&](const std::string&, const std::string& filter)
                     { trace.filters.push_back(filter); });
    return trace;
}

PerDocumentLimits readPerDocumentLimits(const Poco::Util::AbstractConfiguration& config)
{
    const auto get = [&config](const std::string& key, uint64_t def)
    { return ConfigLayers::getValue<uint64_t>(config, key, def); };
    PerDocumentLimits limits;
    limits.limit_virt_mem_mb = get("per_document.limit_virt_mem_mb", 0);
    limits.limit_stack_mem_kb = get("per_document.limit_stack_mem_kb", 0);
    limits.limit_file_size_mb = get("per_document.limit_file_size_mb", 0);
    limits.limit_num_open_files = get("per_document.limit_num_open_files", 0);
    limits.enable = ConfigLayers::getValue(config, "per_document.cleanup[@enable]", false);
    limits.cleanup_interval_ms = get("per_document.cleanup.cleanup_interval_ms", 10000);
    limits.bad_behavior_period_secs = get("per_document.cleanup.bad_behavior_period_secs", 60);
    limits.idle_time_secs = get("per_document.cleanup.idle_time_secs", 300);
    limits.limit_dirty_mem_mb = get("per_document.cleanup.limit_dirty_mem_mb", 3072);
    limits.limit_cpu_per = get("per_document.cleanup.limit_cpu_per", 85);
    return limits;
}

uint64_t readUploadSizeLimit(const Poco::Util::AbstractConfiguration& config)
{
    constexpr uint64_t mb = 1024 * 1024;
    return mb * ConfigLayers::getValue<uint64_t>(config, "net.limit_upload_size_mb",
                                                 RequestLimits().maxUploadSize / mb);
}

RequestLimits readRequestLimits(const Poco::Util::AbstractConfiguration& config)
{
    constexpr uint64_t mb = 1024 * 1024;
    RequestLimits limits;
    limits.maxUploadSize = readUploadSizeLimit(config);
    limits.maxBufferedRequests
        = mb * ConfigLayers::getValue<uint64_t>(config, "net.limit_buffered_requests_mb",
                                                limits.maxBufferedRequests / mb);
    limits.headTimeout = std::chrono::seconds(std::clamp<uint64_t>(
        ConfigLayers::getValue<uint64_t>(config, "net.request_head_timeout_secs",
                                         static_cast<uint64_t>(limits.headTimeout.count())),
        1, 86400));
    // A head comes with every body.
    const uint64_t oneUpload = limits.maxUploadSize + mb;
    if (limits.maxBufferedRequests < oneUpload)
    {
        LOG_WRN("net.limit_buffered_requests_mb is below one upload of "
                << limits.maxUploadSize / mb << " MB; using " << oneUpload / mb << " MB.");
        limits.maxBufferedRequests = oneUpload;
    }
    return limits;
}

ClipboardCacheLimits readClipboardCacheLimits(const Poco::Util::AbstractConfiguration& config)
{
    constexpr uint64_t mb = 1024 * 1024;
    ClipboardCacheLimits limits;
    const uint64_t expirySecs = ConfigLayers::getValue<uint64_t>(
        config, "clipboard_cache.expiry_secs", static_cast<uint64_t>(limits.expiry.count()));
    // The clock counts in nanoseconds: a longer time would wrap in the comparison.
    limits.expiry = std::chrono::seconds(
        std::min<uint64_t>(expirySecs, ClipboardCacheLimits::LongestExpiry.count()));
    const uint64_t sizeMb = ConfigLayers::getValue<uint64_t>(
        config, "clipboard_cache.max_size_mb", limits.maxBytes / mb);
    limits.maxBytes = sizeMb > UINT64_MAX / mb ? UINT64_MAX : sizeMb * mb;
    return limits;
}

bool readAnonymizeUserData(const Poco::Util::AbstractConfiguration& config)
{
    bool anonymize = false;
    const bool provided
        = tryRawRead(config, "logging.anonymize.anonymize_user_data", anonymize);

    bool legacy = false;
    if (tryRawRead(config, "logging.anonymize.usernames", legacy)
        || tryRawRead(config, "logging.anonymize.filenames", legacy))
    {
        LOG_WRN("NOTE: both logging.anonymize.usernames and logging.anonymize.filenames are "
                "deprecated and superseded by logging.anonymize.anonymize_user_data. Please "
                "remove username and filename entries from the config and use only "
                "anonymize_user_data.");
        if (provided)
            LOG_WRN("Since logging.anonymize.anonymize_user_data is provided ("
                    << anonymize << ") in the config, it will be used.");
        else
            anonymize = legacy;
    }
    return anonymize;
}

std::uint64_t readAnonymizationSalt(const Poco::Util::AbstractConfiguration& config)
{
    return ConfigLayers::getValue<std::uint64_t>(config, "logging.anonymize.anonymization_salt",
                                                 Util::DefaultAnonymizationSalt);
}

void applyStringEncryptionSettings(const Poco::Util::AbstractConfiguration& config)
{
    const std::string key = ConfigLayers::getValue(config, EncryptionKeyKey, Util::BuiltInAES256Key);
    const std::string iv = ConfigLayers::getValue(config, EncryptionIVKey, Util::BuiltInAES256IV);
    Util::setAES256Settings(key, iv);
    if (Util::isAES256BuiltInInUse())
        LOG_WRN("Encrypted settings use the built-in key or initialization vector. Set "
                << EncryptionKeyKey << " and " << EncryptionIVKey
                << " to values of your own, then store encrypted settings such as "
                   "ssl.secure_password again.");
}

std::string readSslPrivateKeyPassword(const Poco::Util::AbstractConfiguration& config)
{
    if (config.has("ssl.secure_password"))
    {
        LOG_INF("SSL Private key use secure password.");
        const std::string secure = ConfigLayers::getValue(config, "ssl.secure_password", "");
        return secure.empty() ? std::string() : Util::decryptAES256(secure, std::string());
    }
    if (config.has("ssl.password"))
    {
        LOG_INF("Use SSL Private use plaintext.");
        return config.getRawString("ssl.password");
    }
    return std::string();
}
} // namespace StartupSettings
