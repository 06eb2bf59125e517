// A hand-made prisoner client: connects to the abstract name, sends one upgrade request (with
// its smaps descriptor unless told not to) and reports on standard output what the server
// answered and sent, one line each: the status line, "MSG <text>", "CLOSE <code>", "EOF" or
// "TIMEOUT". Usage: children_RawKit <name> <path?query> [fd|nofd|split] [timeout-ms]
// ("split" sends the request in two pieces, the descriptor with the first).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "FdPassing.hpp"
#include "WebSocketFrame.hpp"

namespace
{
// Connects, sends the request and then loops: it reads bytes into one buffer, takes the response
// head off its front, and after that each complete WebSocket frame. What it finds goes out through
// say, which flushes each line, since output to a pipe is otherwise held back and the waiting test
// would not see it. The loop ends at the end of the stream or at the deadline, both with exit code
// 0.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int connectTo(const std::string& name)
{
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The first byte of the path stays zero, which marks an abstract name on Linux. The whole
    // structure is passed as the length, so the zeros after the name belong to it too, and the
    // listener must have bound it the same way.
    std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof(addr.sun_path) - 2));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
        return -1;
    return fd;
}

bool sendRequest(int fd, const std::string& uri, bool passFd, bool split)
{
    const std::string request = "GET " + uri +
                                " HTTP/1.1\r\nHost: prisoner\r\nConnection: Upgrade\r\n"
                                "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // The link behind this descriptor names this process's own pid, which is how the test finds a
    // copy kept by the server.
    const int smaps = passFd ? ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC) : -1;
    if (!split)
        return FdPassing::sendWithFd(fd, request.data(), request.size(), smaps)
               == static_cast<ssize_t>(request.size());

    // The descriptor goes with the first half only; the second is a plain send after a pause, so
    // that the halves arrive apart.
    const std::size_t first = request.size() / 2;
    if (FdPassing::sendWithFd(fd, request.data(), first, smaps) != static_cast<ssize_t>(first))
        return false;
    ::usleep(100 * 1000);
    const std::size_t rest = request.size() - first;
    return ::send(fd, request.data() + first, rest, MSG_NOSIGNAL) == static_cast<ssize_t>(rest);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argc > 3 ? argv[3] : "fd";
    const bool passFd = mode != "nofd";
    // Splitting does not turn the descriptor off; only "nofd" does.
    const bool split = mode == "split";
    const int timeoutMs = argc > 4 ? std::atoi(argv[4]) : 10000;

    const int fd = connectTo(argv[1]);
    if (fd < 0 || !sendRequest(fd, argv[2], passFd, split))
    {
        say("CONNECT-FAILED");
        return 1;
    }

    std::vector<char> in;
    bool headDone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (!headDone)
        {
            const std::string text(in.begin(), in.end());
            const std::size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos)
            {
                say(text.substr(0, text.find("\r\n")));
                // Just the head and its blank line are removed. Frames that came in the same read
                // stay for the loop below.
                in.erase(in.begin(), in.begin() + end + 4);
                headDone = true;
            }
        }
        while (headDone)
        {
            WebSocketFrame::Header header;
            // An incomplete frame stays in the buffer until more bytes arrive.
            if (WebSocketFrame::decode(in.data(), in.size(), 1 << 20, header) !=
                WebSocketFrame::Status::Complete)
                break;
            std::vector<char> payload;
            WebSocketFrame::appendPayload(header, in.data(), payload);
            in.erase(in.begin(), in.begin() + header.headerSize + header.payloadLength);
            if (header.opcode == static_cast<unsigned char>(WSOpCode::Close))
            {
                // The code is sent high byte first: 03 e8 gives 3 * 256 + 232 = 1000. The masks
                // matter where char is signed, as e8 would turn negative. A close without a code
                // is reported as 0.
                const int code = payload.size() >= 2
                                     ? ((payload[0] & 0xff) << 8) | (payload[1] & 0xff)
                                     : 0;
                say("CLOSE " + std::to_string(code));
            }
            else if (header.opcode == static_cast<unsigned char>(WSOpCode::Text))
                say("MSG " + std::string(payload.begin(), payload.end()));
        }

        // Computed anew on each round, so the limit covers the whole run and not each read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
        {
            say("TIMEOUT");
            return 0;
        }
        struct pollfd pfd = { fd, POLLIN, 0 };
        // A timeout or an interrupted wait goes round again, and the check above decides whether
        // time is up.
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        // A read error is reported as the end of the stream as well.
        if (n <= 0)
        {
            say("EOF");
            return 0;
        }
        in.insert(in.end(), buf, buf + n);
    }
}
