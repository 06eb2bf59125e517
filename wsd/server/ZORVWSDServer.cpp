/*
 * Opens the client port and runs the two polls behind it: one accepts connections, the other
 * serves them. findServerPort has to succeed before startAccepting, which hands the socket it
 * stored to the accept poll. The accept poll's wakeup hook also runs state dumps, and the
 * destructor stops both polls.
 */
#include "ZORVWSDServer.hpp"

#include <unistd.h>

#include "ClientSocketFactories.hpp"
#include "Log.hpp"
#include "SigUtil.hpp"
#include "StateDump.hpp"
#include "ZORVWSD.hpp"

TerminatingPoll WebServerPoll("websrv_poll");

namespace
{
constexpr int ClientListenBacklog = 64;
constexpr int ExitSoftware = 70;

// The settings keep their own listen-address kind; the socket layer has its own.
ServerSocket::Type toServerSocketType(StartupSettings::ListenAddress address)
{
    return address == StartupSettings::ListenAddress::Local ? ServerSocket::Type::Local
                                                            : ServerSocket::Type::Public;
}
} // namespace

void ZORVWSDServer::AcceptPoll::wakeupHook()
{
    SigUtil::checkDumpGlobalState(dump_state);
}

ZORVWSDServer::ZORVWSDServer()
    : _acceptPoll("accept_poll")
{
}

ZORVWSDServer::~ZORVWSDServer()
{
    stop();
}

std::shared_ptr<ServerSocket> ZORVWSDServer::findServerPort(int port)
{
    std::shared_ptr<SocketFactory> factory;
    if (ZORVWSD::SSLEnabled.get())
        factory = std::make_shared<SslSocketFactory>();
    else
        factory = std::make_shared<PlainSocketFactory>();

    auto socket = std::make_shared<ServerSocket>(ClientPortProto, WebServerPoll, factory);
    if (!socket->bind(toServerSocketType(ClientListenAddr), port)
        || !socket->listen(ClientListenBacklog))
    {
        // ClientPortNumber is updated only on success, so the message shows its earlier value
        // beside the port just tried.
        LOG_FTL("Failed to listen on Server port(s) (" << ClientPortNumber << '-' << port
                                                       << "). Exiting.");
        ::_exit(ExitSoftware);
    }

    ClientPortNumber = port;
    LOG_INF("Listening to client connections on port " << port);
    _serverSocket = socket;
    return socket;
}

void ZORVWSDServer::startAccepting()
{
    // Started first, so the poll that serves connections is running before any can be accepted.
    WebServerPoll.startThread();
    _acceptPoll.startThread();
    _acceptPoll.insertNewSocket(_serverSocket);
    // Drops this object's reference, so it does not keep the port open once the poll lets go.
    _serverSocket.reset();
}

void ZORVWSDServer::stop()
{
    // Accepting ends first, so no new connection arrives while WebServerPoll is being joined.
    _acceptPoll.joinThread();
    WebServerPoll.joinThread();
}
