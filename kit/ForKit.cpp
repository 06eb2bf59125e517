/*
 * Runs the forkit's loop: poll() waits on the server connection and on a signalfd for SIGCHLD.
 * Lines from the server go through handleMessage(), which forks kits, changes this process's
 * limits, releases jails or ends the loop; a SIGCHLD leads to reapKits(), and crashes go back as
 * "segfaultcount". _kits, _releasedJails and _endedJails together let a jail go after two events,
 * the end of its kit and the server's release, in either order. Limits have to be set before a
 * fork, because a kit inherits them from this process.
 */
#include "ForKit.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DevKitSwitches.hpp"
#include "JailUtil.hpp"
#include "Kit.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "ReceivedLog.hpp"
#include "Protocol.hpp"
#include "Rlimit.hpp"
#include "StringVector.hpp"

namespace
{
// Address and thread sanitizers reserve terabytes of address space for their shadow memory: under
// an address-space limit every later mapping of theirs fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerShadowMemory = true;
#else
constexpr bool SanitizerShadowMemory = false;
#endif

sigset_t childSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    return set;
}
} // namespace

ForKit::ForKit(ForKitOptions options)
    : _options(std::move(options))
    , _signalFd(-1)
    , _exit(false)
{
}

ForKit::~ForKit()
{
    if (_signalFd >= 0)
        ::close(_signalFd);
}

