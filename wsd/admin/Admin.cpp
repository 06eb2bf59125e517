#include "Admin.hpp"

#include <Poco/Util/Application.h>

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
    , _segFaultCount(0)
{
    LOG_INF("Admin ctor.");
}

Admin::~Admin()
{
    LOG_INF("~Admin dtor.");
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
    // Ends after the turn that sees a stop: what was posted before it still runs.
    do
        poll(DefaultPollTimeoutMicroS);
    while (!isStopping() && !SigUtil::getTerminationFlag() && !SigUtil::getShutdownRequestFlag());
}

void Admin::dumpState(std::ostream& os) const
{
    SocketPoll::dumpState(os);
}

void Admin::setDefDocProcSettings(const StartupSettings::DocProcSettings& settings)
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    _defDocProcSettings = settings;
}

StartupSettings::DocProcSettings Admin::getDefDocProcSettings() const
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    return _defDocProcSettings;
}

void Admin::addSegFaultCount(unsigned count)
{
    addCallback([this, count]() { _segFaultCount += count; });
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
