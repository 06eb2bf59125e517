// The values of one Sheetrix request: the page made of the posted markup, the name of its file,
// the format it may be converted to, and how the request is recorded.
#pragma once

#include <chrono>
#include <string>

namespace SheetrixForm
{
/// The fixed page with the title and then the content put in, neither escaped.
std::string page(const std::string& title, const std::string& content);

/// The title as a file name without extension: '/', '\', control characters and those a
/// document URI would take as its own ('%', '?', '#') become '_', cut at a character boundary
/// to 120 bytes; "noname" when nothing is left.
std::string fileName(const std::string& title);

/// Letters, digits, '-' and '_', 1 to 10 of them: what goes into the kit's save request and
/// the output's extension.
bool isSafeFormat(const std::string& format);

/// The peer address as the log records it: "::ffff:" dropped, "::1" as "localhost".
std::string sourceIp(const std::string& peerAddress);

/// The time since start in whole milliseconds, as "153 ms.".
std::string cost(std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point now);
} // namespace SheetrixForm
