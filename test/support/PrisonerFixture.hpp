// Runs the prisoner poll on an abstract listening socket of its own, with the development
// forkit beside the test programs; every process a test starts is gone when it ends.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/LogCapture.hpp"
#include "../support/WaitFor.hpp"

#include "ChildProcess.hpp"
#include "ForKitProcess.hpp"
#include "PrisonerPoll.hpp"
#include "ProcUtil.hpp"
#include "RandomUtil.hpp"
#include "Socket.hpp"
#include "SocketDisposition.hpp"
#include "SpareKitPool.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"
#include "ZORVWSDServer.hpp"

extern char** environ;

namespace prisonertest
{
using namespace std::chrono_literals;

using testsupport::waitFor;

inline std::size_t spareCount()
{
    std::lock_guard<std::mutex> lock(NewChildrenMutex);
    return NewChildren.size();
}

/// A helper program with its standard output on a pipe; killed and reaped at the end.
class Helper
{
public:
    explicit Helper(const std::vector<std::string>& argv)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        _out = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }

    ~Helper()
    {
        if (!_reaped)
        {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &_status, 0);
        }
        ::close(_out);
    }

    pid_t pid() const { return _pid; }

    /// The next output line, empty after the limit or at end of output.
    std::string readLine(std::chrono::milliseconds limit = 10000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            const std::size_t eol = _buffer.find('\n');
            if (eol != std::string::npos)
            {
                std::string line = _buffer.substr(0, eol);
                _buffer.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return std::string();
            struct pollfd pfd = { _out, POLLIN, 0 };
            if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[1024];
            const ssize_t n = ::read(_out, buf, sizeof(buf));
            if (n <= 0)
                return std::string();
            _buffer.append(buf, n);
        }
    }

    /// The wait status once it ended within the limit; -1 otherwise.
    int wait(std::chrono::milliseconds limit = 10000ms)
    {
        waitFor([this] { return _reaped = ::waitpid(_pid, &_status, WNOHANG) == _pid; }, limit);
        return _reaped ? _status : -1;
    }

private:
    pid_t _pid = -1;
    int _out = -1;
    int _status = 0;
    bool _reaped = false;
    std::string _buffer;
};

/// Our direct children, as the process table says.
inline std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    const pid_t self = ::getpid();
    while (struct dirent* entry = ::readdir(dir))
    {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t paren = line.rfind(')');
        if (paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

class PrisonerFixture : public ::testing::Test
{
protected:
    /// Whether the poll's housekeeping launches and watches the forkit.
    virtual bool housekeeping() const { return true; }
    /// Switches of the development forkit, set before it is launched.
    virtual std::vector<std::pair<std::string, std::string>> environment() const { return {}; }

    void SetUp() override
    {
        _log.reset(new LogCapture());
        for (const auto& entry : environment())
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);

        // Kits left behind by a forkit that was killed become ours to reap.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);

        char dir[] = "/tmp/sorvane-prisoner-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        _childRoot = dir;

        Util::setApplicationPath(TEST_BIN_DIR "/");
        ZORVWSD::ChildRoot = _childRoot + '/';
        ZORVWSD::NumPreSpawnedChildren = 1;
        ZORVWSD::setCVKitVersion(std::string());
        ZORVWSD::ForKitProcId = -1;
        ZORVWSD::ForKitProc.reset();
        OutstandingForks = 0;
        ChildSpawnTimeoutMs = 20000;
        LastForkRequestTime = std::chrono::steady_clock::now();

        _listener = ZORVWSDServer::findPrisonerServerPort();
        ASSERT_FALSE(MasterLocation.empty());

        PrisonerPoll& poll = PrisonerPoll::instance();
        poll.setHousekeeping(housekeeping());
        ASSERT_TRUE(poll.startThread());
        poll.insertNewSocket(_listener);
    }

    void TearDown() override
    {
        PrisonerPoll& poll = PrisonerPoll::instance();
        poll.joinThread();
        SocketPoll::InhibitThreadChecks = true;
        poll.setForKitProcess(std::weak_ptr<ForKitProcess>());
        SocketPoll::InhibitThreadChecks = false;
        poll.setHousekeeping(true);
        _listener.reset();

        Socket::InhibitThreadChecks = true;
        {
            std::lock_guard<std::mutex> lock(NewChildrenMutex);
            NewChildren.clear();
        }
        ZORVWSD::ForKitProc.reset();
        const int forKit = ZORVWSD::ForKitProcId.exchange(-1);
        if (forKit > 0)
            ::kill(forKit, SIGKILL);
        reapEverything();
        Socket::InhibitThreadChecks = false;

        for (const auto& entry : environment())
            ::unsetenv(entry.first.c_str());

        std::error_code ec;
        std::filesystem::remove_all(_childRoot, ec);
        _log.reset();
    }

    /// Everything logged since the test began.
    LogCapture& log() { return *_log; }
    /// The same, emptied first.
    LogCapture& freshLog()
    {
        _log->clear();
        return *_log;
    }

    /// Kills and reaps every child still there, within a few seconds.
    static void reapEverything()
    {
        waitFor(
            []
            {
                while (::waitpid(-1, nullptr, WNOHANG) > 0)
                {
                }
                const std::vector<pid_t> left = childrenOfThisProcess();
                for (pid_t pid : left)
                    ::kill(pid, SIGKILL);
                return left.empty();
            },
            5000ms);
    }

    /// Launches the forkit through the housekeeping and waits for its first kit.
    void waitForFirstKit()
    {
        ZORVWSD::doHousekeeping();
        ASSERT_TRUE(waitFor([] { return spareCount() >= 1; })) << "no kit arrived";
    }

    std::unique_ptr<LogCapture> _log;
    std::string _childRoot;
    std::shared_ptr<LocalServerSocket> _listener;
};
} // namespace prisonertest
