// Tile throughput of one document viewed by many clients: tiles served from the tile cache per
// second (each client asks for the same visible area again and again and acknowledges every tile
// with "tileprocessed"), tiles rendered by our development kit per second (every request names
// tiles not seen before), and, in the same run, a WebSocket echo of messages of the size of the
// cached tile frames through our poll-thread echo server, for comparison. Beside the rates: the
// round trip of a batch (asked until its last tile came) and the CPU time spent per tile by the
// server and every process it started, against the echo poll thread's CPU time per message.
//   bench_TileCacheHits [--clients N] [--rounds R] [--kit-rounds K] [--server PATH]
// Run as root from the build tree (the server is found beside this program by default).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include "BenchServer.hpp"
#include "DocumentClient.hpp"
#include "FreePort.hpp"
#include "LoopbackServer.hpp"
#include "PocoEchoRound.hpp"
#include "TempDir.hpp"
#include "TileDesc.hpp"
#include "WaitFor.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int Twips = 3840;
/// The visible area: 4 by 2 tile extents, which touch 5 by 3 tiles.
constexpr int Columns = 5;
constexpr int Rows = 3;

struct Options
{
    int clients = 64;
    int rounds = 200;
    int kitRounds = 10;
    std::string server;
};

Options parse(int argc, char** argv)
{
    Options options;
    options.server = bench::serverBesideThisProgram(argv[0]);
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--clients")
            options.clients = std::max(1, std::atoi(value.c_str()));
        else if (name == "--rounds")
            options.rounds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--kit-rounds")
            options.kitRounds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--server")
            options.server = bench::absoluteServer(value);
    }
    return options;
}

/// User and system CPU seconds of a /proc stat line (after the command's closing parenthesis).
double statCpuSeconds(const std::string& stat, long* parent = nullptr)
{
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 4 && parent)
            *parent = std::stol(field);
        if (i == 14 || i == 15)
            ticks += std::stoul(field);
    }
    return double(ticks) / ::sysconf(_SC_CLK_TCK);
}

/// CPU seconds of every process this one started and of theirs (the server and its kits).
double descendantsCpuSeconds()
{
    std::map<long, std::pair<long, double>> processes;
    DIR* dir = ::opendir("/proc");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
    {
        const long pid = std::atol(entry->d_name);
        if (pid <= 0)
            continue;
        long parent = 0;
        const double cpu = statCpuSeconds(bench::slurp(std::string("/proc/") + entry->d_name + "/stat"), &parent);
        processes[pid] = { parent, cpu };
    }
    if (dir)
        ::closedir(dir);
    const long self = ::getpid();
    double seconds = 0;
    for (const auto& process : processes)
    {
        long up = process.second.first;
        for (int depth = 0; depth < 16 && up > 1 && up != self; ++depth)
        {
            const auto found = processes.find(up);
            up = found == processes.end() ? 0 : found->second.first;
        }
        if (up == self)
            seconds += process.second.second;
    }
    return seconds;
}

/// CPU seconds of this process's threads of that name.
double threadCpuSeconds(const std::string& name)
{
    double seconds = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm = bench::slurp(task + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            seconds += statCpuSeconds(bench::slurp(task + "/stat"));
    }
    if (dir)
        ::closedir(dir);
    return seconds;
}

/// Round trips of batches in milliseconds, from every client.
class RoundTrips
{
public:
    void add(double ms)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _ms.push_back(ms);
    }
    double percentile(double p)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_ms.empty())
            return 0;
        std::sort(_ms.begin(), _ms.end());
        return _ms[std::min(_ms.size() - 1, static_cast<std::size_t>(p * _ms.size()))];
    }

private:
    std::mutex _mutex;
    std::vector<double> _ms;
};

/// The batch of the visible area's 5 by 3 tiles with its top row at row.
std::string visibleBatch(int row)
{
    std::string xs;
    std::string ys;
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c)
        {
            xs += (xs.empty() ? "" : ",") + std::to_string(c * Twips);
            ys += (ys.empty() ? "" : ",") + std::to_string((row + r) * Twips);
        }
    return "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys
           + " tilewidth=3840 tileheight=3840";
}

using Client = document_e2e::DocumentClient;

bool openView(int port, const std::string& docUri, std::unique_ptr<Client>& client)
{
    client = std::make_unique<Client>(port, docUri);
    if (client->status() != 101
        || client->waitText("commandresult: ", std::chrono::seconds(60)).empty())
        return false;
    client->send("load url=" + docUri);
    if (client->waitText("status: ", std::chrono::seconds(60)).empty())
        return false;
    client->send("clientvisiblearea x=0 y=0 width=" + std::to_string(4 * Twips)
                 + " height=" + std::to_string(2 * Twips));
    client->send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                 "tiletwipheight=3840");
    return true;
}

/// Asks for the batch and acknowledges its tiles; the bytes of the frames, 0 on a failure.
std::size_t askAndAcknowledge(Client& client, const std::string& batch, RoundTrips* trips = nullptr)
{
    const Clock::time_point asked = Clock::now();
    client.send(batch);
    std::size_t bytes = 0;
    for (int i = 0; i < Rows * Columns; ++i)
    {
        const std::string frame = client.waitBinary("tile: ", std::chrono::seconds(30));
        if (frame.empty())
            return 0;
        bytes += frame.size();
        const TileDesc tile = TileDesc::parse(frame.substr(0, frame.find('\n')));
        client.send("tileprocessed tile=" + tile.generateID());
    }
    if (trips)
        trips->add(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    return bytes;
}

/// Runs work(client index) on every client at once; the seconds it took and whether all did.
template <typename Work> double runAll(int clients, Work work, bool& allDone)
{
    std::atomic<int> failed{ 0 };
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] { failed += work(c) ? 0 : 1; });
    for (std::thread& thread : threads)
        thread.join();
    allDone = failed == 0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Echoes of messages of the size, rounds x tiles per round for each client; seconds taken, and
