/*
 * Runs one kit from its fork to its exit. run() applies the system-call filter, makes the jail,
 * connects, upgrades with the jail id and version in the query, and then passes the server's
 * messages to a KitMessageHandler. KitDocument, KitTiles and KitClipboard are installed before the
 * first message is read and share one sender over the client. Tiles are rendered while no message
 * waits. From the upgrade's answer on, returns go through finish(), where the linger switch can
 * hold the process.
 */
#include "Kit.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <Poco/URI.h>

#include "DevKitSwitches.hpp"
#include "JailUtil.hpp"
#include "KitClipboard.hpp"
#include "KitDocument.hpp"
#include "KitTiles.hpp"
#include "KitMessageHandler.hpp"
#include "Log.hpp"
#include "PrisonerClient.hpp"
#include "ProcUtil.hpp"
#include "RandomUtil.hpp"
#include "ReceivedLog.hpp"
#include "Seccomp.hpp"
#include "VersionInfo.hpp"

namespace
{
// "kit_spare_" leaves five digits of the 15 bytes a process name keeps.
constexpr unsigned NameNumberLimit = 100000;
} // namespace

// The remainder keeps the number within five digits, so names repeat after 100000 kits: 7 and
// 100007 both give "kit_spare_7".
std::string Kit::spareName(unsigned number)
{
    return "kit_spare_" + std::to_string(number % NameNumberLimit);
}

std::string Kit::documentName(unsigned number)
{
    return "kit_" + std::to_string(number % NameNumberLimit);
}

Kit::Kit(const ForKitOptions& options, unsigned number)
    : _options(options)
    , _number(number)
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

// encode() appends to query and escapes the listed characters too, so that a '&' or '=' inside a
// value cannot start another parameter: "a&b" becomes "a%26b". The path is taken as it is.
std::string Kit::newChildUri(const std::string& path, const std::string& jailId,
                             const std::string& version)
{
    std::string query = "jailid=";
    Poco::URI::encode(jailId, "&=+#;/?", query);
    query += "&version=";
    Poco::URI::encode(version, "&=+#;/?", query);
    return path + '?' + query;
}

bool Kit::makeJail(const std::string& jailId)
{
    const std::filesystem::path jail = std::filesystem::path(_options.childRoot) / jailId;
    std::error_code ec;
    // Makes the child root, the jail and its subdirectory as needed in one call; directories that
    // exist already are no error.
    std::filesystem::create_directories(jail / _options.cvSubPath, ec);
    if (ec)
    {
        LOG_ERR("Kit: cannot make the jail of [" << jailId << "]: " << ec.message());
        return false;
    }
    // Nothing in it is mounted: the clean-up may take the whole tree.
    try
    {
        JailUtil::markJailCopied(jail.string());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Kit: cannot mark the jail of [" << jailId << "]: " << exc.what());
        return false;
    }
    return true;
}

