// Messages to every user of every open document.
#pragma once

#include <string>

/// Posts the message to every broker for its sessions. Never call it holding DocBrokersMutex.
void alertAllUsersInternal(const std::string& message);

namespace Util
{
void alertAllUsers(const std::string& message);
/// Broadcasts "error: cmd=<command> kind=<kind>".
void alertAllUsers(const std::string& command, const std::string& kind);
} // namespace Util
