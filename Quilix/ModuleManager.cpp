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
    while (continuePolling() && !SigUtil::getTerminationFlag()
           && !SigUtil::getShutdownRequestFlag())
        poll(DefaultPollTimeoutMicroS);
}
} // namespace Quilix
