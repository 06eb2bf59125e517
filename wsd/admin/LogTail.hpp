// The tail of a log file for the admin console, read backwards from the end so a long,
// unrotated file costs only the lines answered.
#pragma once

#include <cstddef>
#include <string>

// Thread: any; reads the file only.
namespace LogTail
{
/// The last maxLines '\n'-separated lines of the file, newest first, each preceded by "\n";
/// empty when the file cannot be opened. Throws std::runtime_error on a failed read.
std::string newestFirst(const std::string& path, std::size_t maxLines);
} // namespace LogTail
