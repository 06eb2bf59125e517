/*
 * Builds the header value by dropping, not escaping, the characters that could end the quoted name
 * or the line: a"b.odt becomes ab.odt.
 */
#include "ContentDisposition.hpp"

namespace ContentDisposition
{
std::string quotable(const std::string& name)
{
    std::string safe;
    for (const char c : name)
    {
        // As a signed char, a UTF-8 byte would be negative and fail the 0x20 test.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f && c != '"' && c != '\\')
            safe += c;
    }
    return safe;
}

std::string attachment(const std::string& name)
{
    const std::string safe = quotable(name);
    return safe.empty() ? std::string("attachment") : "attachment; filename=\"" + safe + '"';
}
} // namespace ContentDisposition
