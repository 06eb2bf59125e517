// The fonts an administrator installs for the kits: where they live, which names the font
// commands may touch, the list of them as JSON, and their installation and removal.
#pragma once

#include <string>
#include <vector>

// Thread: any; no state. The list uses fontconfig's process state, so only one thread (the
// admin thread in the server) may list at a time.
namespace FontFiles
{
/// The build's font directory (CMake's SORVANE_FONT_DIR).
const char* builtInDirectory();

/// The font directory: the environment's SORVANE_FONT_DIR when set and not empty, so tests
/// and relocated installs keep out of the system's fonts; else the build's.
std::string directory();

/// The font directory's twin in the system template the jails are made of.
std::string templateDirectory(const std::string& sysTemplate);

/// Whether a font command may use the name: one path component, neither "." nor "..", no NUL.
bool isSafeName(const std::string& name);

/// The fonts below directory at any depth, a JSON array of one object per font whose only
/// member, named after the file's base name, holds the font's properties; "[]" when there is
/// none or the directory is missing.
std::string listJson(const std::string& directory);

/// Whether fontconfig finds a font face in the file.
bool isReadable(const std::string& path);

/// Copies source under the name into each directory, created 0755 when missing, as a file of
/// mode 0644 that replaces an earlier one at once. Throws std::system_error when a step fails;
/// the directories done before stay done.
void install(const std::string& source, const std::string& name,
             const std::vector<std::string>& directories);

/// Removes the file of that name from each directory that holds one (no directory is
/// removed); false, removing nothing, when the name is refused. Throws std::system_error when
/// an existing file cannot be removed.
bool remove(const std::string& name, const std::vector<std::string>& directories);
} // namespace FontFiles
