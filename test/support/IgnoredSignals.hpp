// Reads which signals a process ignores, from /proc.
#pragma once

#include <fstream>
#include <string>
#include <sys/types.h>

namespace testsupport
{
/// True when the process ignores the signal (its "SigIgn" mask has the bit).
inline bool ignoresSignal(pid_t pid, int signo)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("SigIgn:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1) & 1) != 0;
    }
    return false;
}
} // namespace testsupport
