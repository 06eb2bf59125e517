#include "Admin.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include <Poco/Util/Application.h>

#include "AdminTimers.hpp"
#include "Anonymizer.hpp"
#include "DescriptorCopy.hpp"
#include "Log.hpp"
#include "LogTail.hpp"
#include "MemoryPressure.hpp"
#include "MonitorSocketHandler.hpp"
#include "ProcUtil.hpp"
#include "SigUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// By logger priority.
const char* const LevelNames[] = { "none",   "fatal",       "critical", "error", "warning",
                                   "notice", "information", "debug",    "trace" };

constexpr std::size_t MaxLogLines = 500;

double memProportion()
{
    try
    {
        return ZORVWSD::getConfigValue<double>("memproportion", 0.0);
    }
    catch (const Poco::Exception&)
    {
        return 0; // no application (tests): the whole memory
    }
}

/// A "ws" or "wss" URL; any other is logged and skipped.
bool acceptMonitorUrl(const std::string& url)
{
    std::string scheme;
    try
    {
        scheme = Poco::URI(url).getScheme();
    }
    catch (const Poco::Exception&)
    {
    }
    if (scheme == "ws" || scheme == "wss")
        return true;
    // A query may carry a token.
    LOG_ERR("Unhandled monitor URI: '" << Util::hideSecretQueryValues(url)
                                       << "' should be \"wss://monitor.example.org:9980/ws\"");
    return false;
}

std::string levelName(int priority)
{
    constexpr int count = sizeof(LevelNames) / sizeof(LevelNames[0]);
    return priority >= 0 && priority < count ? LevelNames[priority] : "";
}
} // namespace

Admin& Admin::instance()
{
    static Admin admin;
    return admin;
}

Admin::Admin()
    : SocketPoll("admin")
    , _forKitPid(-1)
    , _lastTotalMemory(0)
    , _lastJiffies(0)
    , _lastSentCount(0)
    , _lastRecvCount(0)
    , _systemMemoryKb(Util::getTotalSystemMemoryKb())
    , _availableMemoryKb(_systemMemoryKb)
    , _cpuStatsTaskIntervalMs(DefStatsIntervalMs)
    , _memStatsTaskIntervalMs(DefStatsIntervalMs * 2)
    , _netStatsTaskIntervalMs(DefStatsIntervalMs * 2)
    , _cleanupIntervalMs(10000)
    , _cleanupEnabled(false)
    , _forKitMessenger(nullptr)
    , _documentCloser(nullptr)
    , _documentSaver(nullptr)
{
    LOG_INF("Admin ctor.");
    LOG_TRC("Total system memory:  " << _systemMemoryKb << " KB.");

    const double proportion = memProportion();
    if (proportion != 0)
        _availableMemoryKb = static_cast<uint64_t>(_systemMemoryKb * proportion / 100);
    LOG_TRC("Total available memory: " << _availableMemoryKb << " KB (memproportion: "
                                       << proportion << "%).");

    const uint64_t total = getTotalMemoryUsage();
    LOG_TRC("Total memory used: " << total << " KB.");
    _model.addMemStats(static_cast<unsigned>(total));
}

Admin::~Admin()
{
    LOG_INF("~Admin dtor.");
    // The thread uses the model, which goes before the poll would join it.
    joinThread();
    // Sockets the thread left behind: their handlers (a monitor's re-try) still reach this
    // object, which must outlive them.
    removeSockets();
}

void Admin::start()
{
    _monitorUrls.clear();
    if (Poco::Util::Application::instance().config().has("monitors"))
    {
        const Poco::Util::AbstractConfiguration& config
            = Poco::Util::Application::instance().config();
        for (std::size_t i = 0;; ++i)
        {
            const std::string key = "monitors.monitor[" + std::to_string(i) + ']';
            if (!config.has(key))
                break;
            const std::string url = config.getString(key, "");
            if (!url.empty() && acceptMonitorUrl(url))
                _monitorUrls.push_back(url);
        }
    }
    if (_monitorUrls.empty())
        LOG_TRC("No monitors configured.");
    for (const std::string& url : _monitorUrls)
        addCallback([this, url]() { scheduleMonitorConnect(url, std::chrono::steady_clock::now()); });
    startThread();
}

void Admin::stop()
{
    joinThread();
}

