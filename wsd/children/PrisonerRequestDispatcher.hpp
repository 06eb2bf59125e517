// The protocol handler of a prisoner connection: accepts or refuses the child's upgrade, and
// afterwards passes a kit's messages to its document broker.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "WebSocketHandler.hpp"

class ChildProcess;

// Thread: the poll thread of its socket: the prisoner poll, then the broker thread for a kit.
class PrisonerRequestDispatcher final : public WebSocketHandler
{
public:
    /// How long a child may take from connecting to its accepted upgrade request. Spare kits
    /// and the forkit are idle by design: only the upgrade has a limit.
    static constexpr std::chrono::seconds UpgradeTimeout{ 30 };

    PrisonerRequestDispatcher();
    ~PrisonerRequestDispatcher() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    void handleIncomingMessage(SocketDisposition& disposition) override;
    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
    /// Closes a connection whose upgrade is not done in time; a kit's is its WebSocket's.
    void checkTimeout(Socket::TimePoint now) override;
    void performWrites() override {}
    void onDisconnect() override;
    void handleMessage(const std::vector<char>& data) override;

    /// A plain directory name: not empty, no '/', not "." or "..".
    static bool isValidJailId(const std::string& jailId);

private:
    void handleForKitRequest(const std::shared_ptr<StreamSocket>& socket,
                             const Poco::Net::HTTPRequest& request);
    void handleNewChildRequest(SocketDisposition& disposition,
                               const std::shared_ptr<StreamSocket>& socket,
                               const Poco::Net::HTTPRequest& request, const std::string& uri);
    void refuse(const std::shared_ptr<StreamSocket>& socket);

    std::weak_ptr<ChildProcess> _childProcess;
    Socket::TimePoint _connectTime;
    /// A kit was accepted, or the connection was refused or timed out.
    bool _upgradeSettled = false;
};
