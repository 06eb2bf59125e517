#include "ModuleManager.hpp"

#include <sstream>

#include <Poco/JSON/Object.h>

#include "Base.hpp"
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

std::shared_ptr<Module::Base> ModuleManager::getModuleByName(const std::string& name) const
{
    for (const auto& entry : mModules)
        if (entry.second->getDetail().name == name)
            return entry.second;
    return nullptr;
}

std::string ModuleManager::getAdminModuleDetailsJsonString(const std::string& langTag) const
{
    std::ostringstream oss;
    oss << '[';
    const char* separator = "";
    for (const auto& entry : mModules)
    {
        if (entry.second->getDetail().adminServiceURI.empty())
            continue;
        oss << separator;
        entry.second->getAdminDetailJson(langTag)->stringify(oss);
        separator = ",";
    }
    oss << ']';
    return oss.str();
}
} // namespace Quilix
