// The values of one Sheetrix request: the page made of the posted markup, the name of its file,
// the longest format it may name, and how the request is recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace SheetrixForm
{
/// The fixed page with the title and then the content put in, neither escaped.
std::string page(const std::string& title, const std::string& content);

/// The title as a file name without extension: '/', '\', control characters and those a
/// document URI would take as its own ('%', '?', '#') become '_', cut at a character boundary
/// to 120 bytes; "noname" when nothing is left.
std::string fileName(const std::string& title);

/// The longest format a request may name.
constexpr std::size_t MaxFormatLength = 10;

/// The peer address as the log records it: "::ffff:" dropped, "::1" as "localhost".
std::string sourceIp(const std::string& peerAddress);

/// The time since start in whole milliseconds, as "153 ms.".
std::string cost(std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point now);
} // namespace SheetrixForm
