#include "Alerts.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"
#include "Unit.hpp"
#include "ZORVWSD.hpp"

namespace
{
// TODO(merge): use ConvertToBroker::getInstanceCount()
std::size_t convertToBrokerCount()
{
    return 0;
}

/// Beyond this the document limit means "no limit".
constexpr unsigned int UnlimitedDocuments = 10000;
} // namespace

void alertAllUsersInternal(const std::string& message)
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);

    LOG_INF("Alerting all users: [" << message << ']');
    if (UnitBase::Global && UnitBase::Global->filterAlertAllusers(message))
        return;

    for (const auto& entry : DocBrokers)
    {
        // Held weakly: the broker's own poll keeps the task, and must not keep the broker.
        std::weak_ptr<DocumentBroker> weakBroker = entry.second;
        entry.second->addCallback(
            [weakBroker, message]()
            {
                if (std::shared_ptr<DocumentBroker> docBroker = weakBroker.lock())
                    docBroker->alertAllUsers(message);
            });
    }
}

void Util::alertAllUsers(const std::string& message)
{
    alertAllUsersInternal(message);
}

void Util::alertAllUsers(const std::string& command, const std::string& kind)
{
    alertAllUsersInternal("error: cmd=" + command + " kind=" + kind);
}

void ZORVWSD::checkDiskSpaceAndWarnClients(bool cacheLastCheck)
{
    try
    {
        const std::string fs = FileUtil::checkDiskSpaceOnRegisteredFileSystems(cacheLastCheck);
        if (fs.empty())
            return;
        LOG_WRN("File system of [" << fs << "] is dangerously low on disk space.");
        alertAllUsersInternal("error: cmd=internal kind=diskfull");
    }
    catch (const std::exception& exc)
    {
        LOG_WRN("Exception while checking disk-space and warning clients: " << exc.what());
    }
}

void ZORVWSD::checkSessionLimitsAndWarnClients()
{
    const std::size_t brokers = DocBrokers.size();
    const std::size_t converters = convertToBrokerCount();
    const std::size_t documents = brokers > converters ? brokers - converters : 0;

    if (MaxDocuments >= UnlimitedDocuments)
        return;
    if (documents <= MaxDocuments &&
        static_cast<unsigned int>(std::max(0, NumConnections.load())) < MaxConnections)
        return;

    char message[128];
    std::snprintf(message, sizeof(message), "info: cmd=socket kind=limitreached params=%u,%u",
                  MaxDocuments, MaxConnections);
    LOG_INF("Sending client 'limitreached' message: " << message);
    try
    {
        alertAllUsersInternal(message);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while shutting down socket on reaching limit: " << exc.what());
    }
}
