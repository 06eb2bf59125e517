// The WebSocket of a module's admin page: the admin logs in with the admin console's token,
// then asks for the module's details or sends the module its own commands. Texts are logged
// by their command word only, since a line may carry the token or a module's data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "WebSocketHandler.hpp"

class StringVector;

namespace Quilix
{
namespace Module
{
class Base;
} // namespace Module

// Thread: the poll thread of its socket (the module manager's, once the socket has moved).
class ModuleAdminSocketHandler : public WebSocketHandler
{
public:
    /// Answers the upgrade request at once; the socket is given with onConnect afterwards.
    ModuleAdminSocketHandler(const std::shared_ptr<Module::Base>& module,
                             const std::weak_ptr<StreamSocket>& socket,
                             const Poco::Net::HTTPRequest& request);
    ~ModuleAdminSocketHandler() override;

    /// One complete message, taken as text whatever its frame type: only its first line counts.
    void handleMessage(const std::vector<char>& data) override;

    /// One text frame, sent only once the admin is authenticated.
    void sendTextFrame(const std::string& text, bool flush = false);

    /// The module's admin details as compact JSON, members in byte-wise name order.
    std::string getModuleInfoJson() const;

private:
    void handleAuth(const StringVector& tokens);
    /// Sends the one-word refusal and closes normally.
    void refuse(const std::string& reply);

    std::shared_ptr<Module::Base> mModule;
    bool mIsAuthenticated;
};
} // namespace Quilix
