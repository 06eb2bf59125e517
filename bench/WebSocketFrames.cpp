// Many small WebSocket frames in one read: what decoding them costs per frame as their number
// grows (constant when input is consumed in linear time). The frames are put into a socket's
// input buffer as one read would leave them and decoded by the server's handler.
//   bench_WebSocketFrames [--counts 10000,20000,40000,80000,160000] [--size 8]
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "Frames.hpp"
#include "Log.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"

namespace
{
class CountingHandler : public WebSocketHandler
{
public:
    CountingHandler()
        : WebSocketHandler(false, false)
    {
    }
    void handleMessage(const std::vector<char>& data) override { bytes += data.size(); }
    std::size_t bytes = 0;
};

std::vector<std::size_t> parseCounts(const std::string& text)
{
    std::vector<std::size_t> counts;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        counts.push_back(std::stoul(item));
    return counts;
}

/// Nanoseconds per frame to decode count frames of size bytes found in one buffer.
double decode(std::size_t count, std::size_t size)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    auto handler = std::make_shared<CountingHandler>();
    auto socket = StreamSocket::create(fds[0], false, handler);
    socket->setWebSocket();

    const std::string frame = Frames::make(2, std::string(size, 'f'));
    std::vector<char>& in = socket->getInBuffer();
    in.reserve(frame.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        in.insert(in.end(), frame.begin(), frame.end());

    SocketDisposition disposition(socket);
    const auto start = std::chrono::steady_clock::now();
    handler->handleIncomingMessage(disposition);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (handler->bytes != count * size || !in.empty())
        std::cerr << "decoded " << handler->bytes << " of " << count * size << " bytes\n";
    socket.reset();
    ::close(fds[1]);
    return ns / count;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> counts = { 10000, 20000, 40000, 80000, 160000 };
    std::size_t size = 8;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        if (arg == "--counts")
            counts = parseCounts(argv[i + 1]);
        else if (arg == "--size")
            size = std::stoul(argv[i + 1]);
    }
    Log::initialize("bench", "fatal", false, false, {});

    std::cout << "Decoding frames of " << size << " bytes found in one read\n";
    std::cout << std::setw(10) << "frames" << std::setw(14) << "ns per frame" << std::setw(12)
              << "total ms" << '\n';
    for (const std::size_t count : counts)
    {
        const double perFrame = decode(count, size);
        std::cout << std::setw(10) << count << std::fixed << std::setprecision(1) << std::setw(14)
                  << perFrame << std::setprecision(2) << std::setw(12) << perFrame * count / 1e6
                  << '\n';
    }
    return 0;
}