/// the CPU seconds of the echo's poll thread.
double echoRun(int clients, int messages, std::size_t size, bool& allDone, double& cpuSeconds)
{
    const auto factory = []() { return std::make_shared<UpgradeDispatcher<EchoWebSocketHandler>>(); };
    LoopbackServer server("echo_poll", factory);
    const double cpuBefore = threadCpuSeconds("echo_poll");
    const double seconds = runAll(
        clients,
        [&](int c)
        {
            try
            {
                Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws",
                                               Poco::Net::HTTPRequest::HTTP_1_1);
                Poco::Net::HTTPResponse response;
                Poco::Net::WebSocket ws(session, request, response);
                ws.setReceiveTimeout(Poco::Timespan(30, 0));
                const std::string message(size, static_cast<char>('a' + c % 26));
                Poco::Buffer<char> buffer(0);
                for (int m = 0; m < messages; ++m)
                    if (!bench::echoRound(ws, message, buffer))
                        return false;
                ws.shutdown();
                return true;
            }
            catch (const std::exception&)
            {
                return false;
            }
        },
        allDone);
    cpuSeconds = threadCpuSeconds("echo_poll") - cpuBefore;
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const Options options = parse(argc, argv);
    TempDir dir;
    std::string content;
    for (int i = 0; i < 400; ++i)
        content += static_cast<char>('a' + i % 26);
    const std::string docUri = "file://" + dir.write("docs/viewed.txt", content);

    const int port = testsupport::freePort();
    const pid_t server = bench::startServer(options.server, dir, port, 1);
    if (!testsupport::waitFor(
            [&] { return bench::slurp(dir / "stderr.txt").find("Ready to accept connections") != std::string::npos; },
            std::chrono::seconds(60)))
    {
        std::cerr << "the server did not start:\n" << bench::slurp(dir / "stderr.txt") << '\n';
        bench::stopServer(server);
        return 1;
    }

    std::vector<std::unique_ptr<Client>> clients(options.clients);
    for (int c = 0; c < options.clients; ++c)
        if (!openView(port, docUri, clients[c]))
        {
            std::cerr << "client " << c << " could not open the document\n";
            bench::stopServer(server);
            return 1;
        }

    // The kit renders the visible area once; from then on every request is a cache hit.
    const std::size_t warm = askAndAcknowledge(*clients[0], visibleBatch(0));
    const std::size_t frameSize = warm / (Rows * Columns);

    bool hitsDone = false;
    RoundTrips trips;
    const double hitCpuBefore = descendantsCpuSeconds();
    const double hitSeconds = runAll(
        options.clients,
        [&](int c)
        {
            for (int r = 0; r < options.rounds; ++r)
                if (askAndAcknowledge(*clients[c], visibleBatch(0), &trips) == 0)
                    return false;
            return true;
        },
        hitsDone);
    const double hitCpu = descendantsCpuSeconds() - hitCpuBefore;
    const double hitTiles = double(options.clients) * options.rounds * Rows * Columns;

    // Every client's every round names rows no one asked for before.
    bool kitDone = false;
    const double kitSeconds = runAll(
        options.clients,
        [&](int c)
        {
            for (int r = 0; r < options.kitRounds; ++r)
                if (askAndAcknowledge(*clients[c],
                                      visibleBatch(Rows * (1 + c * options.kitRounds + r)))
                    == 0)
                    return false;
            return true;
        },
        kitDone);
    const double kitTiles = double(options.clients) * options.kitRounds * Rows * Columns;

    clients.clear();
    bench::stopServer(server);

    bool echoDone = false;
    const int echoMessages = options.rounds * Rows * Columns;
    double echoCpu = 0;
    const double echoSeconds = echoRun(options.clients, echoMessages, frameSize, echoDone, echoCpu);
    const double echoes = double(options.clients) * echoMessages;

    std::cout << "clients viewing one document:   " << options.clients << " (visible area "
              << Columns << "x" << Rows << " tiles, " << frameSize << "-byte tile frames)\n"
              << "tile-cache hits:                " << hitTiles / hitSeconds << " tiles/s ("
              << hitTiles << " in " << hitSeconds << " s)" << (hitsDone ? "" : " FAILED") << '\n'
              << "kit-rendered tiles:             " << kitTiles / kitSeconds << " tiles/s ("
              << kitTiles << " in " << kitSeconds << " s)" << (kitDone ? "" : " FAILED") << '\n'
              << "WebSocket echo, same size:      " << echoes / echoSeconds << " messages/s ("
              << echoes << " in " << echoSeconds << " s)" << (echoDone ? "" : " FAILED") << '\n'
              << "cache hits per echoed message:  " << (hitTiles / hitSeconds) / (echoes / echoSeconds)
              << '\n'
              << "batch round trip p50 / p99:     " << trips.percentile(0.50) << " / "
              << trips.percentile(0.99) << " ms\n"
              << "CPU per cached tile:            " << hitCpu * 1e6 / hitTiles
              << " us (server and kits)\n"
              << "CPU per echoed message:         " << echoCpu * 1e6 / echoes
              << " us (echo poll thread)\n"
              << "CPU per tile / per echo:        "
              << (echoCpu > 0 ? (hitCpu / hitTiles) / (echoCpu / echoes) : 0) << '\n';
    return hitsDone && kitDone && echoDone ? 0 : 1;
}
