// Comparison of secrets (access ids, keys, tags) in a time that does not tell how much of a
// guess was right.
#pragma once

#include <string>

namespace Util
{
/// Equal texts; the time depends only on the lengths.
bool equalsInConstantTime(const std::string& a, const std::string& b);
} // namespace Util
