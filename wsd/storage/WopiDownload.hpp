// A downloaded document reaches its local path whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Wopi
{
/// Replaces its argument with the next bytes of the body; false once the body is whole. It
/// throws when the body cannot be had whole.
using BodyBlocks = std::function<bool(std::string&)>;

/// Writes the body into a temporary file beside path and renames it to path once the whole
/// body is there; returns the number of bytes. What nextBlock throws passes on; a failed write
/// throws StorageSpaceLowException when the disk is full, else StorageConnectionException. On
/// a failure the temporary file is removed and path is left as it was.
// Thread: the caller's; blocks for the transfer.
std::uint64_t saveDownload(const BodyBlocks& nextBlock, const std::string& path);
} // namespace Wopi
