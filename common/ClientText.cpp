/*
 * Copies a text character by character into a single line, swapping invalid bytes and
 * line-breaking or control characters for harmless pieces, and stops at the first piece that would
 * exceed the byte limit.
 */
#include "ClientText.hpp"

#include "Utf8.hpp"

namespace
{
const char* const Replacement = "\xEF\xBF\xBD";

/// Whether the valid character of that length at text[at] breaks or controls a line.
bool isControl(const std::string& text, std::size_t at, std::size_t length)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 1)
        return byte(at) < 0x20 || byte(at) == 0x7F;
    // U+0085, for example, is encoded as C2 85.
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
        const std::size_t length = Utf8::characterLength(text, at);
        std::string piece;
        if (length == 0)
            piece = Replacement;
        else if (isControl(text, at, length))
            piece = " ";
        else
            piece = text.substr(at, length);
        // The replacement takes three bytes, so the output's size is what counts: with maxBytes 4,
        // "ab" and one invalid byte give "ab", as 2 + 3 exceeds 4.
        if (line.size() + piece.size() > maxBytes)
            break;
        line += piece;
        at += length == 0 ? 1 : length;
    }
    return line;
}

} // namespace ClientText