// The length check comes before the arithmetic: three digits give 999 at most, so value cannot
// overflow. "spawn 12" goes 0, 1, 12; "spawn 65" is above MaxSpawnCount and gives 0, as does
// "spawn 0", and handleMessage() refuses both.
int ForKit::parseSpawnCount(const std::string& line)
{
    const StringVector tokens = Util::tokenize(line);
    if (tokens.size() != 2 || !tokens.equals(0, "spawn"))
        return 0;
    const std::string count = tokens[1];
    if (count.empty() || count.size() > 3)
        return 0;
    int value = 0;
    for (char c : count)
    {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= MaxSpawnCount ? value : 0;
}

bool ForKit::applyLimit(const StringVector& tokens)
{
    if (SanitizerShadowMemory && tokens.size() == 3 && tokens.equals(1, "limit_virt_mem_mb"))
    {
        LOG_WRN("ForKit: limit_virt_mem_mb is not applied in a sanitizer build.");
        // True keeps the skipped limit from being reported as an invalid line; its value is not
        // looked at.
        return true;
    }
    try
    {
        return Rlimit::handleSetrlimitCommand(tokens);
    }
    catch (const std::exception& exc)
    {
        LOG_WRN("ForKit: invalid limit value: " << exc.what());
        return false;
    }
}

void ForKit::applyStartLimits()
{
    // The result is dropped, so a limit that cannot be applied does not stop the start. An entry
    // limit_virt_mem_mb with 2048 becomes "setconfig limit_virt_mem_mb 2048".
    for (const auto& limit : _options.limits)
        applyLimit(Util::tokenize("setconfig " + limit.first + ' ' + std::to_string(limit.second)));
}

bool ForKit::connect(PrisonerClient& client)
{
    // Stays 0 when connect() or sendUpgrade() fails, because waitUpgrade() is then not reached.
    int status = 0;
    if (!client.connect(_options.masterLocation) || !client.sendUpgrade("/zorvws/forkit") ||
        !client.waitUpgrade(UpgradeTimeoutMs, &status))
    {
        LOG_ERR("ForKit: connection to [" << _options.masterLocation
                                          << "] not accepted (status " << status << ").");
        return false;
    }
    return true;
}

void ForKit::spawnKits(int count)
{
    const unsigned maxKits = DevKitSwitches::maxKits();
    for (int i = 0; i < count; ++i)
    {
        // Tested before each fork against the forkit's whole life, not this request: with a bound
        // of 3 and the initial kit forked, "spawn 5" forks two more.
        if (maxKits > 0 && _forked >= maxKits)
        {
            LOG_INF("ForKit: " << maxKits << " kits forked already; no more, as asked.");
            return;
        }
        // Chosen here, so that the jail can go once the kit has ended.
        const bool ownJail = DevKitSwitches::jailId().empty();
        const std::string jailId = ownJail ? Kit::makeJailId() : DevKitSwitches::jailId();
        const unsigned number = _forked + 1;
        const pid_t pid = ::fork();
        if (pid < 0)
        {
            LOG_SYS("ForKit: fork failed");
            return;
        }
        if (pid == 0)
        {
            // The kit: none of the forkit's descriptors or signal handling.
            Util::setThreadName(Kit::spareName(number));
            // fork() copied these descriptors: a copy left open in a kit would keep the forkit's
            // connection open after the forkit itself is gone.
            _client.close();
            _second.close();
            ::close(_signalFd);
            _signalFd = -1;
            // The blocked SIGCHLD is inherited over fork(), so the kit has to unblock it itself.
            const sigset_t set = childSignalSet();
            ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
            const int code = Kit(_options, number).run(jailId, ownJail);
            // _exit() skips the destructors and exit handlers copied from the forkit, hence the
            // explicit shutdown of the log.
            Log::shutdown();
            ::_exit(code);
        }
        // A kit that dies at once is still found: reapKits() runs in this same thread, after the
        // entry is made. An empty name marks a jail the kit did not make, which is then left
        // alone.
        _kits[pid] = ownJail ? jailId : std::string();
        ++_forked;
        LOG_INF("ForKit: forked kit [" << pid << "] with jail [" << jailId << "].");
    }
}

// Several SIGCHLD can merge into one, so waitpid() is asked until it has no more ended kits: 0
// means the others still run, -1 that no child is left. WNOHANG keeps this from blocking the loop.
int ForKit::reapKits()
{
    int segfaults = 0;
    for (;;)
    {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            break;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
            ++segfaults;
        LOG_INF("ForKit: kit [" << pid << "] ended, status " << status << '.');
        const auto kit = _kits.find(pid);
        if (kit == _kits.end())
            continue;
        // Copied before erase() destroys the entry it comes from.
        const std::string jailId = kit->second;
        _kits.erase(kit);
        if (!jailId.empty())
            kitEnded(jailId);
    }
    return segfaults;
}

void ForKit::kitEnded(const std::string& jailId)
{
    // erase() both tests and forgets the release: 1 means the server was first and the jail can go
    // now, 0 that its release is still to come.
    if (_releasedJails.erase(jailId) != 0)
        removeJail(jailId);
    else
        _endedJails.insert(jailId);
}

void ForKit::releaseJail(const std::string& jailId)
{
    // Here the kit ended first and kitEnded() left the name. If the kit still runs, the name goes
    // into _releasedJails below, where a repeated release changes nothing.
    if (_endedJails.erase(jailId) != 0)
    {
        removeJail(jailId);
        return;
    }
    // Only a jail of a kit of ours: the name comes from the server.
    for (const auto& kit : _kits)
    {
        if (kit.second == jailId)
        {
            _releasedJails.insert(jailId);
            return;
        }
    }
    LOG_WRN("ForKit: no kit of ours has the released jail ["
            << ZORVProtocol::getAbbreviatedMessage(jailId) << "].");
}

void ForKit::removeJail(const std::string& jailId) const
{
    LOG_INF("ForKit: removing the jail [" << jailId << "] of an ended kit.");
    // By either way the id was in _kits before it got here, so the path is built from a name
    // spawnKits() chose, not from arbitrary text of a "releasejail" line.
    JailUtil::removeJail(_options.childRoot + '/' + jailId);
}

void ForKit::drainSignals()
{
    struct signalfd_siginfo info;
    // The records are dropped, as reapKits() finds the dead kits itself. The loop ends because the
    // descriptor is non-blocking: once it is empty, read() fails instead of waiting.
    while (::read(_signalFd, &info, sizeof(info)) == sizeof(info))
    {
    }
}

void ForKit::handleMessage(const std::string& message)
{
    std::size_t start = 0;
    // "spawn 2\n\nexit" gives "spawn 2", an empty line that is skipped, and "exit". A last piece
    // without a newline counts as a whole line; nothing is carried over to the next message.
    while (start < message.size())
    {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos)
            end = message.size();
        const std::string line = message.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;

        if (line.compare(0, 6, "spawn ") == 0)
        {
            const int count = parseSpawnCount(line);
            if (count > 0)
                spawnKits(count);
            else
                LOG_WRN("ForKit: invalid spawn request [" << line << "].");
        }
        else if (line.compare(0, 10, "setconfig ") == 0)
        {
            // This process's limits are what every kit forked later starts with.
            if (!applyLimit(Util::tokenize(line)))
                LOG_WRN("ForKit: invalid setconfig [" << line << "].");
        }
        else if (line.compare(0, 12, "releasejail ") == 0)
        {
            const StringVector tokens = Util::tokenize(line);
            if (tokens.size() == 2)
                releaseJail(tokens[1]);
            else
                LOG_WRN("ForKit: invalid releasejail [" << line.substr(0, 64) << "].");
        }
        else if (line == "exit")
            _exit = true;
        else
            LOG_WRN("ForKit: unknown command ["
                    << ZORVProtocol::getAbbreviatedMessage(line) << "].");
    }
}

