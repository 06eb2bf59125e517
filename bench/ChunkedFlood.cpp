// What chunked request bodies cost the server, and what a chunked flood does to the "GET /"
// of another client. The server is bench_RootServer (the client port alone) in a child
// process, so that its CPU time can be read apart from the clients'.
//   bench_ChunkedFlood [--server PATH] [--sizes 5,10,20,40] [--flood 40] [--requests 400]
// --sizes: bodies of 1-byte chunks, in MB as sent; each is answered once it is read whole
// (the upload route refuses it then). --flood: MB of 1-byte chunks sent while another client
// asks "GET /" one request after the other.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FreePort.hpp"
#include "LoopbackConnect.hpp"
#include "ReadAll.hpp"
#include "SendAll.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

/// bench_RootServer running in a child process.
class Server
{
public:
    Server(const std::string& program, int port)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        _pid = ::fork();
        if (_pid == 0)
        {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            const std::string portText = std::to_string(port);
            ::execl(program.c_str(), program.c_str(), "--port", portText.c_str(), "--log-level",
                    "error", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // It says "ready <port>" once it accepts.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("ready", 0) != 0)
            throw std::runtime_error("the server did not start: " + program);
    }

    ~Server()
    {
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }

    /// User and system CPU seconds the server has used.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
        {
            if (i == 14)
                utime = std::stoul(field);
            else if (i == 15)
                stime = std::stoul(field);
        }
        return double(utime + stime) / ::sysconf(_SC_CLK_TCK);
    }

private:
    pid_t _pid = -1;
};

const std::string OneByteChunk = "1\r\nx\r\n";

std::string uploadHead(int port)
{
    return "POST /zorv/convert-to/pdf HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
           + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

/// 1-byte chunks making about mb megabytes as sent.
std::string oneByteChunks(double mb)
{
    const std::size_t count = static_cast<std::size_t>(mb * 1024 * 1024 / OneByteChunk.size());
    std::string body;
    body.reserve(count * OneByteChunk.size());
    for (std::size_t i = 0; i < count; ++i)
        body += OneByteChunk;
    return body;
}

/// Sends a whole chunked upload and waits for its answer.
std::string upload(int port, const std::string& chunks)
{
    const int fd = connectLoopback(port);
    struct timeval patience = { 600, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    sendAll(fd, uploadHead(port) + chunks + "0\r\n\r\n");
    return readAll(fd);
}

/// Milliseconds for one "GET /" on a new connection, to the end of its answer.
double rootLatencyMs(int port)
{
    const auto start = Clock::now();
    const int fd = connectLoopback(port);
    sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = readAll(fd);
    if (answer.find("\r\n\r\nOK") == std::string::npos)
        throw std::runtime_error("GET / was not answered: " + answer.substr(0, 80));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

std::vector<double> parseList(const std::string& text)
{
    std::vector<double> values;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        values.push_back(std::stod(item));
    return values;
}

std::string besideMe(const std::string& name)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? n : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}
} // namespace

int main(int argc, char** argv)
{
    std::string program = besideMe("bench_RootServer");
    std::vector<double> sizes = { 5, 10, 20, 40 };
    double floodMb = 40;
    int requests = 400;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        if (arg == "--server")
            program = argv[i + 1];
        else if (arg == "--sizes")
            sizes = parseList(argv[i + 1]);
        else if (arg == "--flood")
            floodMb = std::stod(argv[i + 1]);
        else if (arg == "--requests")
            requests = std::atoi(argv[i + 1]);
    }

    const int port = testsupport::freePort();
    Server server(program, port);

    std::cout << "Chunked bodies of 1-byte chunks, read whole, then refused by the upload route\n";
    std::cout << std::setw(10) << "MB sent" << std::setw(14) << "server CPU s" << std::setw(12)
              << "wall s" << std::setw(14) << "CPU s per MB" << '\n';
    for (const double mb : sizes)
    {
        const std::string chunks = oneByteChunks(mb);
        const double cpu = server.cpuSeconds();
        const auto start = Clock::now();
        const std::string answer = upload(port, chunks);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double used = server.cpuSeconds() - cpu;
        if (answer.rfind("HTTP/1.1 400", 0) != 0)
            std::cout << "  unexpected answer: " << answer.substr(0, 40) << '\n';
        std::cout << std::fixed << std::setprecision(2) << std::setw(10) << mb << std::setw(14)
                  << used << std::setw(12) << wall << std::setprecision(4) << std::setw(14)
                  << used / mb << '\n';
    }

    std::vector<double> idle;
    for (int i = 0; i < requests; ++i)
        idle.push_back(rootLatencyMs(port));

    // The flood goes on while the other client asks; its share of the server is what it takes.
    const std::string flood = oneByteChunks(floodMb);
    std::atomic<bool> flooding(true);
    std::thread flooder([&] {
        upload(port, flood);
        flooding = false;
    });
    std::vector<double> busy;
    while (flooding && static_cast<int>(busy.size()) < requests)
        busy.push_back(rootLatencyMs(port));
    const bool floodOutlasted = flooding;
    flooder.join();

    std::cout << "\n\"GET /\" of another client, ms (" << busy.size() << " requests during a "
              << std::setprecision(0) << floodMb << " MB flood" << (floodOutlasted ? "" : ", which ended first") << ")\n";
    std::cout << std::setw(10) << "" << std::setw(10) << "median" << std::setw(10) << "p99" << '\n';
    std::cout << std::fixed << std::setprecision(3) << std::setw(10) << "idle" << std::setw(10)
              << percentile(idle, 0.5) << std::setw(10) << percentile(idle, 0.99) << '\n';
    std::cout << std::setw(10) << "flood" << std::setw(10) << percentile(busy, 0.5)
              << std::setw(10) << percentile(busy, 0.99) << '\n';
    std::cout << std::setprecision(2) << "ratio flood/idle: median "
              << percentile(busy, 0.5) / percentile(idle, 0.5) << ", p99 "
              << percentile(busy, 0.99) / percentile(idle, 0.99) << '\n';
    return 0;
}
