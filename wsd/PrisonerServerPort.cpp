// The prisoner socket: the abstract listening name the forkit and the kits connect back to.
#include <unistd.h>

#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "PrisonerSocketFactory.hpp"
#include "ServerSocket.hpp"
#include "SocketFactory.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSDServer.hpp"

namespace
{
constexpr int PrisonerListenBacklog = 64;
constexpr int ExitSoftware = 70;

// TODO(merge): PrisonerSocketFactory itself derives from SocketFactory.
class PrisonerFactoryAdapter final : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int fd) override { return _factory.create(fd); }

private:
    PrisonerSocketFactory _factory;
};

[[noreturn]] void failPrisonerPort(const std::string& text)
{
    // The fatal line is also written to standard error.
    LOG_FTL(text);
    Log::shutdown();
    ::_exit(ExitSoftware);
}
} // namespace

std::shared_ptr<ServerSocket> ZORVWSDServer::findPrisonerServerPort()
{
    auto socket = std::make_shared<LocalServerSocket>(PrisonerPoll::instance(),
                                                      std::make_shared<PrisonerFactoryAdapter>());
    const std::string name = socket->bind();
    if (name.empty())
        failPrisonerPort("Failed to create local unix domain socket. Exiting.");
    if (!socket->listen(PrisonerListenBacklog))
        failPrisonerPort("Failed to listen on local unix domain socket at " + name + ". Exiting.");

    LOG_INF("Listening to prisoner connections on " << name);
    MasterLocation = name;
    return socket;
}
