// The server's side of prisoner connections, made by hand, for tests of the development forkit
// and kit; and the forkit started the way the server starts it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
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

#include "../support/SanitizerReport.hpp"
#include "../support/WaitFor.hpp"
#include "AbstractAddress.hpp"
#include "RandomUtil.hpp"
#include "WebSocketFrame.hpp"

// The C library's environment array, which ends with a null pointer. ForKit copies it for the
// process it starts.
extern char** environ;

namespace kittest
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time left for a poll call. It stops at 0 because poll takes a negative timeout as "wait
// forever", which a deadline already past would otherwise turn into.
inline int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

/// One accepted connection and what came with its request.
struct Connection
{
    int fd = -1;
    // The peer's process id as the kernel reports it; stays -1 if it could not be read.
    pid_t pid = -1;
    /// Descriptors passed with the request's bytes, in the read that carried the first byte.
    std::vector<int> passedFds;
    /// Descriptors that came with any later read of the request.
    int laterFds = 0;
    // The request up to and including the blank line that ends it.
    std::string head;
    // Bytes received but not yet used: at first what followed the request head, later what
    // readText has read beyond the frame it returned.
    std::vector<char> rest;

    // Owns its descriptors, the passed ones included; a test that wants to keep one has to
    // duplicate it.
    ~Connection()
    {
        for (int passed : passedFds)
            ::close(passed);
        if (fd >= 0)
            ::close(fd);
    }

    std::string path() const
    {
        // Takes what lies between the first two spaces of the request line: "GET /a?b HTTP/1.1"
        // gives "/a?b", query included.
        const std::size_t start = head.find(' ') + 1;
        return head.substr(start, head.find(' ', start) - start);
    }

    bool sendRaw(const std::string& bytes) const
    {
        // MSG_NOSIGNAL turns a peer that has gone into a false result, where a SIGPIPE could end
        // the test program. A partial send counts as false too.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    static std::string textFrame(const std::string& text)
    {
        std::vector<char> frame;
        WebSocketFrame::encode(frame, static_cast<unsigned char>(WSOpCode::Text), text.data(),
                               text.size());
        return std::string(frame.begin(), frame.end());
    }

    static std::string closeFrame(unsigned short status)
    {
        // The status goes in network byte order, high byte first: 1000 is 0x03E8 and becomes 03
        // E8.
        const char payload[2] = { static_cast<char>(status >> 8), static_cast<char>(status & 0xff) };
        std::vector<char> frame;
        WebSocketFrame::encode(frame, static_cast<unsigned char>(WSOpCode::Close), payload,
                               sizeof(payload));
        return std::string(frame.begin(), frame.end());
    }

    static std::string upgradeAnswer()
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: x\r\n\r\n";
    }

    /// The next text message from the peer (frames from a client are masked); empty at
    /// timeout or end of stream, with eof set for the latter.
    std::string readText(std::chrono::milliseconds limit, bool* eof = nullptr)
    {
        // One deadline for the whole call, so frames that are skipped do not extend the wait.
        const auto deadline = Clock::now() + limit;
        for (;;)
        {
            WebSocketFrame::Header header;
            // Buffered bytes are tried before the socket, so a message already in rest is returned
            // even when the limit is 0.
            if (WebSocketFrame::decode(rest.data(), rest.size(), 1 << 20, header) ==
                WebSocketFrame::Status::Complete)
            {
                std::vector<char> payload;
                WebSocketFrame::appendPayload(header, rest.data(), payload);
                // Removes just this frame, since one read may bring several and the next call
                // needs the others.
                rest.erase(rest.begin(), rest.begin() + header.headerSize + header.payloadLength);
                if (header.opcode == static_cast<unsigned char>(WSOpCode::Text))
                    return std::string(payload.begin(), payload.end());
                // Frames other than text are dropped, and the loop looks at once for another one
                // in the buffer.
                continue;
            }
            struct pollfd pfd = { fd, POLLIN, 0 };
            if (::poll(&pfd, 1, msLeft(deadline)) <= 0)
                return std::string();
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            // A read error counts as the end of the stream, just like an orderly close.
            if (n <= 0)
            {
                if (eof)
                    *eof = true;
                return std::string();
            }
            rest.insert(rest.end(), buf, buf + n);
        }
    }