int ForKit::run()
{
    // Dead kits are reaped the moment they end: a zombie would still look alive.
    const sigset_t set = childSignalSet();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    // SIGCHLD has to be blocked by now: otherwise it would be handled the normal way and not be
    // read from this descriptor.
    _signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (_signalFd < 0)
    {
        LOG_SYS("ForKit: signalfd failed");
        return EXIT_FAILURE;
    }

    applyStartLimits();
    if (!connect(_client))
        return EXIT_FAILURE;
    LOG_INF("ForKit [" << ::getpid() << "] connected.");

    if (DevKitSwitches::badLine())
        _client.sendText("segfaultcount many");
    if (DevKitSwitches::secondConnection())
        connect(_second);
    if (!DevKitSwitches::noInitialKit())
        spawnKits(1);

    ReceivedLog received(DevKitSwitches::receivedDir(), "forkit");
    while (!_exit)
    {
        // Frames that came with the upgrade answer, or with the last read, come first.
        std::string message;
        bool closed = false;
        while (!_exit && _client.popMessage(message, closed))
        {
            received.recordFrame(message);
            handleMessage(message);
        }
        if (closed)
        {
            LOG_INF("ForKit: connection closed; exiting.");
            break;
        }
        if (_exit)
            break;

        // Messages already buffered in _client would not wake poll(), which sees only the
        // descriptor; they are therefore popped before this wait.
        struct pollfd fds[2] = { { _client.getFD(), POLLIN, 0 }, { _signalFd, POLLIN, 0 } };
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0)
        {
            if (errno == EINTR)
                continue;
            LOG_SYS("ForKit: poll failed");
            break;
        }

        if (fds[1].revents & POLLIN)
        {
            // Drain first, then reap: a kit that dies in between raises a new signal and wakes the
            // next poll(). In the other order its signal could be drained while the kit stays
            // unreaped.
            drainSignals();
            const int segfaults = reapKits();
            if (segfaults > 0)
                _client.sendText("segfaultcount " + std::to_string(segfaults));
        }

        // poll() reports POLLHUP and POLLERR unasked; if they were left out here, the loop could
        // spin without reading the end of the connection.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        {
            if (!_client.readAvailable())
            {
                LOG_INF("ForKit: connection closed; exiting.");
                break;
            }
        }
    }

    // Collects kits that ended since the last round, so that their jails still go if released.
    // Running kits are not waited for, and the crash count is no longer sent.
    reapKits();
    return EXIT_SUCCESS;
}
