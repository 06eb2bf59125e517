// Sanitizer reports in what a process wrote.
#pragma once

#include <algorithm>
#include <string>

namespace testsupport
{
/// The text from the line of the first sanitizer report on; empty when there is none (notes of
/// a runtime, such as a leak check cut short by the process being killed, are no report).
inline std::string sanitizerReport(const std::string& output)
{
    static const char* const openings[] = { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                            "WARNING: ThreadSanitizer", "FATAL: ThreadSanitizer",
                                            ": runtime error: " };
    std::size_t first = std::string::npos;
    for (const char* opening : openings)
        first = std::min(first, output.find(opening));
    if (first == std::string::npos)
        return std::string();
    const std::size_t line = output.rfind('\n', first);
    return output.substr(line == std::string::npos ? 0 : line + 1);
}
} // namespace testsupport