    /// True when the peer closes the connection within the limit (frames are skipped).
    bool waitEof(std::chrono::milliseconds limit)
    {
        bool eof = false;
        const auto deadline = Clock::now() + limit;
        // readText may come back early with a message, so it is called again with the time that
        // remains until the stream ends or the deadline passes. Text received meanwhile is lost to
        // the test.
        while (!eof && Clock::now() < deadline)
            readText(std::chrono::milliseconds(msLeft(deadline)), &eof);
        return eof;
    }
};

class KitServer
{
public:
    KitServer()
    {
        // Close-on-exec keeps the listening socket out of the forkit that a test spawns.
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        // The random part lets several test runs listen at the same time without meeting on one
        // name.
        _name = "sorvane-kittest-" + Util::rng::getFilename(8);
        // A failure is told by an empty name(), so a test can check that before it starts a
        // forkit. bind gets the size of the whole struct, and for an abstract name Linux counts
        // each of those bytes, so the peer has to connect with the same length.
        if (!AbstractAddress::make(_name, addr) ||
            ::bind(_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(_fd, 16) != 0)
            _name.clear();
    }

    ~KitServer() { ::close(_fd); }

    const std::string& name() const { return _name; }

    /// The next connection with its complete request head, or null after the limit.
    std::unique_ptr<Connection> accept(std::chrono::milliseconds limit = 10000ms)
    {
        // Covers the wait for the connection and the reading of its head together.
        const auto deadline = Clock::now() + limit;
        struct pollfd pfd = { _fd, POLLIN, 0 };
        if (::poll(&pfd, 1, msLeft(deadline)) <= 0)
            return nullptr;
        // From here on each early return destroys conn, which closes the socket and the
        // descriptors received so far.
        auto conn = std::make_unique<Connection>();
        conn->fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn->fd < 0)
            return nullptr;
        struct ucred creds;
        socklen_t len = sizeof(creds);
        // The kernel fills this in from the process that connected, so a test can match a
        // connection to a kit without relying on what the request says.
        if (::getsockopt(conn->fd, SOL_SOCKET, SO_PEERCRED, &creds, &len) == 0)
            conn->pid = creds.pid;

        std::string data;
        bool first = true;
        while (data.find("\r\n\r\n") == std::string::npos)
        {
            struct pollfd cfd = { conn->fd, POLLIN, 0 };
            if (::poll(&cfd, 1, msLeft(deadline)) <= 0)
                return nullptr;
            char buf[4096];
            struct iovec iov = { buf, sizeof(buf) };
            // Room for four descriptors in one read, aligned for the header that CMSG_FIRSTHDR
            // reads from it.
            alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
            struct msghdr msg;
            std::memset(&msg, 0, sizeof(msg));
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            // recvmsg overwrites this with the length it used, so the header is built anew for
            // each read.
            msg.msg_controllen = sizeof(control);
            // The flag marks received descriptors close-on-exec as they arrive, so that a process
            // spawned later does not inherit them.
            const ssize_t n = ::recvmsg(conn->fd, &msg, MSG_CMSG_CLOEXEC);
            if (n <= 0)
                return nullptr;
            for (struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg))
            {
                if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS)
                    continue;
                // cmsg_len counts the header as well. With a header of 16 bytes, two descriptors
                // make 24, and (24 - 16) / 4 = 2.
                const std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i)
                {
                    int passed;
                    std::memcpy(&passed, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                    // Descriptors must come with the first byte of the request. Later ones are
                    // counted, so a test can see them, and closed.
                    if (first)
                        conn->passedFds.push_back(passed);
                    else
                    {
                        ++conn->laterFds;
                        ::close(passed);
                    }
                }
            }
            first = false;
            data.append(buf, n);
        }
        const std::size_t end = data.find("\r\n\r\n") + 4;
        conn->head = data.substr(0, end);
        // A client may send frames right behind its request; they are handed to readText this way
        // instead of being lost.
        conn->rest.assign(data.begin() + end, data.end());
        return conn;
    }

private:
    int _fd = -1;
    std::string _name;
};

