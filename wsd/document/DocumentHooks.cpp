#include "DocumentHooks.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "Alerts.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "DocumentUpkeep.hpp"
#include "PrisonerPoll.hpp"

namespace
{
void deliverToBrokers(const std::string& message)
{
    std::vector<std::shared_ptr<DocumentBroker>> brokers;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        for (const auto& entry : DocBrokers)
            brokers.push_back(entry.second);
    }
    // Posting wakes each broker's poll: never while holding the registry.
    // Held weakly: the broker's own poll keeps the task, and must not keep the broker.
    for (const std::shared_ptr<DocumentBroker>& docBroker : brokers)
    {
        std::weak_ptr<DocumentBroker> weakBroker = docBroker;
        docBroker->addCallback(
            [weakBroker, message]()
            {
                if (std::shared_ptr<DocumentBroker> broker = weakBroker.lock())
                    broker->alertAllUsers(message);
            });
    }
}

// Thread: the prisoner poll; DocBrokersMutex guards what it reads.
class RegistryUpkeep final : public DocumentUpkeep
{
public:
    void cleanupDeadBrokers() override
    {
        tryCleanupDocBrokers();
    }

    bool tryCountBrokers(std::size_t& count) override
    {
        std::unique_lock<std::mutex> lock(DocBrokersMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        count = DocBrokers.size();
        return true;
    }
};
} // namespace

void installDocumentHooks()
{
    static RegistryUpkeep upkeep;
    setAlertDelivery(&deliverToBrokers);
    PrisonerPoll::instance().setDocumentUpkeep(&upkeep);
}
