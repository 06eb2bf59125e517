#include "Admin.hpp"

#include <Poco/Util/Application.h>

#include "DescriptorCopy.hpp"
#include "Log.hpp"
#include "SigUtil.hpp"
#include "ZORVWSD.hpp"

Admin& Admin::instance()
{
    static Admin admin;
    return admin;
}

Admin::Admin()
    : SocketPoll("admin")
    , _forKitPid(-1)
    , _forKitMessenger(nullptr)
{
    LOG_INF("Admin ctor.");
}

Admin::~Admin()
{
    LOG_INF("~Admin dtor.");
    // The thread uses the model, which goes before the poll would join it.
    joinThread();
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
            if (!url.empty())
            {
                // TODO: connect out to the monitor once the admin protocol exists.
                LOG_INF("Monitor configured: " << url);
                _monitorUrls.push_back(url);
            }
        }
    }
    startThread();
}

void Admin::stop()
{
    joinThread();
}

void Admin::pollingThread()
{
    _model.setOwnerThread();
    // Ends after the turn that sees a stop: what was posted before it still runs.
    do
        poll(DefaultPollTimeoutMicroS);
    while (!isStopping() && !SigUtil::getTerminationFlag() && !SigUtil::getShutdownRequestFlag());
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

void Admin::setDefDocProcSettings(const StartupSettings::DocProcSettings& settings)
{
    {
        std::lock_guard<std::mutex> lock(_settingsMutex);
        _defDocProcSettings = settings;
    }
    addCallback([this, settings]() { _model.setDefaultLimits(settings); });
}

StartupSettings::DocProcSettings Admin::getDefDocProcSettings() const
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    return _defDocProcSettings;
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
    const StartupSettings::DocProcSettings limits = getDefDocProcSettings();
    return "setconfig limit_virt_mem_mb " + std::to_string(limits.limitVirtMemMb) + '\n'
           + "setconfig limit_stack_mem_kb " + std::to_string(limits.limitStackMemKb) + '\n'
           + "setconfig limit_file_size_mb " + std::to_string(limits.limitFileSizeMb) + '\n'
           + "setconfig limit_num_open_files " + std::to_string(limits.limitNumOpenFiles) + '\n';
}

void Admin::notifyForkit()
{
    const ForKitMessenger send = _forKitMessenger;
    if (send)
        send(getForKitLimitsText());
}
