#include "Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace
{
// Thread: any; a value.
struct Lead
{
    /// Continuation bytes that follow; -1 for a byte that starts no character.
    int need;
    unsigned char lower;
    unsigned char upper;
};

/// What a first byte asks of the bytes after it (Unicode's table of well-formed sequences).
Lead leadOf(unsigned char byte)
{
    if (byte < 0x80)
        return { 0, 0x80, 0xbf };
    if (byte >= 0xc2 && byte <= 0xdf)
        return { 1, 0x80, 0xbf };
    if (byte == 0xe0)
        return { 2, 0xa0, 0xbf };
    if (byte == 0xed)
        return { 2, 0x80, 0x9f };
    if (byte >= 0xe1 && byte <= 0xef)
        return { 2, 0x80, 0xbf };
    if (byte == 0xf0)
        return { 3, 0x90, 0xbf };
    if (byte >= 0xf1 && byte <= 0xf3)
        return { 3, 0x80, 0xbf };
    if (byte == 0xf4)
        return { 3, 0x80, 0x8f };
    return { -1, 0, 0 };
}

const char Replacement[] = "\xef\xbf\xbd";

/// Whether the eight bytes from data on are all ASCII.
bool isAsciiWord(const char* data)
{
    uint64_t word;
    std::memcpy(&word, data, sizeof(word));
    return !(word & 0x8080808080808080ULL);
}
} // namespace

namespace Utf8
{
bool Validator::feed(const char* data, std::size_t len)
{
    for (std::size_t i = 0; i < len && _valid; ++i)
    {
        // Protocol text is mostly ASCII: between characters, skip it eight bytes at a time.
        if (!_need)
        {
            while (i + sizeof(uint64_t) <= len && isAsciiWord(data + i))
                i += sizeof(uint64_t);
            if (i == len)
                break;
        }
        const auto byte = static_cast<unsigned char>(data[i]);
        if (_need)
        {
            _valid = byte >= _lower && byte <= _upper;
            --_need;
            _lower = 0x80;
            _upper = 0xbf;
            continue;
        }
        const Lead lead = leadOf(byte);
        _valid = lead.need >= 0;
        _need = lead.need > 0 ? static_cast<unsigned>(lead.need) : 0;
        _lower = lead.lower;
        _upper = lead.upper;
    }
    return _valid;
}

bool isValid(const char* data, std::size_t len)
{
    Validator validator;
    return validator.feed(data, len) && validator.complete();
}

std::string repaired(const char* data, std::size_t len)
{
    std::string out;
    out.reserve(len);
    std::size_t i = 0;
    while (i < len)
    {
        const Lead lead = leadOf(static_cast<unsigned char>(data[i]));
        if (lead.need < 0)
        {
            out += Replacement;
            ++i;
            continue;
        }
        // The character's bytes as far as they are well formed.
        std::size_t end = i + 1;
        unsigned char lower = lead.lower;
        unsigned char upper = lead.upper;
        for (int k = 0; k < lead.need && end < len; ++k, ++end)
        {
            const auto byte = static_cast<unsigned char>(data[end]);
            if (byte < lower || byte > upper)
                break;
            lower = 0x80;
            upper = 0xbf;
        }
        if (end - i == static_cast<std::size_t>(lead.need) + 1)
            out.append(data + i, end - i);
        else
            out += Replacement;
        i = end;
    }
    return out;
}

std::size_t characterLength(std::string_view text, std::size_t at)
{
    const Lead lead = leadOf(static_cast<unsigned char>(text[at]));
    if (lead.need <= 0)
        return lead.need == 0 ? 1 : 0;
    if (at + static_cast<std::size_t>(lead.need) >= text.size())
        return 0;
    unsigned char lower = lead.lower;
    unsigned char upper = lead.upper;
    for (int k = 1; k <= lead.need; ++k)
    {
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if (byte < lower || byte > upper)
            return 0;
        lower = 0x80;
        upper = 0xbf;
    }
    return static_cast<std::size_t>(lead.need) + 1;
}

std::string cut(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Back to the first byte of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}
} // namespace Utf8
