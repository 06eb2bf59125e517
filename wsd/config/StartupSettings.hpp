// Conversions of the server's own configuration keys into the values start-up keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Poco/Util/AbstractConfiguration.h>

#include "Socket.hpp"

namespace StartupSettings
{
/// Where the client port listens (values as the socket layer numbers them).
enum class ListenAddress
{
    Local,
    Public
};

/// Settings of the command trace file, read only when tracing is on.
// Thread: any; a value.
struct TraceSettings
{
    bool enabled = false;
    std::string path;
    bool recordOutgoing = false;
    bool compress = false;
    bool takeSnapshot = false;
    std::vector<std::string> filters;
};

/// Per-document process limits and clean-up settings, for the admin console and the forkit.
/// Unsigned 64-bit, as the forkit's limits are: a configured -1 wraps to all bits set.
// Thread: any; a value.
struct PerDocumentLimits
{
    uint64_t limit_virt_mem_mb = 0;
    uint64_t limit_stack_mem_kb = 0;
    uint64_t limit_file_size_mb = 0;
    uint64_t limit_num_open_files = 0;
    bool enable = false;
    uint64_t cleanup_interval_ms = 10000;
    uint64_t bad_behavior_period_secs = 60;
    uint64_t idle_time_secs = 300;
    uint64_t limit_dirty_mem_mb = 3072;
    uint64_t limit_cpu_per = 85;
};

/// What client connections may buffer of request bodies, in bytes.
struct RequestLimits
{
    /// The largest body of an upload route.
    uint64_t maxUploadSize = uint64_t(256) * 1024 * 1024;
    /// All connections' unfinished requests together.
    uint64_t maxBufferedRequests = uint64_t(1024) * 1024 * 1024;
    /// From a request head's first byte to its end.
    std::chrono::seconds headTimeout{ 30 };
};

/// "net.limit_upload_size_mb" in bytes: the largest upload, over HTTP and the admin socket.
uint64_t readUploadSizeLimit(const Poco::Util::AbstractConfiguration& config);

/// "net.limit_upload_size_mb", "net.limit_buffered_requests_mb" and
/// "net.request_head_timeout_secs" (at least 1); the second is raised, with a warning, to hold
/// at least one upload of the largest size.
RequestLimits readRequestLimits(const Poco::Util::AbstractConfiguration& config);

/// How long and how much of the clipboards of closed views is kept.
struct ClipboardCacheLimits
{
    /// A hundred years.
    static constexpr std::chrono::seconds LongestExpiry{ 3153600000 };

    std::chrono::seconds expiry{ 900 };
    uint64_t maxBytes = uint64_t(256) * 1024 * 1024;
};

/// "clipboard_cache.expiry_secs" and "clipboard_cache.max_size_mb"; an expiry beyond the
/// longest and a size whose bytes pass 64 bits are taken as the largest.
ClipboardCacheLimits readClipboardCacheLimits(const Poco::Util::AbstractConfiguration& config);

/// Keys of the string-encryption settings; their defaults are the built-in texts.
constexpr const char* EncryptionKeyKey = "security.encryption_key";
constexpr const char* EncryptionIVKey = "security.encryption_iv";

/// "compact" is shown as "classic" and "tabbed" as "notebookbar"; anything else stays.
std::string toUserInterfaceMode(const std::string& configured);

/// Drops every trailing "/".
std::string normalizeServiceRoot(std::string root);

/// "ipv4", "ipv6" or "all" in any case; anything else warns and gives All.
Socket::Type parseProtocol(const std::string& text);

/// "any" or "loopback" in any case; anything else warns and gives Public.
ListenAddress parseListenAddress(const std::string& text);

/// At least one spare kit: zero and negative counts warn and give 1.
unsigned int toPreSpawnCount(int configured);

/// The "logging.file.property[N]" list as name to value; the first of a name wins.
std::map<std::string, std::string>
readFileLogProperties(const Poco::Util::AbstractConfiguration& config);

TraceSettings readTraceSettings(const Poco::Util::AbstractConfiguration& config);

PerDocumentLimits readPerDocumentLimits(const Poco::Util::AbstractConfiguration& config);

/// Whether user data is to be anonymised, with the notes on the deprecated keys.
bool readAnonymizeUserData(const Poco::Util::AbstractConfiguration& config);

/// The configured salt, or the built-in one when missing or invalid.
std::uint64_t readAnonymizationSalt(const Poco::Util::AbstractConfiguration& config);

/// Sets the string-encryption key and initialisation vector; warns while a built-in one is used.
void applyStringEncryptionSettings(const Poco::Util::AbstractConfiguration& config);

/// The TLS private-key password: "ssl.secure_password" decrypted, else "ssl.password".
std::string readSslPrivateKeyPassword(const Poco::Util::AbstractConfiguration& config);
} // namespace StartupSettings

using PerDocumentLimits = StartupSettings::PerDocumentLimits;
