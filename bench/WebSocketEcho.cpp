// WebSocket echo throughput: N clients x M round trips of S-byte messages, through our
// poll-thread echo server and through a thread-per-connection Poco WebSocket echo server.
// Ours runs once on a single poll thread and once with connections spread over one poll
// thread per core, as the server spreads documents over their own polls. Beside the rates, the
// CPU time the server's own threads spent per message, which other load on the machine moves
// less than it moves the rates.
// Two clients drive both servers in turn: Poco's, a blocking thread per connection, and a lean
// one that keeps its connections on a few epoll threads and sends a frame masked once. Poco's
// client spends more CPU per message than either server, so with it the rates mostly measure
// the client. The lean one runs on half the cores by default and leaves the rest to the servers.
// On loopback a blocking client thread and Poco's server thread for its connection can take
// turns on one core; "--split-cores" keeps the servers on the first half of the cores (one poll
// of ours each) and the clients on the rest, as a remote client would be.
//   bench_WebSocketEcho [--clients N] [--messages M] [--sizes 1024,65536] [--polls K]
//                       [--client poco|lean|both] [--client-threads T] [--split-cores 1]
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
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
#include "PocoEchoRound.hpp"
#include "StreamSocket.hpp"
#include "WebSocketFrame.hpp"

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

/// Holds the client threads until every one has connected, so that the clock starts with the
/// first message.
class StartLine
{
public:
    explicit StartLine(int threads)
        : _missing(threads)
    {
    }

    /// A client thread is ready, or has given up; blocks until the run starts.
    void arrive()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        --_missing;
        _cv.notify_all();
        _cv.wait(lock, [this]() { return _go; });
    }

    /// Waits for every client thread, then starts the run.
    std::chrono::steady_clock::time_point start()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [this]() { return _missing == 0; });
        _go = true;
        _cv.notify_all();
        return std::chrono::steady_clock::now();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    int _missing; // Guarded by _mutex.
    bool _go = false; // Guarded by _mutex.
};

/// Cores first..last-1 for this thread and the threads it starts; false when refused.
bool keepToCores(int first, int last)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = first; core < last; ++core)
        CPU_SET(core, &set);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) == 0;
}

/// The cores the clients keep to: all of them when first == last.
struct Cores
{
    int first = 0;
    int last = 0;
};

/// What one run of the clients measured.
struct ClientRun
{
    double rate = 0; ///< Round trips a second; 0 when a client failed.
    double cpu = 0; ///< CPU seconds of the client threads in the timed part.
};

/// A client thread's work: its index, the start line to arrive at once connected, the
/// round-trip counter and its CPU seconds.
using ClientBody = std::function<void(int, StartLine&, std::atomic<long>&, double&)>;

/// Runs the client threads and measures them.

ClientRun runThreads(int threads, Cores cores, const ClientBody& body)
{
    StartLine line(threads);
    std::mutex cpuMutex;
    std::atomic<long> echoed(0);
    std::atomic<bool> failed(false);
    ClientRun run;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t]() {
            ::pthread_setname_np(::pthread_self(), ClientThreadName);
            if (cores.last > cores.first)
                keepToCores(cores.first, cores.last);
            double cpu = 0;
            try
            {
                body(t, line, echoed, cpu);
            }
            catch (const std::exception& exc)
            {
                if (!failed.exchange(true))
                    std::cerr << "client failed: " << exc.what() << '\n';
            }
            std::lock_guard<std::mutex> lock(cpuMutex);
            run.cpu += cpu;
        });

    const std::chrono::steady_clock::time_point start = line.start();
    for (std::thread& worker : workers)
        worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.rate = failed ? 0 : echoed / seconds;
    return run;
}

/// Poco's client: a blocking thread per connection.
ClientRun runPocoClients(int port, int clients, int messages, std::size_t size, Cores cores)
{
    return runThreads(clients, cores, [&](int c, StartLine& line, std::atomic<long>& echoed,
                                          double& cpu) {
        bool arrived = false;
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
            arrived = true;
            line.arrive();
            const double cpuStart = ownCpuSeconds();
            for (int m = 0; m < messages; ++m)
            {
                if (!bench::echoRound(ws, message, buffer))
                    throw std::runtime_error("connection ended");
                ++echoed;
            }
            cpu = ownCpuSeconds() - cpuStart;
            ws.shutdown();
        }
        catch (const std::exception&)
        {
            if (!arrived)
                line.arrive();
            throw;
        }
    });
}

