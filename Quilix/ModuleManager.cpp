#include "ModuleManager.hpp"

#include "SigUtil.hpp"

namespace Quilix
{
ModuleManager& ModuleManager::instance()
{
    static ModuleManager manager;
    return manager;
}

ModuleManager::ModuleManager()
    : SocketPoll("ModuleManager")
{
}

ModuleManager::~ModuleManager() = default;

void ModuleManager::pollingThread()
{
    // Ends after the turn that sees a stop: what was posted before it still runs.
    do
        poll(DefaultPollTimeoutMicroS);
    while (continuePolling() && !SigUtil::getTerminationFlag()
           && !SigUtil::getShutdownRequestFlag());
}

bool ModuleManager::handleRequest(const Poco::Net::HTTPRequest&, const RequestDetails&,
                                  SocketDisposition&)
{
    // Taking a request needs an agent to move the socket to; agents come with the modules.
    return false;
}

std::shared_ptr<Module::Base> ModuleManager::handleByModule(const RequestDetails&) const
{
    // No module is loaded yet.
    return nullptr;
}
} // namespace Quilix
