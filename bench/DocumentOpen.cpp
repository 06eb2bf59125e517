// Opens many documents on one running server, one session each, and reports the server's
// resident memory per open document and the time to open them. Each document is a local file;
// each gets its own broker and a short-lived kit from our development forkit.
//   bench_DocumentOpen [--documents N] [--parallel P] [--prespawn K] [--server PATH]
// Run as root from the build tree (the server is found beside this program by default).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
    int documents = 1000;
    int parallel = 8;
    int prespawn = 16;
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
        if (name == "--documents")
            options.documents = std::max(1, std::atoi(value.c_str()));
        else if (name == "--parallel")
            options.parallel = std::max(1, std::atoi(value.c_str()));
        else if (name == "--prespawn")
            options.prespawn = std::max(1, std::atoi(value.c_str()));
        else if (name == "--server")
            options.server = bench::absoluteServer(value);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const Options options = parse(argc, argv);
    TempDir dir;
    std::vector<std::string> docs;
    for (int i = 0; i < options.documents; ++i)
        docs.push_back("file://" + dir.write("docs/doc" + std::to_string(i) + ".txt",
                                             "document " + std::to_string(i)));

    const int port = testsupport::freePort();
    const pid_t server = bench::startServer(options.server, dir, port, options.prespawn);
    const bool ready = testsupport::waitFor(
        [&] { return bench::slurp(dir / "stderr.txt").find("Ready to accept connections") != std::string::npos; },
        std::chrono::seconds(60));
    if (!ready)
    {
        std::cerr << "the server did not start:\n" << bench::slurp(dir / "stderr.txt") << '\n';
        bench::stopServer(server);
        return 1;
    }
    // Settled: the spare kits are there.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = bench::residentKb(server);

    std::vector<std::unique_ptr<document_e2e::DocumentClient>> clients(docs.size());
    const Clock::time_point start = Clock::now();
    const int failed = bench::openAll(port, docs, clients, options.parallel);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = bench::residentKb(server);

    const int opened = options.documents - failed;
    std::cout << "documents opened:           " << opened << " of " << options.documents
              << " (" << options.parallel << " at a time)\n"
              << "time to open them:          " << seconds << " s ("
              << (seconds * 1000.0 / options.documents) << " ms per document)\n"
              << "server resident memory:     " << before << " kB before, " << after
              << " kB with them open\n"
              << "resident memory per document: "
              << (opened > 0 ? static_cast<double>(after - before) / opened : 0.0) << " kB\n";

    clients.clear();
    bench::stopServer(server);
    return failed == 0 ? 0 : 1;
}
