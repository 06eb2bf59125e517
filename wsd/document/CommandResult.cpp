/*
 * Builds the outcome of a command as JSON text behind a fixed prefix, passing each string argument
 * through jsonEscaped so that a quote or line break in it cannot end the JSON string early.
 */
#include "CommandResult.hpp"

#include <cstdio>

namespace CommandResult
{
std::string jsonEscaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escaped;
                }
                else
                    out += c;
        }
    }
    return out;
}

std::string message(const std::string& command, bool success, const std::string& result,
                    const std::string& errorMsg)
{
    return "commandresult: { \"command\": \"" + jsonEscaped(command)
           + "\", \"success\": " + (success ? "true" : "false") + ", \"result\": \""
           + jsonEscaped(result) + "\", \"errorMsg\": \"" + jsonEscaped(errorMsg) + "\"}";
}
} // namespace CommandResult
