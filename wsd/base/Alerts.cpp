#include "Alerts.hpp"

#include <atomic>
#include <exception>

#include "FileUtil.hpp"
#include "Log.hpp"
#include "Unit.hpp"
#include "ZORVWSD.hpp"

namespace
{
std::atomic<AlertDelivery> Delivery(nullptr);
} // namespace

void setAlertDelivery(AlertDelivery deliver)
{
    Delivery = deliver;
}

void alertAllUsersInternal(const std::string& message)
{
    LOG_INF("Alerting all users: [" << message << ']');
    if (UnitBase::Global && UnitBase::Global->filterAlertAllusers(message))
        return;

    const AlertDelivery deliver = Delivery;
    if (deliver)
        deliver(message);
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
