// The admin console's TLS file commands: an upload checked and parked beside the configured
// certificate, private key or CA, a pending key confirmed with its password, that password
// stored encrypted in the configuration file, and the parked files put in place or discarded.
// The running server keeps its TLS context; the files and the password count from its next
// start.
#pragma once

#include <string>

#include "StringVector.hpp"

class AdminSocketHandler;

// Thread: the admin thread (the commands of one connection, one at a time).
namespace TlsCommands
{
/// Runs "checkSSLFile", "removeResidualSSLFiles", "ensureSSLPasswordConfirm",
/// "cancelSSLPasswordConfirm", "setSSLSecurePassword" and "replaceNewSSLFiles" with their
/// token counts; false for any other command line.
bool run(AdminSocketHandler& handler, const StringVector& tokens);

/// The password encrypted with the configured default key as one line: a command line ends at
/// its first line break, so the text that comes back must hold none.
std::string encryptPassword(const std::string& password);
} // namespace TlsCommands
