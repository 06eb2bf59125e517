// The admin console's configuration commands: checking and setting the admin password, reading
// and writing keys of the configuration file, and the web client's menus per document type.
#pragma once

#include <string>

#include "StringVector.hpp"

class AdminSocketHandler;

namespace ConfigCommands
{
/// Runs one of the commands on the admin thread; false when the word is none of them or its
/// token count is wrong.
bool run(AdminSocketHandler& handler, const StringVector& tokens);

/// "pbkdf2.sha512.<iterations>.<salt hex>.<key hex>" for the password, with a fresh salt.
std::string makePasswordRecord(const std::string& password, int iterations = 10000);
} // namespace ConfigCommands
