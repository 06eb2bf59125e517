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
} // namespace Quilix
