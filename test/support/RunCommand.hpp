// A bounded run of a shell command, with what it printed.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

struct CommandResult
{
    int status = -1;
    std::string output;
};

/// Runs a shell command (stdin from the file, else /dev/null; stderr joined) for at most
/// 20 seconds.
inline CommandResult runCommand(const std::string& command, const std::string& input = "/dev/null")
{
    CommandResult result;
    const std::string bounded = "timeout -k 2 20 " + command + " <" + input + " 2>&1";
    FILE* pipe = ::popen(bounded.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buf;
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        result.output.append(buf.data(), got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
