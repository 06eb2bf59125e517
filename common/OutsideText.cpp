#include "OutsideText.hpp"

#include <cstdio>

#include "Anonymizer.hpp"
#include "Utf8.hpp"

namespace
{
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
        const std::size_t length = Utf8::characterLength(text, pos);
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
