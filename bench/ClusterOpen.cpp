// Opens many documents through nginx in front of two servers and in front of one, configured
// with the repository's cluster file, and reports the time to open them and each server's
// share of the documents (its broker threads).
//   bench_ClusterOpen [--documents N] [--parallel P] [--prespawn K] [--server PATH]
// Run as root from the build tree; needs /usr/sbin/nginx (Debian's nginx-light).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchDocument.hpp"
#include "BenchServer.hpp"
#include "FreePort.hpp"
#include "LoopbackConnect.hpp"
#include "TempDir.hpp"
#include "WaitFor.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr const char* Nginx = "/usr/sbin/nginx";

struct Options
{
    int documents = 400;
    int parallel = 8;
    int prespawn = 8;
    std::string server;
};

Options parse(int argc, char** argv)
{
    Options options;
    options.server = bench::serverBesideThisProgram(argv[0]);
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--documents")
            options.documents = value;
        else if (name == "--parallel")
            options.parallel = value;
        else if (name == "--prespawn")
            options.prespawn = value;
        else if (name == "--server")
            options.server = bench::absoluteServer(argv[i + 1]);
    }
    return options;
}

/// The server's broker threads: one a document.
int brokerThreads(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec))
        if (bench::slurp(task.path().string() + "/comm").rfind("docbroker_", 0) == 0)
            ++count;
    return count;
}

/// nginx as one foreground process in front of the ports, with the cluster file included.
pid_t startNginx(const TempDir& dir, int port, const std::vector<int>& upstreams)
{
    const std::string home = dir.path() + "/nginx";
    std::filesystem::create_directories(home + "/logs");
    std::ofstream upstreamFile(home + "/sorvane-upstreams.conf");
    for (int upstream : upstreams)
        upstreamFile << "server 127.0.0.1:" << upstream << ";\n";
    upstreamFile.close();
    std::ofstream(home + "/sorvane-listen.conf") << "listen 127.0.0.1:" << port << ";\n";
    std::ofstream(home + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\nworker_rlimit_nofile 65536;\n"
        << "pid " << home << "/nginx.pid;\nerror_log " << home << "/logs/error.log;\n"
        << "events { worker_connections 16384; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << home << "/body;\n  proxy_temp_path " << home
        << "/proxy;\n  include " << BENCH_SOURCE_DIR << "/docs/nginx/sorvane-cluster.conf;\n}\n";
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::execl(Nginx, Nginx, "-p", (home + '/').c_str(), "-c", (home + "/nginx.conf").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    testsupport::waitFor(
        [port]
        {
            const int fd = connectLoopback(port);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0;
        },
        std::chrono::seconds(10));
    return pid;
}

/// One round: the servers, nginx in front, the documents opened through it.
int round(const Options& options, int servers)
{
    TempDir docsDir;
    std::vector<std::string> docs;
    for (int i = 0; i < options.documents; ++i)
        docs.push_back("file://" + docsDir.write("docs/doc" + std::to_string(i) + ".txt",
                                                 "document " + std::to_string(i)));

    std::vector<std::unique_ptr<TempDir>> homes;
    std::vector<int> ports;
    std::vector<pid_t> pids;
    for (int s = 0; s < servers; ++s)
    {
        homes.push_back(std::make_unique<TempDir>());
        ports.push_back(testsupport::freePort());
        pids.push_back(bench::startServer(options.server, *homes.back(), ports.back(),
                                          options.prespawn));
    }
    for (int s = 0; s < servers; ++s)
        if (!testsupport::waitFor(
                [&] { return bench::slurp(*homes[s] / "stderr.txt").find("Ready to accept") != std::string::npos; },
                std::chrono::seconds(60)))
        {
            std::cerr << "server " << s << " did not start\n";
            return 1;
        }
    const int nginxPort = testsupport::freePort();
    const pid_t nginx = startNginx(*homes[0], nginxPort, ports);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    std::vector<std::unique_ptr<document_e2e::DocumentClient>> clients(docs.size());
    const Clock::time_point start = Clock::now();
    const int failed = bench::openAll(nginxPort, docs, clients, options.parallel);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::cout << servers << " server(s): " << (options.documents - failed) << " of "
              << options.documents << " documents opened through nginx in " << seconds << " s ("
              << seconds * 1000.0 / options.documents << " ms each, " << options.parallel
              << " at a time)\n";
    for (int s = 0; s < servers; ++s)
    {
        const int held = brokerThreads(pids[s]);
        std::cout << "  server " << s << " holds " << held << " documents ("
                  << 100.0 * held / options.documents << "%)\n";
    }

    clients.clear();
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    for (pid_t pid : pids)
        bench::stopServer(pid);
    return failed == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const Options options = parse(argc, argv);
    if (::access(Nginx, X_OK) != 0)
    {
        std::cerr << "needs " << Nginx << " (apt-get install nginx-light)\n";
        return 2;
    }
    const int two = round(options, 2);
    const int one = round(options, 1);
    return two == 0 && one == 0 ? 0 : 1;
}