void Admin::pollingThread()
{
    _model.setOwnerThread();
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastCpu = Clock::now();
    Clock::time_point lastMem = lastCpu;
    Clock::time_point lastNet = lastCpu;
    Clock::time_point lastCleanup = lastCpu;

    // Ends after the turn that sees a stop: what was posted before it still runs.
    do
    {
        const Clock::time_point now = Clock::now();

        int cpuWait = AdminTimers::waitMs(_cpuStatsTaskIntervalMs, now - lastCpu);
        if (AdminTimers::isDue(cpuWait))
        {
            sampleCpu();
            lastCpu = now;
            cpuWait += _cpuStatsTaskIntervalMs;
        }

        int memWait = AdminTimers::waitMs(_memStatsTaskIntervalMs, now - lastMem);
        if (AdminTimers::isDue(memWait))
        {
            sampleMemory();
            lastMem = now;
            memWait += _memStatsTaskIntervalMs;
        }

        int netWait = AdminTimers::waitMs(_netStatsTaskIntervalMs, now - lastNet);
        if (AdminTimers::isDue(netWait))
        {
            sampleNetwork();
            lastNet = now;
            netWait += _netStatsTaskIntervalMs;
        }

        const int cleanupInterval = static_cast<int>(
            std::min<uint64_t>(_cleanupIntervalMs, std::numeric_limits<int32_t>::max()));
        int cleanupWait = cleanupInterval;
        if (_cleanupEnabled)
        {
            cleanupWait = AdminTimers::waitMs(cleanupInterval, now - lastCleanup);
            if (AdminTimers::isDue(cleanupWait))
            {
                _model.cleanupResourceConsumingDocs();
                lastCleanup = now;
                cleanupWait += cleanupInterval;
            }
        }

        if (const std::optional<std::string> uri = takeDueMonitor(_pendingMonitors, now))
            connectToMonitorSync(*uri);

        const int timeout = AdminTimers::pollTimeoutMs({ cpuWait, memWait, netWait, cleanupWait });
        LOG_TRC("Admin poll for " << timeout << "ms.");
        poll(int64_t(timeout) * 1000);
    } while (!isStopping() && !SigUtil::getTerminationFlag() && !SigUtil::getShutdownRequestFlag());
}

void Admin::scheduleMonitorConnect(const std::string& uri,
                                   std::chrono::steady_clock::time_point when)
{
    assertCorrectThread();
    _pendingMonitors.push_back({ when, uri });
}

void Admin::connectToMonitorSync(const std::string& uri)
{
    assertCorrectThread();
    LOG_TRC("Add monitor " << Util::hideSecretQueryValues(uri));
    auto handler = std::make_shared<MonitorSocketHandler>(*this, uri);
    bool started = false;
    try
    {
        started = insertNewWebSocketSync(Poco::URI(uri), handler);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Monitor " << Util::hideSecretQueryValues(uri) << " failed: "
                           << Util::hideSecretQueryValues(exc.what()));
    }
    if (!started)
    {
        handler->onConnectFailed();
        return;
    }
    AdminSocketHandler::subscribeAsync(handler);
}

std::optional<std::string> Admin::takeDueMonitor(std::deque<MonitorConnectRecord>& pending,
                                                 std::chrono::steady_clock::time_point now)
{
    if (pending.empty() || !(pending.front().when < now))
        return std::nullopt;
    std::string uri = std::move(pending.front().uri);
    pending.pop_front();
    return uri;
}

void Admin::sampleCpu()
{
    const uint64_t jiffies = getTotalCpuUsage();
    const uint64_t ticks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    const uint64_t divisor = ticks * static_cast<uint64_t>(_cpuStatsTaskIntervalMs);
    const uint64_t percent = divisor ? jiffies * 100000 / divisor : 0;
    _model.addCpuStats(static_cast<unsigned>(percent));
}

void Admin::sampleMemory()
{
    _model.UpdateMemoryDirty();
    const uint64_t total = getTotalMemoryUsage();
    _model.addMemStats(static_cast<unsigned>(total));
    if (total != _lastTotalMemory)
    {
        triggerMemoryCleanup(total);
        _lastTotalMemory = total;
    }
    _model.notifyDocsMemDirtyChanged();
}

