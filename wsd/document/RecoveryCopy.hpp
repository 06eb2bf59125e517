// The last resort for edits that storage would not take: a copy of the jailed document in the
// recovery directory, under a name made only of the document key's safe characters and the
// time.
#pragma once

#include <chrono>
#include <string>

namespace RecoveryCopy
{
/// "<safe name>-<UTC time>.<extension>": the name keeps letters, digits, '-' and '.' of the
/// decoded document key (others become '_', at most 120 of them, from its end), the time is
/// YYYYMMDDTHHMMSS.ffffffZ, the extension keeps the letters and digits of the jailed file's.
std::string fileName(const std::string& docKey, const std::string& jailedPath,
                     std::chrono::system_clock::time_point now);

/// Copies the jailed file (never through a symbolic link) into a new file of the directory
/// (made with its parents when missing; the file readable by the owner only); returns its
/// path, or an empty text when no copy could be made.
std::string save(const std::string& jailedPath, const std::string& directory,
                 const std::string& docKey, std::chrono::system_clock::time_point now);
} // namespace RecoveryCopy
