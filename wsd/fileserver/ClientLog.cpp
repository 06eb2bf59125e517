/*
 * Turns a posted body into one bounded log line and holds the process-wide limit on how many such
 * lines are written.
 */
#include "ClientLog.hpp"

#include <algorithm>
#include <cstdio>

#include "Anonymizer.hpp"

namespace ClientLog
{
std::string loggable(const std::string& body)
{
    const bool cut = body.size() > MaxBytes;
    std::string line;
    line.reserve(std::min(body.size(), MaxBytes));
    for (std::size_t i = 0; i < body.size() && i < MaxBytes; ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(body[i]);
        // The backslash is escaped as well, so a posted "\x0a" reads "\x5cx0a" and cannot pass for
        // a real newline, which reads "\x0a".
        if (byte < 0x20 || byte == 0x7f || byte == '\\')
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            line += escaped;
        }
        else
            line += body[i];
    }
    // Runs before the cut note is added, so it sees posted text only.
    line = Util::hideSecretQueryValues(line);
    if (cut)
        line += " [cut, " + std::to_string(body.size()) + " bytes posted]";
    return line;
}

RateLimit& limit()
{
    static RateLimit rateLimit(20, std::chrono::seconds(60));
    return rateLimit;
}
} // namespace ClientLog
