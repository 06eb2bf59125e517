// Extensions of the engine and of the server, made available to every jail.
#pragma once

#include <string>

namespace JailExtensions
{
/// Copies every directory of cvTemplate/share/extensions and unpacks every ".oxt" archive of
/// fileServerRoot/extensions into childRoot/extensions (created with its parents).
void install(const std::string& cvTemplate, const std::string& fileServerRoot,
             const std::string& childRoot);

/// Unpacks a zip archive below targetDir. Entries with an absolute path or a ".." component
/// are refused (logged and skipped); returns the number of files written.
std::size_t unpackArchive(const std::string& archivePath, const std::string& targetDir);

/// True for a relative entry name without "..", "" or "." path components that lead out.
bool isSafeEntryName(const std::string& name);
} // namespace JailExtensions
