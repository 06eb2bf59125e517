// Checks log lines against the system's line format.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace daemon_test
{
/// Lines of text that begin like a log line (name, "-", digits, "-", digits, blank) but do
/// not have the whole format.
inline std::vector<std::string> malformedLogLines(const std::string& text)
{
    static const std::regex start("^[a-z_]+-[0-9]+-[0-9]+ .*");
    static const std::regex full("^[a-z_]+-[0-9]{5,}-[0-9]{5,} [0-9]{4}-[0-9]{2}-[0-9]{2} "
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} \\[ [^\\]]+ \\] "
                                 "(TRC|DBG|INF|WRN|ERR|FTL|SIG)  .*");
    // A log entry may span lines (a state report); its last line ends with the source.
    // Lines of signal handlers ("SIG") carry no source.
    static const std::regex source(".*\\| [A-Za-z0-9_./-]+:[0-9]+$");
    static const std::regex signalLine("^[^ ]+ [^ ]+ [^ ]+ \\[ [^\\]]+ \\] SIG  .*");

    std::vector<std::string> bad;
    std::istringstream in(text);
    std::string line;
    std::string entry;
    const auto finish = [&]
    {
        if (!entry.empty() && !std::regex_match(entry, source)
            && !std::regex_match(entry, signalLine))
            bad.push_back(entry);
        entry.clear();
    };
    while (std::getline(in, line))
    {
        if (std::regex_match(line, start))
        {
            finish();
            if (!std::regex_match(line, full))
                bad.push_back(line);
            entry = line;
        }
        else if (!entry.empty() && std::regex_match(line, source))
        {
            entry = line;
            finish();
        }
    }
    finish();
    return bad;
}
} // namespace daemon_test
