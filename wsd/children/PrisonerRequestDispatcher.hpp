// The protocol handler of a prisoner connection: accepts or refuses the child's upgrade, and
// afterwards passes a kit's messages to its document broker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "WebSocketHandler.hpp"

class ChildProcess;

// Thread: the poll thread of its socket: the prisoner poll, then the broker thread for a kit.
class PrisonerRequestDispatcher final : public WebSocketHandler
{
public:
    PrisonerRequestDispatcher();
    ~PrisonerRequestDispatcher() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    void handleIncomingMessage(SocketDisposition& disposition) override;
    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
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
    void dropPassedDescriptor(const std::shared_ptr<StreamSocket>& socket);

    std::weak_ptr<ChildProcess> _childProcess;
    /// The passed descriptor was closed or handed to the kit: its number may belong to
    /// another file by now.
    bool _passedDescriptorSettled = false;
};
