// Which requests the modules take and where they go: module admin WebSockets to this poll,
// module requests to agent threads; the clean-up of ended agents, and the manager's own thread.
#include "ModuleManager.hpp"

#include <Poco/Net/HTTPRequest.h>

#include "Anonymizer.hpp"
#include "Base.hpp"
#include "Log.hpp"
#include "ModuleAgent.hpp"
#include "QuilixHttpHelper.hpp"
#include "RequestDetails.hpp"
#include "SigUtil.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"

namespace Quilix
{
void ModuleManager::pollingThread()
{
    LOG_DBG("Starting Module manager polling.");
    // Ends after the turn that sees a stop: what was posted before it still runs.
    do
    {
        // A conversion posts its clean-up as its thread ends, which may be a moment before
        // the broker counts as gone: that clean-up is tried again until it is.
        poll(mConvertBrokersEnding ? ConvertBrokerRecheckMicroS : DefaultPollTimeoutMicroS);
        if (mConvertBrokersEnding)
            disposeOfConvertBrokers(false);
    } while (continuePolling() && !SigUtil::getTerminationFlag()
             && !SigUtil::getShutdownRequestFlag());

    disposeOfConvertBrokers(true);

    // The agents end with the manager's thread, before the process tears its statics down;
    // each is joined as it is released, here and not under the lock.
    Agents::List agents;
    {
        std::lock_guard<std::mutex> lock(mAgentsMutex);
        agents.swap(mAgents);
    }
    agents.clear();
}

bool ModuleManager::handleRequest(const Poco::Net::HTTPRequest& request,
                                  const RequestDetails& details, SocketDisposition& disposition)
{
    const StringVector& segments = details.getPathSegments();
    if (segments.size() == 3 && details.equals(RequestDetails::Field::Type, "zorv")
        && segments.equals(1, "adminws"))
    {
        LOG_INF("Admin module request: " << Util::hideSecretQueryValues(request.getURI()));
        const std::weak_ptr<StreamSocket> socket
            = std::static_pointer_cast<StreamSocket>(disposition.getSocket());
        const bool taken = handleAdminWebsocketRequest(segments[2], socket, request);
        if (taken)
            disposition.setMove([this](const std::shared_ptr<Socket>& moving)
                                { insertNewSocket(moving); });
        return taken;
    }

    const std::shared_ptr<Module::Base> module = handleByModule(details);
    if (!module)
        return false;

    std::shared_ptr<ModuleAgent> agent;
    {
        std::lock_guard<std::mutex> lock(mAgentsMutex);
        agent = Agents::claimOrCreate(mAgents);
    }
    if (!agent)
    {
        LOG_WRN("All " << Agents::MaxAgents << " module agents are busy; refusing "
                       << Util::hideSecretQueryValues(request.getURI()));
        HttpHelper::sendErrorAndShutdown(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                                         std::static_pointer_cast<StreamSocket>(
                                             disposition.getSocket()));
        return true;
    }

    // A head that fails to parse is answered there; the request is ours either way.
    agent->handleRequest(module, request, disposition);
    return true;
}

std::shared_ptr<Module::Base> ModuleManager::handleByModule(const RequestDetails& details) const
{
    for (const auto& entry : mModules)
    {
        const std::shared_ptr<Module::Base>& module = entry.second;
        if (module && (module->isService(details) || module->isAdminService(details)))
            return module;
    }
    return nullptr;
}

void ModuleManager::cleanupDeadAgents()
{
    addCallback(
        [this]()
        {
            Agents::List ended;
            std::size_t before = 0;
            std::size_t after = 0;
            {
                std::lock_guard<std::mutex> lock(mAgentsMutex);
                before = mAgents.size();
                Agents::takeEnded(mAgents, ended);
                after = mAgents.size();
            }
            if (before > 0)
                LOG_DBG("Clean " << ended.size() << " dead agents, leaving " << after << '.');
            // Each is joined as it goes, outside the lock.
        });
}

} // namespace Quilix