void Admin::sampleNetwork()
{
    const uint64_t sent = _model.getSentBytesTotal();
    const uint64_t recv = _model.getRecvBytesTotal();
    _model.addSentStats(sent - _lastSentCount);
    _model.addRecvStats(recv - _lastRecvCount);
    if (sent != _lastSentCount || recv != _lastRecvCount)
    {
        LOG_TRC("Total Data sent: " << sent << ", recv: " << recv);
        _lastSentCount = sent;
        _lastRecvCount = recv;
    }
}

int Admin::getMemStatsInterval()
{
    assertCorrectThread();
    return _memStatsTaskIntervalMs;
}

int Admin::getCpuStatsInterval()
{
    assertCorrectThread();
    return _cpuStatsTaskIntervalMs;
}

int Admin::getNetStatsInterval()
{
    assertCorrectThread();
    return _netStatsTaskIntervalMs;
}

void Admin::rescheduleMemTimer(unsigned interval)
{
    assertCorrectThread();
    const int rounded = static_cast<int>(AdminTimers::roundInterval(interval));
    _memStatsTaskIntervalMs = rounded;
    _netStatsTaskIntervalMs = rounded;
    LOG_INF("Memory stats interval changed - New interval: " << rounded);
    LOG_INF("Network stats interval changed - New interval: " << rounded);
    wakeup();
}

void Admin::rescheduleCpuTimer(unsigned interval)
{
    assertCorrectThread();
    const int rounded = static_cast<int>(AdminTimers::roundInterval(interval));
    _cpuStatsTaskIntervalMs = rounded;
    LOG_INF("CPU stats interval changed - New interval: " << rounded);
    wakeup();
}

uint64_t Admin::getTotalMemoryUsage()
{
    assertCorrectThread();
    const int forKitPid = _forKitPid;
    const uint64_t forKit = forKitPid > 0 ? Util::getMemoryUsageRSS(forKitPid) : 0;
    const uint64_t own = Util::getMemoryUsagePSS(::getpid());
    return forKit + own + _model.getKitsMemoryUsage();
}

uint64_t Admin::getTotalCpuUsage()
{
    assertCorrectThread();
    const int forKitPid = _forKitPid;
    const uint64_t own
        = (forKitPid > 0 ? Util::getCpuUsage(forKitPid) : 0) + Util::getCpuUsage(::getpid());
    const uint64_t kits = _model.getKitsJiffies();
    const uint64_t result = _lastJiffies == 0 ? 0 : kits + (own - _lastJiffies);
    _lastJiffies = own;
    return result;
}

void Admin::triggerMemoryCleanup(uint64_t totalKb)
{
    assertCorrectThread();
    const std::vector<MemoryPressure::Action> actions
        = MemoryPressure::plan(totalKb, _systemMemoryKb, memProportion(),
                               _model.getDocumentsSortedByIdle());
    const DocumentCloser close = _documentCloser;
    const DocumentSaver save = _documentSaver;
    for (const MemoryPressure::Action& action : actions)
    {
        if (action.kind == MemoryPressure::Action::Kind::Close)
        {
            if (close)
                close(action.docKey, "oom");
        }
        else if (save)
            save(action.docKey);
    }
}

void Admin::setChannelLogLevel(const std::string& channel, std::string level)
{
    assertCorrectThread();
    if (std::find(std::begin(LevelNames), std::end(LevelNames), level) == std::end(LevelNames))
        level = "trace";
    if (Poco::Logger* logger = Poco::Logger::has(channel))
        logger->setLevel(level);
}

std::string Admin::getChannelLogLevels() const
{
    return "wsd=" + levelName(Poco::Logger::get("wsd").getLevel())
           + " kit=" + levelName(Poco::Logger::get("kit").getLevel());
}

std::string Admin::getLogLines()
{
    assertCorrectThread();
    try
    {
        return LogTail::newestFirst(ZORVWSD::getPathFromConfig("logging.file.property[0]"),
                                    MaxLogLines);
    }
    catch (const std::exception& exc)
    {
        LOG_WRN("Could not read the log file: " << exc.what());
        return "Could not read the log file.";
    }
}

void Admin::dumpState(std::ostream& os) const
{
    SocketPoll::dumpState(os);
    _model.dumpState(os);
    // Only its owner walks the model's maps; a thread that does not run leaves the summary.
    if (isPollThread())
        dumpDurations(os);
}

