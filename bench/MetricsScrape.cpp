// Scrapes the metrics text of a server holding many open documents and compares the time per
// scrape with a "GET /" on the same server, one request per connection, one at a time.
//   bench_MetricsScrape [--documents N] [--requests R] [--prespawn K] [--server PATH]
// Run as root from the build tree (the server is found beside this program by default).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BenchDocument.hpp"
#include "BenchServer.hpp"
#include "DocumentClient.hpp"
#include "FreePort.hpp"
#include "HttpExchange.hpp"
#include "TempDir.hpp"
#include "WaitFor.hpp"

namespace
{
using Clock = std::chrono::steady_clock;

// Both the server's settings and the scrape's authorization take it from here, so the two cannot
// differ. It is joined into XML as it stands, so it must stay free of characters such as < and &.
const std::string Password = "bench-metrics-password";

// The defaults hold for options not given. parse keeps the three counts at 1 or more, and
// timePerRequest relies on that when it divides by the count.
struct Options
{
    int documents = 100;
    int requests = 500;
    int prespawn = 8;
    std::string server;
};

// Reads names and values in pairs: an unknown name is skipped with its value, and a last name
// without a value is ignored. atoi turns text that is no number into 0, which is then raised to 1,
// so "--requests abc" makes one request.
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
        else if (name == "--requests")
            options.requests = std::max(1, std::atoi(value.c_str()));
        else if (name == "--prespawn")
            options.prespawn = std::max(1, std::atoi(value.c_str()));
        else if (name == "--server")
            options.server = bench::absoluteServer(value);
    }
    return options;
}

/// Microseconds per request over count requests; failed counts answers that do not begin with
/// a 200.
double timePerRequest(int count, const std::function<std::string()>& ask, int& failed)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (ask().find(" 200 OK\r\n") == std::string::npos)
            ++failed;
    // Failed requests stay in the mean: 500 requests in 0.25 s give 500 us, whatever they
    // answered.
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// Finds a line made of the name, one space and a whole number, and returns the digits, or "?" when
// there is none. The line start in the pattern keeps a longer name with the same ending from
// matching: "kit_assigned_count 7" gives "7", "old_kit_assigned_count 7" gives "?". A fraction
// such as "7.5" gives "?" too.
std::string value(const std::string& text, const std::string& name)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex("(^|\n)" + name + " (-?[0-9]+)\n"))
               ? match[2].str()
               : std::string("?");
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
    // The extra settings enable the admin console with the login that the scrape sends.
    const pid_t server = bench::startServer(
        options.server, dir, port, options.prespawn,
        "<admin_console><enable>true</enable><enable_pam>false</enable_pam><username>admin"
        "</username><password>"
            + Password + "</password></admin_console>");
    const bool ready = testsupport::waitFor(
        [&]
        {
            return bench::slurp(dir / "stderr.txt").find("Ready to accept connections")
                   != std::string::npos;
        },
        std::chrono::seconds(60));
    if (!ready)
    {
        std::cerr << "the server did not start:\n" << bench::slurp(dir / "stderr.txt") << '\n';
        bench::stopServer(server);
        return 1;
    }

    // Sized before the workers start, so each can fill its own slots without a lock and the vector
    // never moves.
    std::vector<std::unique_ptr<document_e2e::DocumentClient>> clients(docs.size());
    std::atomic<std::size_t> next{ 0 };
    std::atomic<int> notOpened{ 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back(
            [&]
            {
                // The atomic increment hands each index to one worker only. With 100 documents the
                // workers share 0 to 99, then each draws one number past the end and stops, which
                // leaves next at 108.
                for (std::size_t i = next++; i < docs.size(); i = next++)
                    if (!bench::openDocument(port, docs[i], clients[i]))
                        ++notOpened;
            });
    for (std::thread& worker : workers)
        worker.join();
    // Settled: the admin console has heard of every view, the spare kits are back.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // Both request texts are built once, outside the timed loops.
    const std::string root = routing_e2e::get("/", "127.0.0.1");
    const std::string scrape = routing_e2e::get("/sorvane/getMetrics", "127.0.0.1",
                                                routing_e2e::basic("admin", Password));
    const auto askRoot = [&] { return routing_e2e::exchange(port, root); };
    const auto askMetrics = [&] { return routing_e2e::exchange(port, scrape); };
    // Warm both paths once.
    askRoot();
    // Taken while the documents are open, for the summary only; failures of these two warming
    // requests are not counted.
    const std::string sample = routing_e2e::body(askMetrics());

    // Both timed runs add to this one counter.
    int failed = 0;
    const double rootMicros = timePerRequest(options.requests, askRoot, failed);
    const double metricsMicros = timePerRequest(options.requests, askMetrics, failed);

    std::cout << "documents open:            " << (options.documents - notOpened) << " of "
              << options.documents << " (metrics: kit_assigned_count "
              << value(sample, "kit_assigned_count") << ", document_active_views_all_count_total "
              << value(sample, "document_active_views_all_count_total") << ", "
              << sample.size() << " bytes)\n"
              << "GET / :                    " << rootMicros << " us per request\n"
              << "GET /sorvane/getMetrics :  " << metricsMicros << " us per scrape\n"
              << "scrape / root:             " << metricsMicros / rootMicros << '\n'
              << "requests each:             " << options.requests << ", failed " << failed
              << '\n';

    // The clients live until here so that their documents stay open through both timed runs.
    clients.clear();
    bench::stopServer(server);
    // A document that did not open does not stop the timing, but it makes the exit status 1, as a
    // failed request does.
    return notOpened == 0 && failed == 0 ? 0 : 1;
}
