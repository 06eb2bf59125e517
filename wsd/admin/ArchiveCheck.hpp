// What an uploaded archive may hold before it is unpacked: plain files and directories whose
// names stay below the directory they are unpacked into. Read from the archive tools' own
// listings, a name list and a long list with each member's type.
#pragma once

#include <string>
#include <vector>

namespace ArchiveCheck
{
/// Why the member name may not be unpacked: "absolute" or "parent"; "" when it may. A
/// backslash counts as a separator too, as unzip reads names from other systems so.
std::string refusedName(const std::string& name);

/// Checks a tar archive from "tar -tzf" (names) and "tar -tvzf" (long lines, one per member in
/// the same order); "" when every member is a plain file or directory with a good name, else
/// the reason.
std::string checkTar(const std::string& names, const std::string& longList);

/// The same for a zip archive from "unzip -Z1" and "unzip -Zs" (whose long list has two head
/// lines and a line of totals).
std::string checkZip(const std::string& names, const std::string& longList);

/// The file's lines without their newlines; a last line without one counts.
std::vector<std::string> lines(const std::string& text);
} // namespace ArchiveCheck
