// Messages to every user of every open document.
#pragma once

#include <string>

/// Hands one alert to every open document; the document room installs it at start-up.
/// Until then alerts are only logged. Called on the alerting thread, holding no lock.
using AlertDelivery = void (*)(const std::string& message);
void setAlertDelivery(AlertDelivery deliver);

/// Posts the message to every broker for its sessions. Never call it holding DocBrokersMutex.
void alertAllUsersInternal(const std::string& message);

namespace Util
{
void alertAllUsers(const std::string& message);
/// Broadcasts "error: cmd=<command> kind=<kind>".
void alertAllUsers(const std::string& command, const std::string& kind);
} // namespace Util
