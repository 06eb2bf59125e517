#include "ProgramRelay.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <Poco/Exception.h>

#include "Log.hpp"
#include "SpawnUtil.hpp"
#include "StringVector.hpp"
#include "Utf8.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

/// How often a quiet program is looked at: one that ended while a child of its own keeps the
/// output open is noticed without waiting for the limit.
constexpr std::chrono::milliseconds Tick{ 100 };
/// Between asking a program to end and killing it.
constexpr std::chrono::seconds Grace{ 5 };

/// Where a long line is cut, at most at maxBytes, without splitting a character: a lead byte
/// lies at most three bytes back.
std::size_t cutAt(const std::string& text, std::size_t maxBytes)
{
    for (std::size_t cut = maxBytes; cut > 0 && cut + 3 >= maxBytes; --cut)
        if ((static_cast<unsigned char>(text[cut]) & 0xc0) != 0x80)
            return cut;
    // Invalid bytes: any cut will do.
    return maxBytes;
}

std::string valid(const std::string& piece)
{
    return Utf8::isValid(piece) ? piece : Utf8::repaired(piece);
}

/// Waits for the child until the deadline; true with its status when it ended.
bool waitUntil(int pid, Clock::time_point deadline, int& status)
{
    for (;;)
    {
        const int rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid)
            return true;
        if (rc < 0 && errno != EINTR)
        {
            status = -1;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(Tick, deadline - Clock::now()));
    }
}

/// Asks the program's process group to end, kills it after the grace time, and reaps it.
int stop(int pid)
{
    ::kill(-pid, SIGTERM);
    int status = 0;
    if (waitUntil(pid, Clock::now() + Grace, status))
        return status;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

/// Reads what the pipe holds now; false at its end.
bool drain(int fd, const std::function<bool(const char*, std::size_t)>& onBytes, bool& wanted)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0)
        {
            wanted = wanted && onBytes(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

/// Runs the program, handing its output to onBytes until that returns false.
bool runProgram(const std::vector<std::string>& argv, const std::string& workDir,
                std::chrono::seconds limit, bool withErrors,
                const std::function<bool(const char*, std::size_t)>& onBytes)
{
    Util::SpawnOptions options;
    options.outputErrors = withErrors;
    options.workDir = workDir;
    // A group of its own, so that a stop reaches the program's own children too.
    options.group = Util::ProcessGroup::OwnSession;
    int output = -1;
    options.output = &output;
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    int pid = -1;
    try
    {
        pid = Util::spawnProcess(argv[0], Util::toStringVector(args), options);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Could not start " << argv[0] << ": " << exc.displayText());
        return false;
    }
    ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);

    const Clock::time_point deadline = Clock::now() + limit;
    bool wanted = true;
    bool ended = false;
    int status = -1;
    while (wanted)
    {
        struct pollfd pfd = { output, POLLIN, 0 };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max<Clock::duration>(Clock::duration::zero(), deadline - Clock::now()));
        if (::poll(&pfd, 1, static_cast<int>(std::min(left, Tick).count())) > 0
            && !drain(output, onBytes, wanted))
            break;
        const int rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid || (rc < 0 && errno != EINTR))
        {
            ended = true;
            drain(output, onBytes, wanted);
            break;
        }
        if (Clock::now() >= deadline)
        {
            LOG_ERR(argv[0] << " still runs after " << limit.count() << " s; stopping it.");
            wanted = false;
        }
    }
    ::close(output);

    if (!ended && (!wanted || !waitUntil(pid, deadline, status)))
    {
        stop(pid);
        return false;
    }
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!succeeded)
        LOG_WRN(argv[0] << " failed: "
                        << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : std::string("unknown end")));
    return succeeded;
}
} // namespace

namespace ProgramRelay
{
std::vector<std::string> Pieces::feed(const char* data, std::size_t size)
{
    _pending.append(data, size);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t left = _pending.size() - start;
        const std::size_t newline = _pending.find('\n', start);
        std::size_t length = 0;
        if (newline != std::string::npos && newline - start < _maxBytes)
            length = newline - start + 1;
        else if (left >= _maxBytes)
            length = cutAt(_pending.substr(start, _maxBytes + 1), _maxBytes);
        else
            break;
        pieces.push_back(valid(_pending.substr(start, length)));
        start += length;
    }
    _pending.erase(0, start);
    return pieces;
}

std::string Pieces::finish()
{
    std::string rest = valid(_pending);
    _pending.clear();
    return rest;
}

bool run(const std::vector<std::string>& argv, const std::string& workDir,
         std::chrono::seconds limit, const std::function<void(const std::string&)>& onPiece)
{
    Pieces pieces;
    const bool succeeded = runProgram(argv, workDir, limit, true,
                                      [&](const char* data, std::size_t size)
                                      {
                                          for (const std::string& piece : pieces.feed(data, size))
                                              onPiece(piece);
                                          return true;
                                      });
    const std::string rest = pieces.finish();
    if (!rest.empty())
        onPiece(rest);
    return succeeded;
}

bool capture(const std::vector<std::string>& argv, const std::string& workDir,
             std::chrono::seconds limit, std::string& output, std::size_t maxBytes)
{
    output.clear();
    bool fits = true;
    // Warnings go to the log, not into the listing.
    const bool succeeded = runProgram(argv, workDir, limit, false,
                                      [&](const char* data, std::size_t size)
                                      {
                                          fits = output.size() + size <= maxBytes;
                                          if (fits)
                                              output.append(data, size);
                                          return fits;
                                      });
    return succeeded && fits;
}
} // namespace ProgramRelay
