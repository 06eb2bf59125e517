// The metrics text over HTTP from the running server with our kit: the login gate's headers,
// the length of the whole text, its lines in order, and figures that follow the machine, our
// spare kits and the documents that open.
#include <fstream>
#include <regex>
#include <sstream>

#include "../support/MetricNames.hpp"
#include "DocumentSaveFixture.hpp"
#include "HttpExchange.hpp"

using routing_e2e::basic;
using routing_e2e::body;
using routing_e2e::header;

namespace
{
// A password no checkout path holds.
const std::string Password = "pw-metrics-5Kq9";

/// MemTotal of the machine, in kB.
uint64_t memTotalKb()
{
    // A line such as "MemTotal:  16384 kB" gives 16384: the 9 characters of the label are cut off,
    // and stoull skips the blanks and stops at the unit. Without such a line the result is 0.
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line))
        if (line.rfind("MemTotal:", 0) == 0)
            return std::stoull(line.substr(9));
    return 0;
}

// Finds a line made up of the name, one space and a whole number. The name has to start the line,
// so kit_count is not found inside a longer name that ends the same way. It is used as part of a
// regular expression, so special characters in it would count as such. A missing line gives -2,
// which fails the checks for zero or more.
long long valueOf(const std::string& text, const std::string& name)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("(^|\n)" + name + " (-?[0-9]+)\n")))
        return -2;
    return std::stoll(match[2]);
}

class AdminMetrics : public DocumentSaveFixture
{
protected:
    void startMetricsServer()
    {
        startSaveServer("<admin_console><enable>true</enable><enable_pam>false</enable_pam>"
                        "<username>admin</username><password>"
                        + Password + "</password></admin_console>");
    }

    // The argument is added to the request as raw header lines; an empty one sends no credentials.
    std::string ask(const std::string& extra)
    {
        return routing_e2e::exchange(_port, routing_e2e::get("/sorvane/getMetrics",
                                                             "127.0.0.1", extra));
    }

    std::string metrics() { return body(ask(basic("admin", Password))); }

    /// Our forkit's children named as spare kits.
    int spareKits() const
    {
        int count = 0;
        for (const int kit : _daemon->kitPids())
        {
            std::string comm = daemon_test::slurp("/proc/" + std::to_string(kit) + "/comm");
            // The file ends in a newline, which the pattern has to include as the whole text must
            // match. A kit named kit_12, without the spare part, is not counted.
            if (std::regex_match(comm, std::regex("kit_spare_[0-9]+\n")))
                ++count;
        }
        return count;
    }

    /// Metrics read while our spare kits stayed as many as before and after it.
    std::string settledMetrics()
    {
        // The server keeps refilling its spare kits, so one reading could mix two states. A text
        // is accepted only if its own count equals the number of spare kits seen before and after
        // it: 2 before, 1 in the text and 2 after means another try. On a timeout the last text is
        // returned along with the failure.
        std::string text;
        EXPECT_TRUE(daemon_test::waitFor(
            [&]
            {
                const int before = spareKits();
                text = metrics();
                return before == spareKits() && valueOf(text, "kit_unassigned_count") == before;
            }))
            << text << tail();
        return text;
    }
};
} // namespace

