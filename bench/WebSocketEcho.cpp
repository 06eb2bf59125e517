// WebSocket echo throughput: N clients x M round trips of S-byte messages, through our
// poll-thread echo server and through a thread-per-connection Poco WebSocket echo server.
// Ours runs once on a single poll thread and once with connections spread over one poll
// thread per core, as the server spreads documents over their own polls. Beside the rates, the
// CPU time the server's own threads spent per message, which other load on the machine moves
// less than it moves the rates.
//   bench_WebSocketEcho [--clients N] [--messages M] [--sizes 1024,65536] [--polls K]
//                       [--read-size BYTES] [--write-size BYTES]
// The last two set our sockets' read size and per-write limit, to measure them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/ThreadPool.h>

#include "Log.hpp"
#include "LoopbackServer.hpp"
#include "StreamSocket.hpp"

namespace
{
using Poco::Net::WebSocket;

class PocoEchoHandler : public Poco::Net::HTTPRequestHandler
{
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        try
        {
            WebSocket ws(request, response);
            Poco::Buffer<char> buffer(0);
            for (;;)
            {
                int flags = 0;
                buffer.resize(0);
                const int n = ws.receiveFrame(buffer, flags);
                if (n <= 0 || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
                    break;
                ws.sendFrame(buffer.begin(), n, WebSocket::FRAME_BINARY);
            }
        }
        catch (const std::exception&)
        {
        }
    }
};

class PocoEchoFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new PocoEchoHandler();
    }
};

const char* const ClientThreadName = "echo_client";

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// CPU seconds, user and system, of this process's threads whose name passes the test.
double threadCpuSeconds(const std::function<bool(const std::string&)>& test)
{
    double seconds = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name = slurp(task + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (!test(name))
            continue;
        const std::string stat = slurp(task + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stoul(field);
        seconds += double(ticks) / ::sysconf(_SC_CLK_TCK);
    }
    if (dir)
        ::closedir(dir);
    return seconds;
}

/// Poco's server threads carry the program's name: every thread but the clients' and our polls'.
bool isPocoServerThread(const std::string& name)
{
    return name != ClientThreadName && name.rfind("echo_", 0) != 0;
}

/// This thread's CPU seconds, user and system.
double ownCpuSeconds()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/// Runs the clients against the port; returns messages per second, and what the clients'
/// threads spent in clientCpu.
double runClients(int port, int clients, int messages, std::size_t size, double& clientCpu)
{
    std::mutex cpuMutex;
    clientCpu = 0;
    std::mutex mutex;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::atomic<long> echoed(0);
    std::atomic<bool> failed(false);

    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c]() {
            ::pthread_setname_np(::pthread_self(), ClientThreadName);
            try
            {
                Poco::Net::HTTPClientSession session("127.0.0.1", port);
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws",
                                               Poco::Net::HTTPRequest::HTTP_1_1);
                Poco::Net::HTTPResponse response;
                WebSocket ws(session, request, response);
                ws.setReceiveTimeout(Poco::Timespan(30, 0));
                const std::string message(size, static_cast<char>('a' + c % 26));
                Poco::Buffer<char> buffer(0);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++ready;
                    cv.notify_all();
                    cv.wait(lock, [&]() { return go; });
                }
                const double cpuStart = ownCpuSeconds();
                for (int m = 0; m < messages; ++m)
                {
                    ws.sendFrame(message.data(), static_cast<int>(size), WebSocket::FRAME_BINARY);
                    std::size_t got = 0;
                    while (got < size)
                    {
                        int flags = 0;
                        buffer.resize(0);
                        const int n = ws.receiveFrame(buffer, flags);
                        if (n <= 0)
                            throw std::runtime_error("connection ended");
                        got += n;
                    }
                    ++echoed;
                }
                {
                    std::lock_guard<std::mutex> lock(cpuMutex);
                    clientCpu += ownCpuSeconds() - cpuStart;
                }
                ws.shutdown();
            }
            catch (const std::exception& exc)
            {
                if (!failed.exchange(true))
                    std::cerr << "client failed: " << exc.what() << '\n';
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                cv.notify_all();
            }
        });

    std::chrono::steady_clock::time_point start;
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&]() { return ready == clients; });
        go = true;
        start = std::chrono::steady_clock::now();
        cv.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        return 0;
    return echoed / seconds;
}

