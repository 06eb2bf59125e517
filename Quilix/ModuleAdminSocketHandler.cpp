// The module admin WebSocket.
#include "ModuleManager.hpp"

namespace Quilix
{
// TODO(modules): the module admin WebSocket.
bool ModuleManager::handleAdminWebsocketRequest(const std::string&,
                                                const std::weak_ptr<StreamSocket>&,
                                                const Poco::Net::HTTPRequest&)
{
    return false;
}
} // namespace Quilix
