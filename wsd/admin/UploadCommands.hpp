// The upload of a file over an admin connection and the package upgrade from an upload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StringVector.hpp"

class AdminSocketHandler;

namespace UploadCommands
{
/// Runs "uploadFile" (three tokens) and "upgradePackage" (one); false for any other command
/// line.
bool run(AdminSocketHandler& handler, const StringVector& tokens);

/// A message of a connection whose receiver is receiving: upload data, whatever it holds.
void receive(AdminSocketHandler& handler, const std::vector<char>& data);

/// The size token as strtol reads it with base 0 (decimal, 0x hexadecimal, 0 octal, blanks
/// and a sign first); 0 when it holds no number.
int64_t parseSize(const std::string& text);
} // namespace UploadCommands
