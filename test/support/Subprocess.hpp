// A process a test starts: a program, or a function run in a forked copy of the test. Its
// standard streams are on pipes; it is killed if still running when the object goes, and a
// sanitizer report in what it wrote fails the test.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "SanitizerReport.hpp"

class Subprocess
{
public:
    using Clock = std::chrono::steady_clock;

    /// Starts argv[0] with the arguments; a non-empty workDir becomes its current directory.
    explicit Subprocess(const std::vector<std::string>& argv,
                          const std::string& workDir = std::string())
    {
        Pipes pipes;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
        if (!workDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        const int rc = ::posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        adopt(pipes);
        if (rc != 0)
        {
            _pid = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    /// Runs body in a forked copy of this process, which exits with what body returns (100 when
    /// it throws) without running this process's exit handlers.
    explicit Subprocess(const std::function<int()>& body)
    {
        Pipes pipes;
        std::fflush(nullptr);
        _pid = ::fork();
        if (_pid == 0)
        {
            ::dup2(pipes.in[0], 0);
            ::dup2(pipes.out[1], 1);
            ::dup2(pipes.err[1], 2);
            pipes.closeAll();
            int code = 100;
            try
            {
                code = body();
            }
            catch (...)
            {
            }
            std::fflush(nullptr);
            ::_exit(code);
        }
        adopt(pipes);
        if (_pid < 0)
            throw std::runtime_error("fork failed");
    }

    ~Subprocess()
    {
        stop();
        // A forked copy reports as this process does, to its standard error: here, a pipe.
        drainToEnd();
        const std::string report = testsupport::sanitizerReport(_err);
        if (!report.empty())
            ADD_FAILURE() << "sanitizer report of process " << _pid << ":\n" << report;
        ::close(_stdin);
        ::close(_stdout);
        ::close(_stderr);
    }

    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    int pid() const { return _pid; }
    const std::string& out() const { return _out; }
    const std::string& err() const { return _err; }

    /// Kills the process, if it still runs, and reaps it.
    void stop()
    {
        if (_pid > 0 && !_exited)
        {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &_status, 0);
            _exited = true;
        }
    }

    void send(const std::string& text) { (void)!::write(_stdin, text.data(), text.size()); }
    void signal(int signo) { ::kill(_pid, signo); }

    /// Reads until standard output holds the text count times, or the time is up.
    bool waitForOutput(const std::string& text, std::size_t count = 1,
                       std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        return waitFor([&]() { return occurrences(_out, text) >= count; }, patience);
    }

    bool waitForError(const std::string& text, std::size_t count = 1,
                      std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        return waitFor([&]() { return occurrences(_err, text) >= count; }, patience);
    }

    /// Waits for the end of the process and collects all it wrote; false when it is still
    /// running after the time.
    bool waitExit(std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        const bool exited = waitFor(
            [&]()
            {
                if (!_exited && ::waitpid(_pid, &_status, WNOHANG) == _pid)
                    _exited = true;
                return _exited;
            },
            patience);
        if (exited)
            drainToEnd();
        return exited;
    }

    /// The raw wait status, valid once waitExit returned true.
    int status() const { return _status; }

    /// The exit code, -1 while running or when the process did not exit normally.
    int exitCode() const { return _exited && WIFEXITED(_status) ? WEXITSTATUS(_status) : -1; }

    static std::size_t occurrences(const std::string& haystack, const std::string& needle)
    {
        std::size_t found = 0;
        for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
             pos = haystack.find(needle, pos + needle.size()))
            ++found;
        return found;
    }

private:
    struct Pipes
    {
        Pipes()
        {
            if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
            {
                closeAll();
                throw std::runtime_error("pipe failed");
            }
        }

        void closeAll()
        {
            for (int* pair : { in, out, err })
                for (int i = 0; i < 2; ++i)
                    if (pair[i] >= 0)
                        ::close(pair[i]);
        }

        int in[2] = { -1, -1 };
        int out[2] = { -1, -1 };
        int err[2] = { -1, -1 };
    };

    /// Keeps the parent's ends and closes the child's.
    void adopt(const Pipes& pipes)
    {
        ::close(pipes.in[0]);
        ::close(pipes.out[1]);
        ::close(pipes.err[1]);
        _stdin = pipes.in[1];
        _stdout = pipes.out[0];
        _stderr = pipes.err[0];
    }

    template <typename Pred> bool waitFor(Pred done, std::chrono::milliseconds patience)
    {
        const Clock::time_point deadline = Clock::now() + patience;
        while (!done())
        {
            if (Clock::now() > deadline)
                return false;
            drain(10);
        }
        return true;
    }

    /// Collects what the output pipes hold, waiting at most timeoutMs for it; false when
    /// nothing more came.
    bool drain(int timeoutMs)
    {
        struct pollfd fds[2] = { { _stdout, POLLIN, 0 }, { _stderr, POLLIN, 0 } };
        if (::poll(fds, 2, timeoutMs) <= 0)
            return false;
        bool got = false;
        char buffer[4096];
        std::string* const sinks[2] = { &_out, &_err };
        for (int i = 0; i < 2; ++i)
        {
            if (!fds[i].revents)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0)
            {
                sinks[i]->append(buffer, n);
                got = true;
            }
        }
        return got;
    }

    /// After the exit everything is already in the pipes, unless a process the child started
    /// still holds them: read what is there, without waiting.
    void drainToEnd()
    {
        while (drain(0))
        {
        }
    }

    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    int _stderr = -1;
    int _status = 0;
    bool _exited = false;
    std::string _out;
    std::string _err;
};

/// How a process run to its end finished.
struct ChildResult
{
    pid_t pid = -1;
    int exitCode = -1; ///< -1 when the process did not exit normally.
    std::string out;
    std::string err;
};

namespace childprocess_detail
{
/// A process still running after a minute is killed, so that none outlives the test.
inline ChildResult finish(Subprocess& child)
{
    child.waitExit(std::chrono::minutes(1));
    return ChildResult{ child.pid(), child.exitCode(), child.out(), child.err() };
}
} // namespace childprocess_detail

/// Runs body in a forked child to its end (see Subprocess).
inline ChildResult runInChild(const std::function<int()>& body)
{
    Subprocess child(body);
    return childprocess_detail::finish(child);
}

/// Runs program with args in workDir to its end.
inline ChildResult runProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir)
{
    std::vector<std::string> argv{ program };
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess child(argv, workDir);
    return childprocess_detail::finish(child);
}
