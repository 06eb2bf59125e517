// UTF-8 as RFC 3629 defines it (no overlongs, no surrogates, nothing above U+10FFFF): a check
// that keeps its place between pieces, the repair of invalid bytes, and cutting at a character
// boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Utf8
{
/// Checks bytes fed in any pieces, a character split between two as well.
// Thread: any; a value.
class Validator
{
public:
    /// Feeds the next bytes; false once the bytes so far cannot begin valid UTF-8.
    bool feed(const char* data, std::size_t len);
    /// Everything fed is valid and ends at a character boundary.
    bool complete() const { return _valid && _need == 0; }
    void reset() { *this = Validator(); }

private:
    bool _valid = true;
    /// Continuation bytes still expected in the current character.
    unsigned _need = 0;
    /// The range of the next continuation byte (narrower right after some lead bytes).
    unsigned char _lower = 0x80;
    unsigned char _upper = 0xbf;
};

bool isValid(const char* data, std::size_t len);
inline bool isValid(const std::string& text) { return isValid(text.data(), text.size()); }

/// The bytes with each maximal invalid subpart replaced by U+FFFD, as a browser decodes them.
std::string repaired(const char* data, std::size_t len);
inline std::string repaired(const std::string& text) { return repaired(text.data(), text.size()); }

/// The length of the valid character that begins at text[at], 0 when none does there.
std::size_t characterLength(std::string_view text, std::size_t at);

/// The longest prefix of valid text of at most maxBytes that does not cut a character.
std::string cut(const std::string& text, std::size_t maxBytes);
} // namespace Utf8