/// One connection of the lean client: a masked frame built once, and where its round trip is.
struct LeanConnection
{
    explicit LeanConnection(int port)
        : client(port)
    {
    }

    int fd() const { return client.fd(); }

    RawClient client;
    std::vector<char> frame;
    std::size_t sent = 0;
    std::size_t received = 0;
    int left = 0;
    bool wantsOutput = false;
};

/// An epoll descriptor closed with its scope.
struct EpollSet
{
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    ~EpollSet() { ::close(fd); }
};

/// Upgrades; the connection is then non-blocking, with its frame of size bytes of fill ready.
void upgradeLean(LeanConnection& conn, char fill, std::size_t size)
{
    if (conn.client.upgrade().compare(0, 12, "HTTP/1.1 101") != 0)
        throw std::runtime_error("upgrade refused");
    ::fcntl(conn.fd(), F_SETFL, ::fcntl(conn.fd(), F_GETFL) | O_NONBLOCK);
    const std::string payload(size, fill);
    const unsigned char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
    WebSocketFrame::encode(conn.frame, static_cast<unsigned char>(WSOpCode::Binary),
                           payload.data(), size, mask);
}

/// Bytes of the server's unmasked answer to a payload of size bytes.
std::size_t answerSize(std::size_t size)
{
    char head[WebSocketFrame::MaxUnmaskedHeaderSize];
    return WebSocketFrame::encodeHeader(head, static_cast<unsigned char>(WSOpCode::Binary), size)
           + size;
}

/// Sends what is left of the connection's frame; waits for output room when the kernel is full.
void sendLean(LeanConnection& conn, int epoll)
{
    while (conn.sent < conn.frame.size())
    {
        const ssize_t n = ::send(conn.fd(), conn.frame.data() + conn.sent,
                                 conn.frame.size() - conn.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0)
            throw std::runtime_error("send failed");
        conn.sent += n;
    }
    const bool wantsOutput = conn.sent < conn.frame.size();
    if (wantsOutput != conn.wantsOutput)
    {
        struct epoll_event event = {};
        event.events = wantsOutput ? EPOLLIN | EPOLLOUT : EPOLLIN;
        event.data.ptr = &conn;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, conn.fd(), &event);
        conn.wantsOutput = wantsOutput;
    }
}

/// Reads what has come; true when the connection has made all its round trips.
bool receiveLean(LeanConnection& conn, int epoll, std::size_t answer, std::vector<char>& buffer,
                 std::atomic<long>& echoed)
{
    for (;;)
    {
        const ssize_t n = ::recv(conn.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n <= 0)
            throw std::runtime_error("connection ended");
        conn.received += n;
        if (conn.received < answer)
            continue;
        // Each answer comes only after the whole frame went out, so it ends the round trip.
        conn.received -= answer;
        ++echoed;
        if (--conn.left == 0)
            return true;
        conn.sent = 0;
        sendLean(conn, epoll);
    }
}

