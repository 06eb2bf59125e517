// Where a save-as or conversion result that the kit names lies on the server: a file of the
// document's jail, or nothing that may be read or uploaded.
#pragma once

#include <string>

namespace SaveAsPath
{
enum class Verdict
{
    /// A regular file inside the jail; its canonical path is given.
    Inside,
    /// Nothing there (or no regular file): the kit produced no output.
    Missing,
    /// A ".." segment, or a path that resolves (through symbolic links) out of the jail.
    Outside
};

// Thread: any; a value.
struct Resolved
{
    Verdict verdict;
    /// The canonical path for Inside; else the path as joined, for log lines.
    std::string path;
};

/// The kit's path (decoded) on the server: below jailRoot when the kit runs chrooted, as it
/// stands when it runs without capabilities (its paths then name server files in its jail).
/// Reads the file system only to resolve links and check the file.
Resolved resolve(const std::string& jailRoot, const std::string& kitPath, bool kitInJail);
} // namespace SaveAsPath
