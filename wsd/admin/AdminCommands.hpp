// The commands of an authenticated admin connection: the model's documents and statistics,
// the version, uptime and settings, subscriptions, killing a document's kit, changing the
// intervals, ring sizes and default limits, log levels and the log tail, and shutdown.
#pragma once

#include <string>

#include "StringVector.hpp"

class AdminSocketHandler;

namespace AdminCommands
{
/// Runs the command line's command on the admin thread; a wrong token count or an unknown
/// word sends nothing.
void run(AdminSocketHandler& handler, const StringVector& tokens, const std::string& line);

/// The number in a command argument as std::stoi reads it; false (with the reason's word,
/// "invalid argument" or "out of range") when there is none.
bool parseInt(const std::string& text, int& value, std::string& failure);
} // namespace AdminCommands