std::vector<std::size_t> parseSizes(const std::string& text)
{
    std::vector<std::size_t> sizes;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        sizes.push_back(std::stoul(item));
    return sizes;
}
} // namespace

int main(int argc, char** argv)
{
    int clients = 64;
    int messages = 2000;
    std::vector<std::size_t> sizes = { 1024, 65536 };
    int polls = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        if (arg == "--clients")
            clients = std::atoi(argv[i + 1]);
        else if (arg == "--messages")
            messages = std::atoi(argv[i + 1]);
        else if (arg == "--sizes")
            sizes = parseSizes(argv[i + 1]);
        else if (arg == "--polls")
            polls = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--read-size")
            StreamSocket::ReadBufferSize = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--write-size")
            StreamSocket::MaxWriteSize = std::max(1, std::atoi(argv[i + 1]));
    }

    Log::initialize("bench", "warning", false, false, {});

    const auto factory = []() { return std::make_shared<UpgradeDispatcher<EchoWebSocketHandler>>(); };
    LoopbackServer single("echo_poll", factory);
    LoopbackServer spread("echo_many", factory, polls);

    Poco::Net::ServerSocket pocoSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 256);
    auto* params = new Poco::Net::HTTPServerParams();
    params->setMaxThreads(clients + 8);
    params->setMaxQueued(clients * 2 + 16);
    Poco::ThreadPool pool(2, clients + 16);
    Poco::Net::HTTPServer pocoServer(new PocoEchoFactory(), pool, pocoSocket, params);
    pocoServer.start();

    std::cout << "WebSocket echo: " << clients << " clients x " << messages
              << " round trips each (read size " << StreamSocket::ReadBufferSize
              << ", write limit " << StreamSocket::MaxWriteSize << ")\n";
    std::cout << std::setw(8) << "size" << std::setw(14) << "Poco msg/s" << std::setw(16)
              << "ours, 1 poll" << std::setw(8) << "ratio" << std::setw(12) << "ours, "
              << std::setw(2) << polls << " polls" << std::setw(8) << "ratio" << std::setw(14)
              << "Poco us/msg" << std::setw(14) << "ours us/msg"
              << std::setw(12) << "client/Poco" << std::setw(12) << "client/ours" << '\n';
    const auto isSpreadPoll = [](const std::string& name) { return name.rfind("echo_many", 0) == 0; };
    for (std::size_t size : sizes)
    {
        // Fewer round trips for large messages keep the run short.
        const int count = size > 16384 ? std::max(1, messages / 8) : messages;
        const double echoed = double(clients) * count;

        const double pocoCpu = threadCpuSeconds(isPocoServerThread);
        double pocoClientCpu = 0;
        const double pocoRate
            = runClients(pocoSocket.address().port(), clients, count, size, pocoClientCpu);
        const double pocoUs = (threadCpuSeconds(isPocoServerThread) - pocoCpu) * 1e6 / echoed;
        const double pocoClientUs = pocoClientCpu * 1e6 / echoed;
        double singleClientCpu = 0;
        const double singleRate = runClients(single.port(), clients, count, size, singleClientCpu);
        const double spreadCpu = threadCpuSeconds(isSpreadPoll);
        double spreadClientCpu = 0;
        const double spreadRate = runClients(spread.port(), clients, count, size, spreadClientCpu);
        const double spreadUs = (threadCpuSeconds(isSpreadPoll) - spreadCpu) * 1e6 / echoed;
        const double spreadClientUs = spreadClientCpu * 1e6 / echoed;

        const auto ratio = [pocoRate](double rate) { return pocoRate > 0 ? rate / pocoRate : 0; };
        std::cout << std::setw(8) << size << std::fixed << std::setprecision(0) << std::setw(14)
                  << pocoRate << std::setw(16) << singleRate << std::setprecision(2)
                  << std::setw(8) << ratio(singleRate) << std::setprecision(0) << std::setw(20)
                  << spreadRate << std::setprecision(2) << std::setw(8) << ratio(spreadRate)
                  << std::setprecision(1) << std::setw(14) << pocoUs << std::setw(14) << spreadUs
                  << std::setw(12) << pocoClientUs << std::setw(12) << spreadClientUs << '\n';
    }

    pocoServer.stopAll(true);
    return 0;
}
