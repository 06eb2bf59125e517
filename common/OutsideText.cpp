#include "OutsideText.hpp"

#include <cstdio>

#include "Anonymizer.hpp"

namespace
{
bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

/// The length of the valid UTF-8 character at pos, or 0 when the bytes there are none.
std::size_t characterLength(std::string_view text, std::size_t pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned long code = 0;
    unsigned long lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
    {
        length = 2;
        code = lead & 0x1f;
        lowest = 0x80;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        code = lead & 0x0f;
        lowest = 0x800;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    }
    else
        return 0;

    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(text[pos + i]);
        if (!isContinuation(byte))
            return 0;
        code = (code << 6) | (byte & 0x3f);
    }
    // Overlong forms, surrogates and code points beyond Unicode are no characters.
    if (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return length;
}

bool isControl(std::string_view text, std::size_t pos, std::size_t length)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (length == 1)
        return lead < 0x20 || lead == 0x7f || lead == '\\';
    // U+0080 to U+009F.
    return length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[pos + 1]) < 0xa0;
}

void appendEscaped(std::string& out, std::string_view text, std::size_t pos, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02x",
                      static_cast<unsigned char>(text[pos + i]));
        out += escaped;
    }
}
/// The cut of cutOutsideText without its mark; cut tells whether bytes were left out.
std::string cutText(std::string_view text, std::size_t maxBytes, bool& cut)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        const std::size_t length = characterLength(text, pos);
        const std::size_t taken = length == 0 ? 1 : length;
        if (pos + taken > maxBytes)
            break;
        if (length == 0 || isControl(text, pos, length))
            appendEscaped(out, text, pos, taken);
        else
            out.append(text, pos, length);
        pos += taken;
    }
    cut = pos < text.size();
    return out;
}
} // namespace

namespace Util
{
std::string cutOutsideText(std::string_view text, std::size_t maxBytes)
{
    bool cut = false;
    std::string out = cutText(text, maxBytes, cut);
    return cut ? out + "..." : out;
}

std::string outsideTextForLog(std::string_view text, std::size_t maxBytes)
{
    // Secrets are found before escaping, which would join a name to the bytes before it.
    // The scan reaches beyond the cut so that a value the cut leaves partly shown is hidden
    // whole; what lies beyond the scan is never shown.
    const std::size_t scanned = maxBytes * 4;
    const std::string masked = Util::hideSecretQueryValues(std::string(text.substr(0, scanned)));
    bool cut = false;
    std::string out = cutText(masked, maxBytes, cut);
    return cut || text.size() > scanned ? out + "..." : out;
}
} // namespace Util
