// Which requests the modules take, and the manager's own poll thread.
#include "ModuleManager.hpp"

#include "Base.hpp"
#include "SigUtil.hpp"

namespace Quilix
{
void ModuleManager::pollingThread()
{
    // Ends after the turn that sees a stop: what was posted before it still runs.
    do
        poll(DefaultPollTimeoutMicroS);
    while (continuePolling() && !SigUtil::getTerminationFlag()
           && !SigUtil::getShutdownRequestFlag());
}

// TODO(modules): agents take the module requests.
bool ModuleManager::handleRequest(const Poco::Net::HTTPRequest&, const RequestDetails&,
                                  SocketDisposition&)
{
    return false;
}

std::shared_ptr<Module::Base> ModuleManager::handleByModule(const RequestDetails&) const
{
    return nullptr;
}

void ModuleManager::cleanupDeadAgents() {}

// Conversion brokers come with the module that converts; until then there are none to dispose of.
void ModuleManager::cleanupDocBrokers() {}
} // namespace Quilix
