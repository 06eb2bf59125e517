// Text from outside (a client's command, a storage host's answer) as a log line or an echo may
// carry it: bounded, one line, valid UTF-8, so that nobody outside can fill the log or forge a
// line in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Util
{
/// Bytes of outside text that a log line or an echo carries.
constexpr std::size_t MaxOutsideTextBytes = 256;

/// At most the first maxBytes bytes of the text, never cutting a UTF-8 character, as one
/// line of valid UTF-8: control characters (C0, DEL, C1), '\' and every byte that is not
/// part of a valid UTF-8 character written as "\xHH"; "..." follows when the text was cut.
std::string cutOutsideText(std::string_view text, std::size_t maxBytes = MaxOutsideTextBytes);

/// The text as a log line shows it: its secrets hidden by the one scanner, then cut as
/// cutOutsideText does.
std::string outsideTextForLog(std::string_view text, std::size_t maxBytes = MaxOutsideTextBytes);
} // namespace Util
