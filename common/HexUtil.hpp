// Diagnostic formatters: errno names and hexadecimal dumps.
#pragma once

#include <string>

namespace Util
{
/// The errno macro name for a value, or the value in decimal.
std::string symbolicErrno(int value);
} // namespace Util
