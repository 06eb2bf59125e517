/*
 * Builds the page, file name and log texts of a request from plain values, with no state shared
 * between calls.
 */
#include "SheetrixForm.hpp"

#include <Poco/String.h>

namespace
{
constexpr std::size_t MaxFileNameBytes = 120;

bool isContinuationByte(char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80 and matches, while the
    // lead byte 0xC3 masks to 0xC0 and does not.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

namespace SheetrixForm
{
std::string page(const std::string& title, const std::string& content)
{
    std::string text = "<!doctype html> <html> <head> <meta charset=\"utf-8\"> "
                       "<title>%TITLE%</title> </head> <body> %CONTENT% </body> </html>";
    Poco::replaceInPlace(text, std::string("%TITLE%"), title);
    Poco::replaceInPlace(text, std::string("%CONTENT%"), content);
    return text;
}

std::string fileName(const std::string& title)
{
    std::string name;
    for (char c : title)
    {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters, turning every non-ASCII letter into underscores.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool replaced = c == '/' || c == '\\' || c == '%' || c == '?' || c == '#'
                              || u < 0x20 || u == 0x7F;
        name += replaced ? '_' : c;
    }
    if (name.size() > MaxFileNameBytes)
    {
        std::size_t cut = MaxFileNameBytes;
        // name[cut] is the first byte to be dropped. If a two-byte character sits at 119 and 120,
        // cut moves back to 119 and the character goes as a whole.
        while (cut > 0 && isContinuationByte(name[cut]))
            --cut;
        name.resize(cut);
    }
    return name.empty() ? "noname" : name;
}

std::string sourceIp(const std::string& peerAddress)
{
    static const std::string Mapped = "::ffff:";
    if (peerAddress == "::1")
        return "localhost";
    if (peerAddress.compare(0, Mapped.size(), Mapped) == 0)
        return peerAddress.substr(Mapped.size());
    return peerAddress;
}

std::string cost(std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point now)
{
    // The cast truncates, so 1.9 milliseconds are recorded as "1 ms."
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    return std::to_string(millis.count()) + " ms.";
}
} // namespace SheetrixForm
