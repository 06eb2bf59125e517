// The module manager's registry of conversion brokers: made for modules, counted against the
// server's document limit, and disposed of on the manager's thread once they have ended.
#include "ModuleManager.hpp"

#include <utility>

#include "ConvertBroker.hpp"
#include "DocBrokerRegistry.hpp"
#include "Log.hpp"
#include "ZORVWSD.hpp"

namespace Quilix
{
namespace
{
std::size_t openDocuments()
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    return DocBrokers.size();
}
} // namespace

std::shared_ptr<ConvertBroker> ModuleManager::createConvertBroker(const std::string& fromPath,
                                                                  const std::string& format,
                                                                  const std::string& options)
{
    const Poco::URI uriPublic = DocumentBroker::sanitizeURI(fromPath);
    const std::string docKey = DocumentBroker::getDocKey(uriPublic);
    // The server's documents (its own conversions among them) are counted first: the two
    // registries are never locked together.
    const std::size_t documents = openDocuments();

    std::lock_guard<std::mutex> lock(mConvertBrokersMutex);
    std::size_t conversions = 0;
    for (const auto& entry : mConvertBrokers)
        conversions += entry.second->isAlive() ? 1 : 0;
    if (documents + conversions >= ZORVWSD::MaxDocuments)
    {
        LOG_WRN("Refusing a module conversion: " << documents << " documents and " << conversions
                                                 << " module conversions are open, the limit is "
                                                 << ZORVWSD::MaxDocuments << '.');
        return nullptr;
    }

    auto broker = std::make_shared<ConvertBroker>(fromPath, uriPublic, docKey, format, options);
    std::shared_ptr<ConvertBroker>& slot = mConvertBrokers[docKey];
    if (slot)
        mReplacedConvertBrokers.push_back(std::move(slot));
    slot = broker;
    return broker;
}

void ModuleManager::cleanupDocBrokers()
{
    addCallback([this]() { disposeOfConvertBrokers(false); });
}

void ModuleManager::disposeOfConvertBrokers(bool all)
{
    std::vector<std::shared_ptr<ConvertBroker>> dead;
    bool ending = false;
    {
        std::lock_guard<std::mutex> lock(mConvertBrokersMutex);
        const std::size_t before = mConvertBrokers.size() + mReplacedConvertBrokers.size();
        if (before == 0)
        {
            mConvertBrokersEnding = false;
            return;
        }
        const auto gone = [&](const std::shared_ptr<ConvertBroker>& broker)
        {
            if (!all && broker->isAlive())
            {
                ending = ending || broker->isStopped();
                return false;
            }
            dead.push_back(broker);
            return true;
        };
        for (auto it = mConvertBrokers.begin(); it != mConvertBrokers.end();)
            it = gone(it->second) ? mConvertBrokers.erase(it) : std::next(it);
        for (auto it = mReplacedConvertBrokers.begin(); it != mReplacedConvertBrokers.end();)
            it = gone(*it) ? mReplacedConvertBrokers.erase(it) : std::next(it);
        LOG_DBG("Clean " << dead.size() << " Document Broker, leaving "
                         << before - dead.size() << '.');
    }
    mConvertBrokersEnding = ending;

    // Ending a broker joins its thread: never under the registry's lock.
    for (const std::shared_ptr<ConvertBroker>& broker : dead)
    {
        if (all)
            broker->stop("recycling");
        broker->joinThread();
        broker->dispose();
    }
}
} // namespace Quilix
