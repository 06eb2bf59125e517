// The font commands of an admin connection: the list of installed fonts, installing the
// uploaded file as a font, deleting one, and rebuilding fontconfig's cache.
#pragma once

#include <string>
#include <vector>

#include "StringVector.hpp"

class AdminSocketHandler;

// Thread: the admin thread; fc-cache holds it up until it ends.
namespace FontCommands
{
/// Runs a font command; false when the word is none of them or the token count is wrong.
bool run(AdminSocketHandler& handler, const StringVector& tokens);

/// Where fonts go: the font directory, then its twin in the system template.
std::vector<std::string> directories();

/// The answer to "installFont" for an uploaded file: "installFontSuccess" once it is in both
/// directories, "installFontFail" (nothing installed) when fontconfig cannot read it as a
/// font. Throws std::system_error when a copy fails.
std::string installFont(const std::string& source, const std::string& name);

/// The answer to "deleteFont" with the name as the command carries it, URI-encoded:
/// "deleteFontFail" for a refused name, else "deleteFontSuccess", also when there was no such
/// font. Throws std::system_error when an existing font cannot be removed.
std::string deleteFont(const std::string& encodedName);

/// Runs "fc-cache -f" over the font directory, waits for it and logs how it ended.
void makeFontCache();
} // namespace FontCommands
