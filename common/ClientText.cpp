#include "ClientText.hpp"

namespace
{
const char* const Replacement = "\xEF\xBF\xBD";

/// The length of the valid UTF-8 character at text[at], 0 when none begins there.
std::size_t characterLength(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF)
        length = 2;
    else if (first >= 0xE0 && first <= 0xEF)
    {
        length = 3;
        if (first == 0xE0)
            low = 0xA0; // no overlong forms
        else if (first == 0xED)
            high = 0x9F; // no surrogates
    }
    else if (first >= 0xF0 && first <= 0xF4)
    {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    }
    else
        return 0;

    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
    {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

/// Whether the valid character of that length at text[at] breaks or controls a line.
bool isControl(const std::string& text, std::size_t at, std::size_t length)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 1)
        return byte(at) < 0x20 || byte(at) == 0x7F;
    if (length == 2)
        return byte(at) == 0xC2 && byte(at + 1) <= 0x9F; // C1, NEL among them
    return length == 3 && byte(at) == 0xE2 && byte(at + 1) == 0x80
           && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9);
}
} // namespace

namespace ClientText
{
std::string oneLine(const std::string& text, std::size_t maxBytes)
{
    std::string line;
    for (std::size_t at = 0; at < text.size();)
    {
        const std::size_t length = characterLength(text, at);
        std::string piece;
        if (length == 0)
            piece = Replacement;
        else if (isControl(text, at, length))
            piece = " ";
        else
            piece = text.substr(at, length);
        if (line.size() + piece.size() > maxBytes)
            break;
        line += piece;
        at += length == 0 ? 1 : length;
    }
    return line;
}

std::size_t cutAtCharacter(const std::string& text, std::size_t maxBytes)
{
    std::size_t cut = 0;
    while (cut < text.size())
    {
        const std::size_t length = characterLength(text, cut);
        const std::size_t step = length == 0 ? 1 : length;
        if (cut + step > maxBytes)
            break;
        cut += step;
    }
    return cut;
}
} // namespace ClientText
