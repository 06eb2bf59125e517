// The files a kit offers for download: which registered URLs are taken, which file on the
// server a URL names, and what goes once it was fetched.
#pragma once

#include <string>

namespace DownloadLinks
{
/// Where the registered URLs are relative to, inside a jail.
constexpr const char* DocsDirectory = "/tmp/user/docs/";

/// The jail's documents directory, resolved; empty when it is missing or a link leads it (or
/// a directory above it) elsewhere.
std::string documentsDirectory(const std::string& jailRoot);

/// A URL the kit may register: percent-encoded, relative, without NUL or a ".." segment.
bool isAcceptableUrl(const std::string& url);

// Thread: any; a value.
struct Target
{
    /// The file's real path; empty when the URL names no file that may be sent.
    std::string path;
    /// What goes after the download: the file's own directory, or only the file when that
    /// directory is the documents directory or the document's.
    std::string removal;
};

/// The file a registered URL names in the jail: a regular file strictly inside
/// jailRoot + DocsDirectory after every link is resolved, and not in documentDir (the
/// document's directory below it). Reads the file system only to resolve it.
Target resolve(const std::string& jailRoot, const std::string& url,
               const std::string& documentDir);

/// Removes the target's removal path (a directory as a tree, links never followed); false
/// when something stayed.
bool remove(const Target& target);
} // namespace DownloadLinks
