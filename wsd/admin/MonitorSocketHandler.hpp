// A connection the console opens to a monitor named in the configuration: the admin protocol
// as an administrator, with the server as the WebSocket client; a lost one is opened again
// 20 s later.
#pragma once

#include <string>

#include "AdminSocketHandler.hpp"

// Thread: the admin thread (made there by Admin::connectToMonitorSync, run by the admin poll).
class MonitorSocketHandler final : public AdminSocketHandler
{
public:
    MonitorSocketHandler(Admin& admin, const std::string& uri);
    ~MonitorSocketHandler() override;

    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
    void performWrites() override;
    void onDisconnect() override;

    /// The connection could not even be started: the next attempt is scheduled as for a loss.
    void onConnectFailed();

protected:
    void handleClientUpgrade(const std::shared_ptr<StreamSocket>& socket) override;

private:
    /// One new attempt per handler, however its connection ended.
    void scheduleRetry();
    /// Whether the peer is this host; decided once the connection is up.
    void judgePeer(const StreamSocket& socket);

    bool _connecting;
    const std::string _uri;
    /// The URL as log lines show it.
    const std::string _loggedUri;
    bool _peerJudged;
    bool _retryScheduled;
};
