// A downloaded document reaches its local path whole or not at all.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace Wopi
{
/// Writes the body into a temporary file beside path and renames it to path once the whole
/// body is there; returns the number of bytes. A body that ends short of expectedLength (when
/// not negative), or goes beyond it, throws StorageConnectionException; a failed write throws
/// StorageSpaceLowException when the disk is full, else StorageConnectionException. On a
/// failure the temporary file is removed and path is left as it was.
// Thread: the caller's; blocks for the transfer.
std::uint64_t saveDownload(std::istream& body, const std::string& path,
                           std::int64_t expectedLength);
} // namespace Wopi