/// The forkit, started with the server's command line; it and every kit are gone at the end.
/// Their standard error goes to a file, copied to the test's at the end; a sanitizer report in
/// it fails the test.
class ForKit
{
public:
    // args follow the program's name, and extraEnv holds NAME=value strings put after the test's
    // own environment. As a subreaper, this process becomes the parent of kits whose forkit has
    // ended, which is how the destructor finds them.
    ForKit(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::vector<std::string> argv = { TEST_BIN_DIR "/sorvaneforkit" };
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        // These pointers lead into the strings of argv, so argv must be complete by now: growing
        // it could move them.
        for (std::string& arg : argv)
            cargs.push_back(&arg[0]);
        cargs.push_back(nullptr);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> cenv;
        for (std::string& entry : env)
            cenv.push_back(&entry[0]);
        cenv.push_back(nullptr);

        // SIGPIPE at its default, whatever this test program ignores: the forkit sets its own.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // The set has an effect only together with the POSIX_SPAWN_SETSIGDEF flag set next.
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        char errPath[] = "/tmp/sorvane-forkit-stderr-XXXXXX";
        // The child gets this file as its standard error alone: dup2 leaves close-on-exec off the
        // copy, while the original closes at exec. If no file can be made, the child writes to the
        // test's own standard error and there is nothing to collect.
        const int err = ::mkostemp(errPath, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (err >= 0)
        {
            _errPath = errPath;
            posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        }
        if (::posix_spawn(&_pid, cargs[0], &actions, &attr, cargs.data(), cenv.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (err >= 0)
            ::close(err);
    }

    ~ForKit()
    {
        // After wait() has reaped the forkit its number may belong to another process, so it must
        // not be signalled again.
        if (_pid > 0 && !_reaped)
            ::kill(_pid, SIGKILL);
        // Kits outlive a killed forkit as our children: end and reap them all.
        const auto deadline = Clock::now() + 5s;
        // Runs in rounds because each death can hand over more children: killing the forkit makes
        // its kits ours, and they are found in the next round. After five seconds it gives up
        // rather than hang the test.
        for (;;)
        {
            // Reaps any child of this process, and the loop below kills any that is left, so no
            // other child a test still needs may be alive here.
            while (::waitpid(-1, nullptr, WNOHANG) > 0)
            {
            }
            const std::vector<pid_t> left = children();
            if (left.empty() || Clock::now() >= deadline)
                break;
            for (pid_t pid : left)
                ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(10ms);
        }
        // Comes last, when the processes that write to the error file have been ended.
        reportErrors();
    }

    pid_t pid() const { return _pid; }

    /// Its wait status when it ended within the limit, -1 otherwise.
    int wait(std::chrono::milliseconds limit = 10000ms)
    {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline)
        {
            if (::waitpid(_pid, &status, WNOHANG) == _pid)
            {
                _reaped = true;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    static pid_t parentOf(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The second field is the program's name in parentheses and may itself hold spaces or a
        // ")". Reading starts behind the last one: "42 (a) b) S 7" gives state S and parent 7.
        const std::size_t paren = line.rfind(')');
        char state = 0;
        int ppid = 0;
        // A process may end between the listing and this read; its file is then empty or gone and
        // the answer is -1.
        if (paren == std::string::npos ||
            std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) != 2)
            return -1;
        return ppid;
    }

private:
    static std::vector<pid_t> children()
    {
        std::vector<pid_t> pids;
        DIR* dir = ::opendir("/proc");
        while (struct dirent* entry = dir ? ::readdir(dir) : nullptr)
        {
            // atoi gives 0 for entries that are not numbers, such as "self", and the test for pid
            // > 0 skips them.
            const pid_t pid = std::atoi(entry->d_name);
            // A killed child is still listed until it is reaped, so the destructor needs one more
            // round before this list is empty.
            if (pid > 0 && parentOf(pid) == ::getpid())
                pids.push_back(pid);
        }
        if (dir)
            ::closedir(dir);
        return pids;
    }

    void reportErrors() const
    {
        if (_errPath.empty())
            return;
        std::ifstream in(_errPath, std::ios::binary);
        const std::string err((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        ::unlink(_errPath.c_str());
        std::cerr << err;
        const std::string report = testsupport::sanitizerReport(err);
        // ADD_FAILURE records the failure and goes on, so unlike a fatal assertion it can be used
        // on the way out of a destructor.
        if (!report.empty())
            ADD_FAILURE() << "sanitizer report of the forkit or a kit:\n" << report;
    }

    pid_t _pid = -1;
    bool _reaped = false;
    std::string _errPath;
};

using testsupport::waitFor;
} // namespace kittest
