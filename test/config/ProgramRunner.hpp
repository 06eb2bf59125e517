// Runs a built program to its end and collects its exit code and output.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ProgramResult
{
    // Stays -1 when fork failed or the program ended by a signal, including the kill at the time
    // limit. A 127 can also come from the child's own setup or a failed execv.
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs program with args in workDir; a program still running after a minute is killed, so
/// that no process outlives the test.
inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workDir)
{
    const std::string outPath = workDir + "/stdout.txt";
    const std::string errPath = workDir + "/stderr.txt";

    // The child leaves through execv or _exit alone, so the test's exit handlers and buffered
    // output do not run a second time in it.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Opened before chdir, so a relative workDir still resolves from the caller's directory.
        // Files, unlike pipes, cannot fill up and block the program while the parent just polls.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0)
            ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    ProgramResult result;
    if (pid < 0)
        return result;

    int status = 0;
    for (int waited = 0;; ++waited)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // 6000 pauses of 10 ms make the minute. The waitpid after the kill blocks until the child
        // is reaped, so no zombie stays and status is set.
        if (waited == 6000)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(10 * 1000);
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    const auto slurp = [](const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}
