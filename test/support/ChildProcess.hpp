// A helper program run by a test, with its standard streams on pipes; killed if still running
// when the test ends.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts a program with its three standard streams on pipes and collects what it prints, so a test
// can wait for text or for the end. Output is read only inside the wait methods: they loop over
// drain(), which appends to _out and _err, and out() and err() show what has been gathered so far.
// The collected text is never cleared, so counts run from the start of the process. The destructor
// kills and reaps a child that no wait has seen end.
class ChildProcess
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ChildProcess(const std::vector<std::string>& argv)
    {
        int in[2], out[2], err[2];
        // Close-on-exec keeps the pipe ends themselves out of the child. The copies made by
        // adddup2 lose that flag, so the child has them only as 0, 1 and 2, and closing _stdin
        // here can give it end of file.
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe failed");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        // args[0] is used as a path, without a search through PATH, and the child gets this
        // process's environment.
        const int rc = ::posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        _stdin = in[1];
        _stdout = out[0];
        _stderr = err[0];
        if (rc != 0)
        {
            _pid = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ~ChildProcess()
    {
        // Once waitpid has reaped the child its number may belong to another process, so _exited
        // guards the kill.
        if (_pid > 0 && !_exited)
        {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &_status, 0);
        }
        ::close(_stdin);
        ::close(_stdout);
        ::close(_stderr);
    }

    int pid() const { return _pid; }
    const std::string& out() const { return _out; }
    const std::string& err() const { return _err; }

    void send(const std::string& text) { (void)!::write(_stdin, text.data(), text.size()); }
    void signal(int signo) { ::kill(_pid, signo); }

    /// Reads until standard output holds the text count times, or the time is up.
    bool waitForOutput(const std::string& text, std::size_t count = 1,
                       std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        // To wait for a second "ready" pass a count of 2, as the first one stays in _out.
        return waitFor([&]() { return occurrences(_out, text) >= count; }, patience);
    }

    bool waitForError(const std::string& text, std::size_t count = 1,
                      std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        return waitFor([&]() { return occurrences(_err, text) >= count; }, patience);
    }

    /// Waits for the end of the process; false when it is still running after the time.
    bool waitExit(std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        const Clock::time_point deadline = Clock::now() + patience;
        while (!_exited)
        {
            if (::waitpid(_pid, &_status, WNOHANG) == _pid)
            {
                _exited = true;
                break;
            }
            if (Clock::now() > deadline)
                return false;
            // Reading goes on while waiting: a child blocked on a full pipe would never exit.
            drain(10);
        }
        drain(0);
        return true;
    }

    // The raw value from waitpid, to be taken apart with WIFEXITED, WEXITSTATUS and the like.
    int status() const { return _status; }

    // Counts without overlap: "aa" is found twice in "aaaa". The needle must not be empty, because
    // the search advances by its length.
    static std::size_t occurrences(const std::string& haystack, const std::string& needle)
    {
        std::size_t found = 0;
        for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
             pos = haystack.find(needle, pos + needle.size()))
            ++found;
        return found;
    }

private:
    template <typename Pred> bool waitFor(Pred done, std::chrono::milliseconds patience)
    {
        const Clock::time_point deadline = Clock::now() + patience;
        // The condition is tested before the clock, so text already collected succeeds even with
        // no patience left.
        while (!done())
        {
            if (Clock::now() > deadline)
                return false;
            drain(10);
        }
        return true;
    }

    /// Collects what both output pipes hold, waiting at most timeoutMs for it.
    void drain(int timeoutMs)
    {
        struct pollfd fds[2] = { { _stdout, POLLIN, 0 }, { _stderr, POLLIN, 0 } };
        if (::poll(fds, 2, timeoutMs) <= 0)
            return;
        char buffer[4096];
        // Any event counts, not just POLLIN: a hang-up is reported here too, and the read then
        // returns 0 and appends nothing.
        if (fds[0].revents)
        {
            const ssize_t n = ::read(_stdout, buffer, sizeof(buffer));
            if (n > 0)
                _out.append(buffer, n);
        }
        if (fds[1].revents)
        {
            const ssize_t n = ::read(_stderr, buffer, sizeof(buffer));
            if (n > 0)
                _err.append(buffer, n);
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
