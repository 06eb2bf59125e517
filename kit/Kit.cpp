#include "Kit.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include <Poco/URI.h>

#include "DevKitSwitches.hpp"
#include "KitDocument.hpp"
#include "KitTiles.hpp"
#include "KitMessageHandler.hpp"
#include "Log.hpp"
#include "PrisonerClient.hpp"
#include "RandomUtil.hpp"
#include "ReceivedLog.hpp"
#include "VersionInfo.hpp"

Kit::Kit(const ForKitOptions& options)
    : _options(options)
{
}

std::string Kit::makeJailId()
{
    return Util::rng::getFilename(16);
}

std::string Kit::versionJson()
{
    std::string version;
    std::string hash;
    Util::getVersionInfo(version, hash);
    return "{ \"ProductName\": \"sorvane development kit\", \"ProductVersion\": \"" + version +
           "\", \"ProductExtension\": \"\", \"BuildId\": \"" + hash + "\" }";
}

std::string Kit::newChildUri(const std::string& path, const std::string& jailId,
                             const std::string& version)
{
    std::string query = "jailid=";
    Poco::URI::encode(jailId, "&=+#;/?", query);
    query += "&version=";
    Poco::URI::encode(version, "&=+#;/?", query);
    return path + '?' + query;
}

namespace
{
// Address and thread sanitizers reserve terabytes of address space for their shadow memory: under
// an address-space limit every later mapping of theirs fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerShadowMemory = true;
#else
constexpr bool SanitizerShadowMemory = false;
#endif
} // namespace

void Kit::applyLimits() const
{
    // Zero means no limit; each value is set as both the soft and the hard limit.
    const struct
    {
        const char* name;
        int resource;
        rlim_t unit;
    } limits[] = { { "limit_virt_mem_mb", RLIMIT_AS, 1024 * 1024 },
                   { "limit_stack_mem_kb", RLIMIT_STACK, 1024 },
                   { "limit_file_size_mb", RLIMIT_FSIZE, 1024 * 1024 },
                   { "limit_num_open_files", RLIMIT_NOFILE, 1 } };
    for (const auto& limit : limits)
    {
        auto it = _options.limits.find(limit.name);
        if (it == _options.limits.end() || it->second <= 0)
            continue;
        if (SanitizerShadowMemory && limit.resource == RLIMIT_AS)
        {
            LOG_WRN("Kit: " << limit.name << " is not applied in a sanitizer build.");
            continue;
        }
        struct rlimit value;
        value.rlim_cur = value.rlim_max = static_cast<rlim_t>(it->second) * limit.unit;
        if (::setrlimit(limit.resource, &value) != 0)
            LOG_WRN_SYS("Kit: cannot set " << limit.name << " to " << it->second);
    }
}

bool Kit::makeJail(const std::string& jailId)
{
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(_options.childRoot) / jailId / _options.cvSubPath, ec);
    if (ec)
        LOG_ERR("Kit: cannot make the jail of [" << jailId << "]: " << ec.message());
    return !ec;
}

int Kit::finish(const std::string& jailId, int code) const
{
    if (!DevKitSwitches::lingerKit())
        return code;
    const std::filesystem::path tmp = std::filesystem::path(_options.childRoot) / jailId / "tmp";
    for (;;)
    {
        std::error_code ec;
        std::filesystem::create_directories(tmp, ec);
        ::close(::open((tmp / "alive").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ::usleep(1000);
    }
}

namespace
{
void recordClose(const PrisonerClient& client, ReceivedLog& received)
{
    received.record("close " + std::to_string(client.closeStatus()));
}

/// After "exit" the server closes the connection at once: its close is recorded, for a
/// moment at most, and whatever else comes is dropped.
void awaitClose(PrisonerClient& client, ReceivedLog& received)
{
    if (!received.isRecording())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::string message;
        if (left.count() <= 0)
            return;
        const PrisonerClient::Event event = client.receive(message, static_cast<int>(left.count()));
        if (event == PrisonerClient::Event::Closed)
        {
            recordClose(client, received);
            return;
        }
        if (event == PrisonerClient::Event::Timeout)
            return;
    }
}
} // namespace

KitDocument::LoadBehaviour Kit::loadBehaviour()
{
    KitDocument::LoadBehaviour behaviour;
    behaviour.answer = !DevKitSwitches::noLoadAnswer();
    behaviour.fail = DevKitSwitches::loadFailure();
    behaviour.delayMs = DevKitSwitches::slowLoadMs();
    return behaviour;
}

int Kit::run()
{
    if (DevKitSwitches::lingerKit())
        std::signal(SIGTERM, SIG_IGN);
    applyLimits();

    // A jail id given by the switch is only reported, never made on disk.
    const bool ownJail = DevKitSwitches::jailId().empty();
    const std::string jailId = ownJail ? makeJailId() : DevKitSwitches::jailId();
    if (ownJail && !makeJail(jailId))
        return EXIT_FAILURE;

    const int smapsFd = ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
    if (smapsFd < 0)
        LOG_WRN_SYS("Kit: cannot open /proc/self/smaps");

    PrisonerClient client;
    if (!client.connect(_options.masterLocation))
    {
        LOG_ERR("Kit: cannot connect to [" << _options.masterLocation << "].");
        return EXIT_FAILURE;
    }

    const std::string version =
        DevKitSwitches::version().empty() ? versionJson() : DevKitSwitches::version();
    const std::string uri = newChildUri(DevKitSwitches::kitPath(), jailId, version);
    const bool sent = client.sendUpgrade(uri, smapsFd);
    if (smapsFd >= 0)
        ::close(smapsFd);
    int status = 0;
    if (!sent || !client.waitUpgrade(UpgradeTimeoutMs, &status))
    {
        LOG_ERR("Kit [" << jailId << "]: upgrade not accepted (status " << status << ").");
        return finish(jailId, EXIT_FAILURE);
    }
    LOG_INF("Kit [" << ::getpid() << "] with jail [" << jailId << "] connected.");

    if (DevKitSwitches::crashKit())
    {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }

    const KitMessageHandler::Sender sender = [&client](const std::string& text)
    { return client.sendText(text); };
    KitMessageHandler handler(sender);
    KitDocument document((std::filesystem::path(_options.childRoot) / jailId).string(), sender,
                         loadBehaviour());
    document.install(handler);
    KitTiles tiles(sender, document, KitTiles::behaviourFromEnvironment());
    tiles.install(handler, document);
    ReceivedLog received(DevKitSwitches::receivedDir());
    const std::string crashOn = DevKitSwitches::crashOn();
    for (;;)
    {
        std::string message;
        const PrisonerClient::Event event = client.receive(message, -1);
        if (event == PrisonerClient::Event::Closed)
        {
            recordClose(client, received);
            return finish(jailId, EXIT_SUCCESS);
        }
        if (event != PrisonerClient::Event::Message)
            continue;
        received.record(message);
        if (!crashOn.empty() && KitDocument::commandOf(message) == crashOn)
        {
            LOG_INF("Kit [" << ::getpid() << "] crashes on [" << crashOn << "] as asked.");
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        if (handler.handle(message) == KitMessageHandler::Outcome::Exit)
        {
            LOG_INF("Kit [" << ::getpid() << "] told to exit.");
            awaitClose(client, received);
            return finish(jailId, EXIT_SUCCESS);
        }
    }
}
