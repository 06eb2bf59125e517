// The server's client port: its listening socket, the accept poll and the poll that serves new
// connections.
#pragma once

#include <memory>
#include <ostream>

#include "ServerSocket.hpp"
#include "SocketPoll.hpp"

/// Serves every accepted client connection until request routing moves it elsewhere.
extern TerminatingPoll WebServerPoll;

// Thread: the main thread (start-up, stop); its polls run their own threads.
class ZORVWSDServer
{
public:
    // Thread: its own poll thread ("accept_poll").
    class AcceptPoll : public TerminatingPoll
    {
    public:
        explicit AcceptPoll(const std::string& name)
            : TerminatingPoll(name)
        {
        }
        /// Runs a state dump requested by signal.
        void wakeupHook() override;
    };

    ZORVWSDServer();
    ~ZORVWSDServer();

    ZORVWSDServer(const ZORVWSDServer&) = delete;
    ZORVWSDServer& operator=(const ZORVWSDServer&) = delete;

    /// Opens the client port, kept until startAccepting; on failure the process exits with 70.
    std::shared_ptr<ServerSocket> findServerPort(int port);

    /// The prisoner socket, bound to a fresh abstract name (kept in MasterLocation) and
    /// listening; on failure the process exits with 70. Defined beside the prisoner poll.
    static std::shared_ptr<LocalServerSocket> findPrisonerServerPort();

    /// Starts the web-server and accept threads and hands the listening socket to the latter.
    void startAccepting();

    /// Joins the accept poll and the web-server poll.
    void stop();

    AcceptPoll& acceptPoll() { return _acceptPoll; }

    /// The state report of SIGUSR1.
    void dumpState(std::ostream& os);

private:
    std::shared_ptr<ServerSocket> _serverSocket;
    AcceptPoll _acceptPoll;
};