// With the linger switch this does not return: the process stays until it is killed.
int Kit::finish(const std::string& jailId, int code) const
{
    if (!DevKitSwitches::lingerKit())
        return code;
    const std::filesystem::path tmp = std::filesystem::path(_options.childRoot) / jailId / "tmp";
    for (;;)
    {
        std::error_code ec;
        // Repeated in each round, so that the directory and its file come back even while the jail
        // is being removed; errors are ignored for the same reason.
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
    // One fixed deadline for the whole wait: a message that arrives after 300 ms leaves 700 ms for
    // the next receive(), so a stream of messages cannot prolong it. The steady clock does not
    // follow changes of the system time.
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
    behaviour.errorsToAll = DevKitSwitches::errorsToAll();
    behaviour.strayLine = DevKitSwitches::strayLine();
    return behaviour;
}

// The first switch that is set decides: with both the fail and the unmodified switch on, the
// answer is Fail.
KitDocument::SaveAnswer Kit::saveAnswer()
{
    if (DevKitSwitches::saveFail())
        return KitDocument::SaveAnswer::Fail;
    if (DevKitSwitches::saveUnmodified())
        return KitDocument::SaveAnswer::Unmodified;
    if (DevKitSwitches::saveBadJson())
        return KitDocument::SaveAnswer::BadJson;
    return KitDocument::SaveAnswer::Normal;
}

int Kit::run(const std::string& jailId, bool ownJail)
{
    // Set first, so that a SIGTERM during the jail's making or the connection is ignored as well.
    if (DevKitSwitches::lingerKit())
        std::signal(SIGTERM, SIG_IGN);
    // Before anything the kit is asked to do; the limits came with the fork.
    if (!_options.noSeccomp && !Seccomp::lockdown(Seccomp::Type::Kit))
    {
        LOG_ERR("Kit: cannot lock down with the system-call filter; not running unfiltered.");
        return EXIT_FAILURE;
    }

    if (ownJail && !makeJail(jailId))
        return EXIT_FAILURE;

    // "self" is resolved at this open, so the descriptor keeps showing this kit's memory map
    // whichever process reads it. Without it the kit goes on, and -1 is passed with the upgrade.
    const int smapsFd = ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
    if (smapsFd < 0)
        LOG_WRN_SYS("Kit: cannot open /proc/self/smaps");

    PrisonerClient client;
    client.setMaxMessageSize(_options.maxMessageSize);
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
        // The earlier failures return directly; this one goes through finish(), so a refused kit
        // can linger too.
        return finish(jailId, EXIT_FAILURE);
    }
    LOG_INF("Kit [" << ::getpid() << "] with jail [" << jailId << "] connected.");

    if (DevKitSwitches::crashKit())
    {
        // The default action makes the process really die by the signal, whatever handler was set
        // before; ForKit::reapKits() counts exactly that kind of end.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }

    // Holds client by reference, so client is declared before the objects that send through it and
    // is destroyed after them.
    const KitMessageHandler::Sender sender = [&client](const std::string& text)
    { return client.sendText(text); };
    KitMessageHandler handler(sender);
    // Gets the jail's path as seen from outside, under childRoot: run() does not change the root
    // directory itself.
    KitDocument document((std::filesystem::path(_options.childRoot) / jailId).string(), sender,
                         loadBehaviour(), saveAnswer(), DevKitSwitches::saveDieAfterBytes());
    // The document adds its commands to the handler, the tiles use both, and the clipboard hooks
    // into the document alone; hence this order of construction.
    document.install(handler);
    KitTiles tiles(sender, document, KitTiles::behaviourFromEnvironment());
    tiles.install(handler, document);
    KitClipboard clipboard(sender, document);
    clipboard.install(document);
    ReceivedLog received(DevKitSwitches::receivedDir());
    const std::string crashOn = DevKitSwitches::crashOn();
    bool holdsDocument = false;
    for (;;)
    {
        std::string message;
        // A slice of the queued renderings goes only when no message waits: typing and saves
        // are never behind another view's tiles.
        const PrisonerClient::Event event = client.receive(message, tiles.hasWork() ? 0 : -1);
        if (event == PrisonerClient::Event::Closed)
        {
            recordClose(client, received);
            return finish(jailId, EXIT_SUCCESS);
        }
        // With work queued the wait is 0, so a timeout means that no message is there: one slice
        // is rendered and the connection is looked at again. Without work the wait has no limit.
        if (event == PrisonerClient::Event::Timeout)
            tiles.renderNext();
        if (event != PrisonerClient::Event::Message)
            continue;
        received.record(message);
        // Compared after the message is recorded but before it is handled: the log shows the fatal
        // command, and none of its effects take place.
        if (!crashOn.empty() && KitDocument::commandOf(message) == crashOn)
        {
            LOG_INF("Kit [" << ::getpid() << "] crashes on [" << crashOn << "] as asked.");
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        if (handler.handle(message) == KitMessageHandler::Outcome::Exit)
        {
            LOG_INF("Kit [" << ::getpid() << "] told to exit.");
            // Wait before finish(), which may not return, so that the server's close still gets
            // into the record.
            awaitClose(client, received);
            return finish(jailId, EXIT_SUCCESS);
        }
        // Looked at after handle(), as a message may have given the document its key.
        // holdsDocument makes the renaming happen once: "kit_spare_7" becomes "kit_7".
        if (!holdsDocument && !document.getDocKey().empty())
        {
            holdsDocument = true;
            Util::setThreadName(documentName(_number));
        }
    }
}
