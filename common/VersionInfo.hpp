// Who this server is: version, revision, branch, protocol and the running process's id.
#pragma once

#include <string>

namespace Util
{
/// Version text and revision (at most 8 characters).
void getVersionInfo(std::string& version, std::string& hash);
/// The revision alone (the build's version hash).
std::string getVersionHash();
/// The same, and the branch word.
void getVersionInfo(std::string& version, std::string& hash, std::string& branch);

/// 8 lower-case hexadecimal digits, drawn once per process.
std::string getProcessIdentifier();

/// The version facts as the JSON text sent to clients and the admin console.
std::string getVersionJSON();
} // namespace Util
