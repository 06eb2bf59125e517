// The prisoner socket: where the forkit and the kits connect back.
#include <unistd.h>

#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "PrisonerSocketFactory.hpp"
#include "ZORVWSDServer.hpp"

namespace
{
constexpr int PrisonerListenBacklog = 64;
constexpr int ExitSoftware = 70;

[[noreturn]] void fail(const std::string& message)
{
    // A fatal log line also reaches standard error.
    LOG_FTL(message);
    Log::shutdown();
    ::_exit(ExitSoftware);
}
} // namespace

std::shared_ptr<LocalServerSocket> ZORVWSDServer::findPrisonerServerPort()
{
    auto socket = std::make_shared<LocalServerSocket>(PrisonerPoll::instance(),
                                                      std::make_shared<PrisonerSocketFactory>());
    const std::string location = socket->bind();
    if (location.empty())
        fail("Failed to create local unix domain socket. Exiting.");

    if (!socket->listen(PrisonerListenBacklog))
        fail("Failed to listen on local unix domain socket at " + location + ". Exiting.");

    LOG_INF("Listening to prisoner connections on " << location);
    MasterLocation = location;
    return socket;
}
