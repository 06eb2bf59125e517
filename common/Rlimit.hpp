// The kit side's resource limits: the reader of one "setconfig" limit line and the applying of
// one limit to the calling process (and so to the children it starts afterwards).
#pragma once

#include <cstdint>
#include <string>

#include "StringVector.hpp"

namespace Rlimit
{
/// Applies the line "setconfig <key> <value>" when key is one of limit_virt_mem_mb,
/// limit_stack_mem_kb, limit_file_size_mb or limit_num_open_files (the last two are only
/// logged). False, changing nothing, when the line is not such a command; throws
/// std::invalid_argument or std::out_of_range when the value is no 32-bit number.
bool handleSetrlimitCommand(const StringVector& tokens);

/// Sets resource's soft and hard limit to value (0 and the largest value mean unlimited) and
/// logs what is then in force; RLIMIT_FSIZE and RLIMIT_NOFILE are only logged.
void setRLimit(std::uint64_t value, int resource, const std::string& resourceText,
               const std::string& unitText);

/// "unlimited" for 0 and the largest value, else the number, a space and the unit.
std::string limitText(std::uint64_t value, const std::string& unitText);
} // namespace Rlimit