TEST_F(AdminMetrics, AdministratorGetsTheWholeTextWithItsLength)
{
    startMetricsServer();
    // Missing and wrong credentials are both refused before the real request is made.
    EXPECT_EQ(0u, ask("").find("HTTP/1.1 401")) << tail();
    EXPECT_EQ(0u, ask(basic("admin", "wrong")).find("HTTP/1.1 401")) << tail();

    const std::string answer = ask(basic("admin", Password));
    // Only the status line is matched, with either HTTP version.
    ASSERT_TRUE(std::regex_search(answer.substr(0, answer.find("\r\n")),
                                  std::regex("^HTTP/1\\.[01] 200 OK$")))
        << answer;
    EXPECT_EQ("text/plain", header(answer, "Content-Type"));
    EXPECT_EQ("1; mode=block", header(answer, "X-XSS-Protection"));
    EXPECT_EQ("no-referrer", header(answer, "Referrer-Policy"));
    EXPECT_EQ("nosniff", header(answer, "X-Content-Type-Options"));
    EXPECT_EQ("ZORVWSD HTTP Agent 3.1.0", header(answer, "User-Agent"));
    EXPECT_TRUE(std::regex_match(header(answer, "Last-Modified"),
                                 std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                            "\\d{2}:\\d{2}:\\d{2} GMT")))
        << answer;
    const std::string text = body(answer);
    // The length must cover the whole body, so text cut short on the way is noticed here.
    EXPECT_EQ(std::to_string(text.size()), header(answer, "Content-Length")) << answer;
    EXPECT_EQ(metrics_test::shape(), metrics_test::shapeOf(text));

    // The machine reports kB and the metric bytes: 16384 kB must appear as 16777216.
    EXPECT_EQ(static_cast<long long>(memTotalKb() * 1024),
              valueOf(text, "global_host_system_memory_bytes"));
    EXPECT_GE(valueOf(text, "global_memory_free_bytes"), 0);
    // Free memory is no separate reading but what is available less what is used, and all three
    // come from the same text.
    EXPECT_EQ(valueOf(text, "global_memory_available_bytes")
                  - valueOf(text, "global_memory_used_bytes"),
              valueOf(text, "global_memory_free_bytes"))
        << text;
    // The exact figures depend on what is running, so these are lower bounds; the -2 for a missing
    // line fails them as well.
    EXPECT_GE(valueOf(text, "sorvane_count"), 1);
    EXPECT_GT(valueOf(text, "sorvane_thread_count"), 1);
    EXPECT_GT(valueOf(text, "sorvane_memory_used_bytes"), 0);
    EXPECT_GE(valueOf(text, "forkit_count"), 1);
    EXPECT_GE(valueOf(text, "forkit_thread_count"), 1);
    EXPECT_GT(valueOf(text, "forkit_memory_used_bytes"), 0);
}

TEST_F(AdminMetrics, CountsFollowOurSpareKitsAndTheDocumentsThatOpen)
{
    startMetricsServer();
    // The state before a document is open: the kits are all spare, so the total equals the
    // unassigned count.
    const std::string idle = settledMetrics();
    EXPECT_GE(valueOf(idle, "kit_unassigned_count"), 1) << idle;
    EXPECT_EQ(0, valueOf(idle, "kit_assigned_count")) << idle;
    EXPECT_EQ(valueOf(idle, "kit_unassigned_count"), valueOf(idle, "kit_count")) << idle;
    EXPECT_EQ(0, valueOf(idle, "document_all_views_all_count_total")) << idle;

    Editor first = openEditor(document("first.odt"));
    Editor second = openEditor(document("second.odt"));
    ASSERT_GT(first.kit, 0) << tail();
    ASSERT_GT(second.kit, 0) << tail();

    std::string open;
    // The documents reach the figures some time after the editors have opened, so the settled text
    // is read again until both are counted.
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            open = settledMetrics();
            return valueOf(open, "kit_assigned_count") == 2
                   && valueOf(open, "document_active_views_all_count_total") == 2;
        }))
        << open;
    // With 1 spare kit and the 2 that hold documents the total is 3.
    EXPECT_EQ(valueOf(open, "kit_unassigned_count") + 2, valueOf(open, "kit_count")) << open;
    EXPECT_EQ(2, valueOf(open, "document_all_views_all_count_total")) << open;
    EXPECT_EQ(2, valueOf(open, "document_active_views_active_count_total")) << open;
    // The total adds up both documents, while the maximum is that of a single one, so it stays at
    // 1.
    EXPECT_EQ(1, valueOf(open, "document_active_views_active_count_max")) << open;
    EXPECT_GE(valueOf(open, "kit_thread_count_min"), 1) << open;

    first->leave();
    std::string closed;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            // Read without settling, as the figures checked from here on concern documents and not
            // spare kits.
            closed = metrics();
            return valueOf(closed, "document_expired_views_all_count_total") == 1;
        },
        std::chrono::seconds(30)))
        << closed;
    // The closed document moves from active to expired and stays in the overall count: 1 active
    // and 1 expired still make 2.
    EXPECT_EQ(1, valueOf(closed, "document_active_views_all_count_total")) << closed;
    EXPECT_EQ(2, valueOf(closed, "document_all_views_all_count_total")) << closed;
}