void Admin::dumpDurations(std::ostream& os) const
{
    os << "  durations (ms):\n";
    for (const auto& entry : _model.getLiveDocuments())
    {
        const Document& doc = *entry.second;
        os << "    [" << entry.first << "] wopi download "
           << doc.getWopiDownloadDuration().count() << ", wopi upload "
           << doc.getWopiUploadDuration().count() << '\n';
        for (const auto& view : doc.getViews())
            os << "      view " << view.first << " load " << view.second.getLoadDuration().count()
               << '\n';
    }
}

void Admin::setDefaultLimits(const PerDocumentLimits& limits, bool notify)
{
    {
        std::lock_guard<std::mutex> lock(_settingsMutex);
        _defaultLimits = limits;
    }
    addCallback(
        [this, limits]()
        {
            _cleanupIntervalMs = limits.cleanup_interval_ms;
            _cleanupEnabled = limits.enable;
            _model.setDefaultLimits(limits);
        });
    if (notify)
        notifyForkit();
}

PerDocumentLimits Admin::defaultLimits() const
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    return _defaultLimits;
}

void Admin::recordForkitPid(int pid)
{
    _forKitPid = pid;
    addCallback([this, pid]() { _model.setForKitPid(pid); });
}

void Admin::addDoc(const std::string& docKey, int pid, const std::string& fileName,
                   const std::string& sessionId, const std::string& userName,
                   const std::string& userId, int smapsFd)
{
    // The kit's process object closes its own descriptor when it goes, maybe before this runs.
    const std::shared_ptr<DescriptorCopy> smaps = DescriptorCopy::of(smapsFd);
    addCallback(
        [this, docKey, pid, fileName, sessionId, userName, userId, smaps]()
        {
            _model.addDocument(docKey, pid, fileName, sessionId, userName, userId,
                               smaps ? smaps->release() : -1);
        });
}

void Admin::rmDoc(const std::string& docKey, const std::string& sessionId)
{
    addCallback([this, docKey, sessionId]() { _model.removeDocument(docKey, sessionId); });
}

void Admin::rmDoc(const std::string& docKey)
{
    LOG_INF("Removing complete doc [" << docKey << "] from Admin.");
    addCallback([this, docKey]() { _model.removeDocument(docKey); });
}

void Admin::updateLastActivityTime(const std::string& docKey)
{
    addCallback([this, docKey]() { _model.updateLastActivityTime(docKey); });
}

void Admin::addBytes(const std::string& docKey, uint64_t sent, uint64_t recv)
{
    addCallback([this, docKey, sent, recv]() { _model.addBytes(docKey, sent, recv); });
}

void Admin::modificationAlert(const std::string& docKey, int pid, bool value)
{
    addCallback([this, docKey, pid, value]() { _model.modificationAlert(docKey, pid, value); });
}

void Admin::setViewLoadDuration(const std::string& docKey, const std::string& sessionId,
                                std::chrono::milliseconds duration)
{
    addCallback([this, docKey, sessionId, duration]()
                { _model.setViewLoadDuration(docKey, sessionId, duration); });
}

void Admin::setDocWopiDownloadDuration(const std::string& docKey,
                                       std::chrono::milliseconds duration)
{
    addCallback([this, docKey, duration]()
                { _model.setDocWopiDownloadDuration(docKey, duration); });
}

void Admin::setDocWopiUploadDuration(const std::string& docKey, std::chrono::milliseconds duration)
{
    addCallback([this, docKey, duration]() { _model.setDocWopiUploadDuration(docKey, duration); });
}

void Admin::addSegFaultCount(unsigned count)
{
    addCallback([this, count]() { _model.addSegFaultCount(count); });
}

std::string Admin::getForKitLimitsText() const
{
    const PerDocumentLimits limits = defaultLimits();
    return "setconfig limit_virt_mem_mb " + std::to_string(limits.limit_virt_mem_mb) + '\n'
           + "setconfig limit_stack_mem_kb " + std::to_string(limits.limit_stack_mem_kb) + '\n'
           + "setconfig limit_file_size_mb " + std::to_string(limits.limit_file_size_mb) + '\n'
           + "setconfig limit_num_open_files " + std::to_string(limits.limit_num_open_files)
           + '\n';
}

void Admin::notifyForkit()
{
    const ForKitMessenger send = _forKitMessenger;
    if (send)
        send(getForKitLimitsText());
}
