// Diagnostic formatters: errno names and hexadecimal dumps.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Util
{
/// The errno macro name for a value, or the value in decimal.
std::string symbolicErrno(int value);

/// One dump line: width bytes from offset in hex (blanks past the end), " | ", then as text.
std::string stringifyHexLine(const std::vector<char>& buffer, unsigned int offset,
                             unsigned int width = 32);

/// Writes legend and the whole buffer, one line of width bytes per offset; with skipDup
/// a run of identical lines is written once.
void dumpHex(std::ostream& os, const char* legend, const char* prefix,
             const std::vector<char>& buffer, bool skipDup = true, unsigned int width = 32);

/// The value of a hexadecimal digit in either case, -1 for any other character.
int hexDigitValue(char c);

/// Decodes pairs of hex digits into bytes; false, with bytes untouched, on odd length or
/// any character that is not a hex digit.
bool dataFromHexString(const std::string& text, std::vector<unsigned char>& bytes);
} // namespace Util
