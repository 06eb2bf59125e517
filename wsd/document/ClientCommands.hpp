// The vocabulary of the client command protocol: the handshake's version check, which commands
// pass the permission filter, which count as user activity, and how a command may be logged.
#pragma once

#include <cstddef>
#include <string>

#include "StringVector.hpp"

namespace ClientCommands
{
/// The error sent for a handshake without the supported version (0.1).
extern const char* const BadProtocolVersion;

/// "zorvclient" with a version token of major 0 and minor 1; patch and further tokens unread.
bool acceptsProtocol(const StringVector& tokens);

/// One of the editing commands that go to the kit only through the permission filter.
bool isFiltered(const std::string& command);

/// The command is user activity: its word holds none of "tile", "status" and "state", and it
/// is not "userinactive".
bool isActivity(const std::string& command);

/// A flag of "save" in token index: the number after name= (0 without digits); 1 when the
/// token is missing, is another item or has nothing after its "=".
int saveFlag(const StringVector& tokens, std::size_t index, const std::string& name);

/// The first line as a log line or trace record may show it: password values and credential
/// query values hidden, abbreviated like any logged message.
std::string loggable(const std::string& firstLine);
} // namespace ClientCommands
