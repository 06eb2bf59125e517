// Opens many views of ONE document on one running server and reports the server's resident
// memory per view, the time and server CPU to open them, and its memory once all have left
// (against the start). Each round starts a fresh server; the document is a local file served
// by our development kit.
//   bench_DocumentViews [--views 100,1000,3000] [--parallel P] [--hold SECONDS] [--server PATH]
// Run as root from the build tree (the server is found beside this program by default). The
// open-file limit is raised to its hard limit: each view is a socket here and in the server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchDocument.hpp"
#include "BenchServer.hpp"
#include "DocumentClient.hpp"
#include "FreePort.hpp"
#include "TempDir.hpp"
#include "WaitFor.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

struct Options
{
    std::vector<int> views{ 100, 1000, 3000 };
    int parallel = 8;
    /// Seconds the server stays up after the report, to look at it.
    int hold = 0;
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
        if (name == "--views")
        {
            options.views.clear();
            std::istringstream in(value);
            std::string count;
            while (std::getline(in, count, ','))
                options.views.push_back(std::max(1, std::atoi(count.c_str())));
        }
        else if (name == "--parallel")
            options.parallel = std::max(1, std::atoi(value.c_str()));
        else if (name == "--hold")
            options.hold = std::max(0, std::atoi(value.c_str()));
        else if (name == "--server")
            options.server = bench::absoluteServer(value);
    }
    return options;
}

/// User and system CPU of a process in seconds, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid)
{
    const std::string stat = bench::slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Fields from the state on: utime and stime are the 12th and 13th.
    for (int i = 0; i < 13 && in >> field; ++i)
    {
        if (i == 11)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == 12)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t parentOf(pid_t pid)
{
    const std::string stat = bench::slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(end + 2));
    std::string state;
    pid_t parent = -1;
    in >> state >> parent;
    return parent;
}

/// Whether a kit of this server holds a document: "kit_<n>", not a spare, under its forkit.
bool documentKitRuns(pid_t server)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc))
    {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string comm = bench::slurp("/proc/" + std::to_string(pid) + "/comm");
        if (comm.compare(0, 4, "kit_") != 0 || comm.compare(0, 10, "kit_spare_") == 0)
            continue;
        const pid_t forkit = parentOf(pid);
        if (forkit > 0 && parentOf(forkit) == server)
        {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

/// What a round measured, for the ratios between rounds.
struct Figures
{
    int views = 0;
    double openSeconds = 0;
    double kbPerView = 0;
};

/// One round: a fresh server, count views of one document opened and closed. False when a
/// view failed to open or the server did not start.
bool round(const Options& options, int count, Figures& figures)
{
    TempDir dir;
    const std::string doc = "file://" + dir.write("docs/shared.txt", "one document, many views");
    const int port = testsupport::freePort();
    const pid_t server = bench::startServer(options.server, dir, port, 1);
    const bool ready = testsupport::waitFor(
        [&] { return bench::slurp(dir / "stderr.txt").find("Ready to accept connections") != std::string::npos; },
        std::chrono::seconds(60));
    if (!ready)
    {
        std::cerr << "the server did not start:\n" << bench::slurp(dir / "stderr.txt") << '\n';
        bench::stopServer(server);
        return false;
    }
    // Settled: the spare kit is there.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long startKb = bench::residentKb(server);
    const double startCpu = cpuSeconds(server);

    std::vector<std::unique_ptr<document_e2e::DocumentClient>> clients(count);
    // The first view loads the document; the others join it.
    int failed = bench::openDocument(port, doc, clients[0]) ? 0 : 1;
    const Clock::time_point start = Clock::now();
    failed += bench::openAll(port, std::vector<std::string>(count, doc), clients,
                             options.parallel, 1);
    const double openSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double openCpu = cpuSeconds(server) - startCpu;
    const long openKb = bench::residentKb(server);

    const Clock::time_point leaving = Clock::now();
    for (auto& client : clients)
        if (client)
            client->leave();
    clients.clear();
    const bool unloaded = testsupport::waitFor([&] { return !documentKitRuns(server); },
                                               std::chrono::seconds(120));
    const double closeSeconds = std::chrono::duration<double>(Clock::now() - leaving).count();
    // What the broker frees on its way out.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long endKb = bench::residentKb(server);
    const double endCpu = cpuSeconds(server) - startCpu;

    const int opened = count - failed;
    figures.views = count;
    figures.openSeconds = openSeconds;
    figures.kbPerView = opened > 0 ? static_cast<double>(openKb - startKb) / opened : 0.0;
    std::cout << "views " << count << ": opened " << opened << " (" << options.parallel
              << " at a time) in " << openSeconds << " s, server CPU " << openCpu << " s\n"
              << "  resident: " << startKb << " kB at start, " << openKb << " kB open, "
              << (opened > 0 ? static_cast<double>(openKb - startKb) / opened : 0.0)
              << " kB per view\n"
              << "  all left: " << (unloaded ? "unloaded" : "NOT unloaded") << " in "
              << closeSeconds << " s; " << endKb << " kB, " << (endKb - startKb) / 1024.0
              << " MB above the start; server CPU in all " << endCpu << " s\n";

    if (options.hold > 0)
    {
        std::cout << "  server " << server << " held for " << options.hold << " s" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(options.hold));
    }
    bench::stopServer(server);
    return failed == 0 && unloaded;
}
} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0)
    {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const Options options = parse(argc, argv);
    bool ok = true;
    std::vector<Figures> rounds;
    for (const int count : options.views)
    {
        Figures figures;
        ok = round(options, count, figures) && ok;
        rounds.push_back(figures);
    }
    // Against the previous round: the open time; against the first: the memory per view.
    for (std::size_t i = 1; i < rounds.size(); ++i)
    {
        const Figures& now = rounds[i];
        const Figures& before = rounds[i - 1];
        std::cout << "views " << now.views << " against " << before.views << ": open time x"
                  << (before.openSeconds > 0 ? now.openSeconds / before.openSeconds : 0.0);
        if (rounds[0].kbPerView > 0)
            std::cout << "; memory per view x" << now.kbPerView / rounds[0].kbPerView
                      << " that at " << rounds[0].views;
        std::cout << '\n';
    }
    return ok ? 0 : 1;
}
