// Random numbers, random texts and the text form of counted identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Util
{
namespace rng
{
/// Seeds the shared generator again, as at start-up.
void reseed();

/// The low 32 bits of the shared generator's next output; any thread may call it.
unsigned getNext();

/// Bytes from the operating system's random device.
std::vector<char> getBytes(std::size_t length);

/// Lower-case hexadecimal digits made from random bytes.
std::string getHexString(std::size_t length);

/// Lower-case hexadecimal digits made from bytes read directly from /dev/urandom.
std::string getHardRandomHexString(std::size_t length);

/// Characters of the standard Base64 alphabet, without padding or line breaks.
std::string getB64String(std::size_t length);

/// Letters and digits only: safe in file and socket names.
std::string getFilename(std::size_t length);
} // namespace rng

/// The number in lower-case hexadecimal, left-padded with '0' to at least padding digits.
std::string encodeId(std::uint64_t number, int padding = 5);

/// The number written in hexadecimal text; 0 when none can be read.
std::uint64_t decodeId(const std::string& text);

/// "pid/counter": unique within the process.
std::string UniqueId();
} // namespace Util
