// Writing a whole file the admin console edits (the configuration, a menu's permissions) so that
// a failure leaves the earlier content as it was.
#pragma once

#include <string>
#include <sys/types.h>

// Thread: any; works on the given paths only.
namespace ConfigFileWrite
{
enum class Way
{
    /// A temporary file beside the target, synced, given the target's mode and group and
    /// renamed over it.
    Replace,
    /// The target's own inode, for files the server does not own or whose directory it may
    /// not write (their owner, links and mode stay as the administrator set them).
    InPlace
};

/// Replace when the file is missing, or is a plain file of one name owned by the effective
/// user and group (any group for root), and its directory is writable; else InPlace.
Way wayFor(const std::string& path);

/// Writes text as the file's whole content the way wayFor chooses; a new file gets newMode.
/// Throws std::runtime_error (with the system's reason) when the text cannot be stored, and
/// the file then holds its earlier content.
void save(const std::string& path, const std::string& text, mode_t newMode);

/// The two ways, for callers that decided already.
void replace(const std::string& path, const std::string& text, mode_t newMode);
void overwrite(const std::string& path, const std::string& text);
} // namespace ConfigFileWrite
