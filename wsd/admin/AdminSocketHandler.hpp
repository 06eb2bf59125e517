// An administrator's WebSocket: the upgrade, the login with the admin token, the command
// lines, and what is sent back. The commands are AdminCommands'.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ReceiveFile.hpp"
#include "StringVector.hpp"
#include "WebSocketHandler.hpp"

class Admin;

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: created on the routing thread (inbound) or the admin thread (outbound); from the move
// into the admin poll on, the admin thread's only (handleMessage, sendTextFrame and the model's
// notifications all run there).
class AdminSocketHandler : public WebSocketHandler
{
public:
    /// Accepts an upgrade to the admin socket or answers the refusal (403 while the console is
    /// disabled, 400 without an upgrade) and closes; true when the caller must move the
    /// socket into the admin poll.
    static bool handleInitialRequest(const std::weak_ptr<StreamSocket>& socket,
                                     const Poco::Net::HTTPRequest& request);

    /// Answers the upgrade at once; not authenticated until a valid "auth".
    AdminSocketHandler(Admin& admin, const std::weak_ptr<StreamSocket>& socket,
                       const Poco::Net::HTTPRequest& request);
    /// The client side of a connection to a monitor: its socket comes with onConnect, and it is
    /// an administrator from the start.
    explicit AdminSocketHandler(Admin& admin);
    ~AdminSocketHandler() override;

    /// Registers the connection with the admin model, posted to the admin thread.
    static void subscribeAsync(const std::shared_ptr<AdminSocketHandler>& handler);

    void handleMessage(const std::vector<char>& data) override;

    /// One answer, sent only to an authenticated peer.
    void sendTextFrame(const std::string& text, bool flush = false);

    int getConnectionId() const { return _connectionId; }
    bool isAuthenticated() const { return _authenticated; }
    /// Set for a peer that may only watch (see MonitorAccess): other commands are not run.
    bool isMonitoringOnly() const { return _monitoringOnly; }
    Admin& getAdmin() const { return _admin; }
    ReceiveFile& getFileReceiver() { return _fileReceiver; }

protected:
    void setMonitoringOnly(bool monitoringOnly) { _monitoringOnly = monitoringOnly; }

private:
    void handleAuth(const StringVector& tokens);
    /// Sends the one-word refusal unfiltered and closes normally.
    void refuse(const std::string& reply);
    /// "net.limit_upload_size_mb" of the running configuration.
    static uint64_t uploadSizeLimit();

    Admin& _admin;
    bool _authenticated;
    ReceiveFile _fileReceiver{ uploadSizeLimit() };
    bool _monitoringOnly;
    const int _connectionId;
};
