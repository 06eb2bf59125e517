// The "commandresult: " message a client reads the outcome of a command from.
#pragma once

#include <string>

namespace CommandResult
{
/// The text as the inside of a JSON string: backslash, quote and control characters escaped.
std::string jsonEscaped(const std::string& text);

/// "commandresult: { "command": ..., "success": ..., "result": ..., "errorMsg": ...}" with the
/// texts escaped.
std::string message(const std::string& command, bool success, const std::string& result,
                    const std::string& errorMsg);
} // namespace CommandResult
