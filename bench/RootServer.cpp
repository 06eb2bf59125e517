// The server's client port alone, in process: accept poll, web-server poll and the request
// dispatcher, answering on loopback until SIGINT or SIGTERM. bench/root-vs-nginx drives it.
//   bench_RootServer --port N [--log-level warning]
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include <pthread.h>

#include "ClientRequestDispatcher.hpp"
#include "Log.hpp"
#include "ZORVWSD.hpp"
#include "ZORVWSDServer.hpp"

int main(int argc, char** argv)
{
    int port = 0;
    std::string level = "warning";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--log-level") == 0)
            level = argv[i + 1];
    }
    if (port <= 0)
    {
        std::cerr << "usage: bench_RootServer --port N [--log-level LEVEL]\n";
        return 2;
    }

    // Every thread started from here on leaves the stop signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Log::initialize("bench", level, false, false, {});
    ZORVWSD::SSLEnabled.set(false);
    ZORVWSD::SSLTermination.set(false);
    ClientPortProto = Socket::Type::IPv4;
    ClientListenAddr = StartupSettings::ListenAddress::Local;

    {
        ZORVWSDServer server;
        server.findServerPort(port);
        server.startAccepting();
        std::cout << "ready " << port << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    }
    Log::shutdown();
    return 0;
}