/// The lean client: connections spread over a few threads, each waiting on its own epoll set.
ClientRun runLeanClients(int port, int clients, int threads, int messages, std::size_t size,
                         Cores cores)
{
    threads = std::max(1, std::min(threads, clients));
    return runThreads(threads, cores, [&](int t, StartLine& line, std::atomic<long>& echoed,
                                          double& cpu) {
        std::vector<std::unique_ptr<LeanConnection>> conns;
        const EpollSet epoll;
        try
        {
            for (int c = t; c < clients; c += threads)
            {
                conns.push_back(std::make_unique<LeanConnection>(port));
                LeanConnection& conn = *conns.back();
                upgradeLean(conn, static_cast<char>('a' + c % 26), size);
                conn.left = messages;
                struct epoll_event event = {};
                event.events = EPOLLIN;
                event.data.ptr = &conn;
                if (::epoll_ctl(epoll.fd, EPOLL_CTL_ADD, conn.fd(), &event) != 0)
                    throw std::runtime_error("cannot wait on the connection");
            }
        }
        catch (const std::exception&)
        {
            line.arrive();
            throw;
        }
        line.arrive();

        const double cpuStart = ownCpuSeconds();
        const std::size_t answer = answerSize(size);
        std::vector<char> buffer(256 * 1024);
        std::size_t active = conns.size();
        for (auto& conn : conns)
            sendLean(*conn, epoll.fd);
        struct epoll_event events[64];
        while (active > 0)
        {
            const int n = ::epoll_wait(epoll.fd, events, 64, 30000);
            if (n == 0)
                throw std::runtime_error("no answer in 30 s");
            for (int i = 0; i < n; ++i)
            {
                auto& conn = *static_cast<LeanConnection*>(events[i].data.ptr);
                if (events[i].events & EPOLLOUT)
                    sendLean(conn, epoll.fd);
                if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && conn.left > 0
                    && receiveLean(conn, epoll.fd, answer, buffer, echoed))
                    --active;
            }
        }
        cpu = ownCpuSeconds() - cpuStart;
    });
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
    int clientThreads = std::max(1, polls / 2);
    std::string clientKinds = "both";
    bool splitCores = false;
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
        else if (arg == "--client")
            clientKinds = argv[i + 1];
        else if (arg == "--split-cores")
            splitCores = std::atoi(argv[i + 1]) != 0;
        else if (arg == "--client-threads")
            clientThreads = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--read-size")
            StreamSocket::ReadBufferSize = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--write-size")
            StreamSocket::MaxWriteSize = std::max(1, std::atoi(argv[i + 1]));
    }
    std::vector<std::string> kinds;
    if (clientKinds == "poco" || clientKinds == "both")
        kinds.push_back("poco");
    if (clientKinds == "lean" || clientKinds == "both")
        kinds.push_back("lean");

    Log::initialize("bench", "warning", false, false, {});

    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    Cores clientCores;
    if (splitCores && cores >= 2)
    {
        // Both servers' threads are started below, from here: they inherit the first half.
        clientCores = { (cores + 1) / 2, cores };
        polls = clientCores.first;
        if (!keepToCores(0, clientCores.first))
            std::cerr << "cannot keep to cores: running unpinned\n";
    }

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
              << ", write limit " << StreamSocket::MaxWriteSize << "; the lean client on "
              << std::min(clientThreads, clients) << " threads"
              << (clientCores.last > 0 ? "; servers and clients on their own cores" : "")
              << ")\n";
    std::cout << std::setw(8) << "size" << std::setw(7) << "client" << std::setw(14)
              << "Poco msg/s" << std::setw(16) << "ours, 1 poll" << std::setw(8) << "ratio"
              << std::setw(12) << "ours, " << std::setw(2) << polls << " polls" << std::setw(8)
              << "ratio" << std::setw(14) << "Poco us/msg" << std::setw(14) << "ours us/msg"
              << std::setw(12) << "client/Poco" << std::setw(12) << "client/ours" << '\n';
    const auto isSpreadPoll = [](const std::string& name) { return name.rfind("echo_many", 0) == 0; };
    for (std::size_t size : sizes)
    {
        // Fewer round trips for large messages keep the run short.
        const int count = size > 16384 ? std::max(1, messages / 8) : messages;
        const double echoed = double(clients) * count;
        for (const std::string& kind : kinds)
        {
            const auto run = [&](int port) {
                return kind == "poco"
                           ? runPocoClients(port, clients, count, size, clientCores)
                           : runLeanClients(port, clients, clientThreads, count, size, clientCores);
            };
            const double pocoCpu = threadCpuSeconds(isPocoServerThread);
            const ClientRun poco = run(pocoSocket.address().port());
            const double pocoUs = (threadCpuSeconds(isPocoServerThread) - pocoCpu) * 1e6 / echoed;
            const ClientRun one = run(single.port());
            const double spreadCpu = threadCpuSeconds(isSpreadPoll);
            const ClientRun many = run(spread.port());
            const double spreadUs = (threadCpuSeconds(isSpreadPoll) - spreadCpu) * 1e6 / echoed;

            const auto ratio = [&poco](double rate)
            { return poco.rate > 0 ? rate / poco.rate : 0; };
            std::cout << std::setw(8) << size << std::setw(7) << kind << std::fixed
                      << std::setprecision(0) << std::setw(14) << poco.rate << std::setw(16)
                      << one.rate << std::setprecision(2) << std::setw(8) << ratio(one.rate)
                      << std::setprecision(0) << std::setw(20) << many.rate
                      << std::setprecision(2) << std::setw(8) << ratio(many.rate)
                      << std::setprecision(1) << std::setw(14) << pocoUs << std::setw(14)
                      << spreadUs << std::setw(12) << poco.cpu * 1e6 / echoed << std::setw(12)
                      << many.cpu * 1e6 / echoed << std::endl;
        }
    }

    pocoServer.stopAll(true);
    return 0;
}
