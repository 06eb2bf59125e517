// The metrics text: its line writers, and the lines the model writes over made-up processes and
// documents it has seen come and go.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <Poco/Net/HTTPResponse.h>

#include "../support/MetricNames.hpp"
#include "AdminModelFixture.hpp"
#include "FakeProc.hpp"
#include "MetricsText.hpp"

namespace
{
std::string four(const std::string& prefix, const std::string& unit, uint64_t total,
                 uint64_t average, uint64_t min, uint64_t max)
{
    return prefix + "_total" + unit + ' ' + std::to_string(total) + '\n' + prefix + "_average"
           + unit + ' ' + std::to_string(average) + '\n' + prefix + "_min" + unit + ' '
           + std::to_string(min) + '\n' + prefix + "_max" + unit + ' ' + std::to_string(max)
           + '\n';
}

std::string zeros(const std::string& prefix, const std::string& unit = "")
{
    return four(prefix, unit, 0, 0, 0, 0);
}

/// The lines of the text from the first one named first.
std::string from(const std::string& text, const std::string& first)
{
    const std::size_t pos = text.find(first + ' ');
    return pos == std::string::npos ? std::string() : text.substr(pos);
}

std::string valueOf(const std::string& text, const std::string& name)
{
    const std::string line = name + ' ';
    std::size_t pos = text.compare(0, line.size(), line) == 0 ? 0 : text.find('\n' + line);
    if (pos == std::string::npos)
        return "none";
    const std::size_t start = pos + (pos == 0 ? 0 : 1) + line.size();
    return text.substr(start, text.find('\n', start) - start);
}

/// The model's lines follow the four global ones and their empty line.
std::string modelShape()
{
    return from(metrics_test::shape(), "sorvane_count");
}

uint64_t ticks() { return static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)); }

struct ProcHolder
{
    FakeProc proc;
};

class MetricsTextModel : private ProcHolder, public AdminModelFixture
{
protected:
    MetricsTextModel()
        : AdminModelFixture(ProcHolder::proc.path())
    {
    }

    FakeProc& procs() { return ProcHolder::proc; }

    std::string metrics()
    {
        std::ostringstream os;
        model.getMetrics(os);
        return os.str();
    }
};
} // namespace

TEST(MetricsText, AggregateLinesRoundTheAverageAndShowNoValuesAsZero)
{
    struct Case
    {
        std::vector<uint64_t> values;
        const char* prefix;
        const char* unit;
        std::string expected;
    };
    const Case cases[] = {
        { {}, "kit_x", "bytes", "kit_x_total_bytes 0\nkit_x_average_bytes 0\nkit_x_min_bytes 0\n"
                                "kit_x_max_bytes 0\n" },
        { { 1, 2, 2 }, "p", "", "p_total 5\np_average 2\np_min 1\np_max 2\n" },
        { { 1, 2 }, "p", "", "p_total 3\np_average 2\np_min 1\np_max 2\n" },
        { { 1, 1, 2 }, "p", "", "p_total 4\np_average 1\np_min 1\np_max 2\n" },
        { { 7 }, "", "s", "total_s 7\naverage_s 7\nmin_s 7\nmax_s 7\n" },
        { { 0, 9 }, "", "", "total 9\naverage 5\nmin 0\nmax 9\n" },
    };
    for (const Case& c : cases)
    {
        AggregateStats stats;
        for (const uint64_t value : c.values)
            stats.Update(value);
        std::ostringstream os;
        stats.Print(os, c.prefix, c.unit);
        EXPECT_EQ(c.expected, os.str()) << c.prefix << ' ' << c.values.size();
    }
}

TEST(MetricsText, ActiveAndExpiredLinesNameTheirPart)
{
    ActiveExpiredStats stats;
    stats.Update(4, true);
    stats.Update(2, false);
    stats.Update(6, false);
    std::ostringstream named;
    PrintDocActExpMetrics(named, "opened_time", "seconds", stats);
    EXPECT_EQ(four("document_all_opened_time", "_seconds", 12, 4, 2, 6)
                  + four("document_active_opened_time", "_seconds", 4, 4, 4, 4)
                  + four("document_expired_opened_time", "_seconds", 8, 4, 2, 6),
              named.str());

    std::ostringstream bare;
    ActiveExpiredStats().Print(bare, "", "", "");
    EXPECT_EQ(zeros("all") + zeros("active") + zeros("expired"), bare.str());

    std::ostringstream kit;
    PrintKitAggregateMetrics(kit, "cpu_time", "seconds", stats.expired);
    EXPECT_EQ(four("kit_cpu_time", "_seconds", 8, 4, 2, 6), kit.str());
}

TEST(MetricsText, GlobalLinesInBytesWithFreeMemoryNeverBelowZero)
{
    struct Case
    {
        MemoryFigures figures;
        uint64_t free;
    };
    const Case cases[] = {
        { { 16000, 8000, 3000 }, 5000 },
        { { 16000, 8000, 8000 }, 0 },
        // The service may use more than it was offered.
        { { 16000, 8000, 9000 }, 0 },
        { { 0, 0, 0 }, 0 },
    };
    for (const Case& c : cases)
    {
        std::ostringstream os;
        MetricsText::writeGlobal(os, c.figures);
        EXPECT_EQ("global_host_system_memory_bytes "
                      + std::to_string(c.figures.systemMemoryKb * 1024)
                      + "\nglobal_memory_available_bytes "
                      + std::to_string(c.figures.availableMemoryKb * 1024)
                      + "\nglobal_memory_used_bytes "
                      + std::to_string(c.figures.usedMemoryKb * 1024)
                      + "\nglobal_memory_free_bytes " + std::to_string(c.free * 1024) + "\n\n",
                  os.str());
    }
}

TEST(MetricsText, AnswerCarriesTheBodyLength)
{
    Poco::Net::HTTPResponse response;
    response.add("Content-Type", "text/plain");
    const std::string body = "a 1\n\nb 2\n";
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n" + body,
              MetricsText::answer(response, body));
}

TEST_F(MetricsTextModel, ProcessKitAndDocumentLinesOverOurKitsAndDocuments)
{
    const uint64_t t = ticks();
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    procs().add(100, "forkit", 1, 3 * t, t, 2, 10);
    procs().add(101, "kit_spare_1", 100);
    procs().add(102, "kit_spare_2", 100);
    procs().add(103, "kit_5", 100, 4 * t, t, 7);
    procs().add(104, "kit_6", 100, t, t / 2, 9);
    // Not ours: another forkit's kits, and a name no pattern takes whole.
    procs().add(105, "kit_spare_3", 999);
    procs().add(106, "kit_7", 999, 50 * t, 0, 30);
    procs().add(107, "kit_spare_x", 100);
    procs().add(108, "sorvane", 1);
    procs().add(109, "sorvane", 1);
    model.setForKitPid(100);
    model.addSegFaultCount(3);

    addView("A", "a1", 103);
    addView("A", "a2", 103);
    addView("B", "b1", 104);
    model.setViewLoadDuration("A", "a1", std::chrono::milliseconds(100));
    model.setViewLoadDuration("A", "a2", std::chrono::milliseconds(300));
    model.setViewLoadDuration("B", "b1", std::chrono::milliseconds(20));
    model.addBytes("A", 1000, 10);
    model.addBytes("B", 500, 5);
    model.setDocWopiDownloadDuration("A", std::chrono::milliseconds(40));
    model.setDocWopiDownloadDuration("B", std::chrono::milliseconds(60));
    model.setDocWopiUploadDuration("B", std::chrono::milliseconds(30));
    now += 50;
    model.removeDocument("A", "a2");
    now += 20;
    model.removeDocument("B");
    now += 30;

    const std::string text = metrics();
    EXPECT_EQ(modelShape(), metrics_test::shapeOf(text));

    // The server's own pid is no process of the made-up tree.
    EXPECT_EQ("sorvane_count 2\nsorvane_thread_count 0\nsorvane_cpu_time_seconds 0\n",
              text.substr(0, text.find("sorvane_memory_used_bytes")));
    EXPECT_EQ("forkit_count 1\nforkit_thread_count 2\nforkit_cpu_time_seconds 4\n"
              "forkit_memory_used_bytes "
                  + std::to_string(10 * page / 1024 * 1024)
                  + "\n\n"
                    "kit_count 4\nkit_unassigned_count 2\nkit_assigned_count 2\n"
                    "kit_segfault_count 3\n"
                  + four("kit_thread_count", "", 16, 8, 7, 9)
                  // No smaps for the live document: its memory reads 0.
                  + zeros("kit_memory_used", "_bytes")
                  + four("kit_cpu_time", "_seconds", 6, 3, 1, 5)
                  + "\n" + four("document_all_views_all_count", "", 3, 2, 1, 2)
                  + four("document_active_views_all_count", "", 2, 2, 2, 2)
                  + four("document_expired_views_all_count", "", 1, 1, 1, 1)
                  + four("document_active_views_active_count", "", 1, 1, 1, 1)
                  + four("document_active_views_expired_count", "", 1, 1, 1, 1) + "\n"
                  + four("document_all_opened_time", "_seconds", 170, 85, 70, 100)
                  + four("document_active_opened_time", "_seconds", 100, 100, 100, 100)
                  + four("document_expired_opened_time", "_seconds", 70, 70, 70, 70) + "\n"
                  + four("document_all_sent_to_clients", "_bytes", 1500, 750, 500, 1000)
                  + four("document_active_sent_to_clients", "_bytes", 1000, 1000, 1000, 1000)
                  + four("document_expired_sent_to_clients", "_bytes", 500, 500, 500, 500) + "\n"
                  + four("document_all_received_from_client", "_bytes", 15, 8, 5, 10)
                  + four("document_active_received_from_client", "_bytes", 10, 10, 10, 10)
                  + four("document_expired_received_from_client", "_bytes", 5, 5, 5, 5) + "\n"
                  + four("document_all_wopi_upload_duration", "_milliseconds", 30, 15, 0, 30)
                  + zeros("document_active_wopi_upload_duration", "_milliseconds")
                  + four("document_expired_wopi_upload_duration", "_milliseconds", 30, 30, 30, 30)
                  + "\n"
                  + four("document_all_wopi_download_duration", "_milliseconds", 100, 50, 40, 60)
                  + four("document_active_wopi_download_duration", "_milliseconds", 40, 40, 40, 40)
                  + four("document_expired_wopi_download_duration", "_milliseconds", 60, 60, 60,
                         60)
                  + "\n"
                  + four("document_all_view_load_duration", "_milliseconds", 420, 140, 20, 300)
                  + four("document_active_view_load_duration", "_milliseconds", 400, 200, 100, 300)
                  + four("document_expired_view_load_duration", "_milliseconds", 20, 20, 20, 20),
              from(text, "forkit_count"));
}

TEST_F(MetricsTextModel, NothingOpenAndNoKitsGiveZeroAggregates)
{
    const std::string text = metrics();
    EXPECT_EQ(modelShape(), metrics_test::shapeOf(text));
    // No forkit known: its lines are 0.
    EXPECT_EQ("forkit_count 0\nforkit_thread_count 0\nforkit_cpu_time_seconds 0\n"
              "forkit_memory_used_bytes 0\n\nkit_count 0\nkit_unassigned_count 0\n"
              "kit_assigned_count 0\nkit_segfault_count 0\n"
                  + zeros("kit_thread_count") + zeros("kit_memory_used", "_bytes")
                  + zeros("kit_cpu_time", "_seconds") + "\n",
              text.substr(text.find("forkit_count"),
                          text.find("document_all_views") - text.find("forkit_count")));
    for (const std::string& name : metrics_test::names())
    {
        if (name.compare(0, 9, "document_") == 0)
        {
            EXPECT_EQ("0", valueOf(text, name)) << name;
        }
    }
}

TEST(MetricsTextUnlisted, ProcessesThatCannotBeListedCountMinusOne)
{
    AdminModel model("/nonexistent/proc");
    std::ostringstream os;
    model.getMetrics(os);
    const std::string text = os.str();
    for (const char* name : { "sorvane_count", "forkit_count", "kit_count", "kit_unassigned_count",
                              "kit_assigned_count" })
        EXPECT_EQ("-1", valueOf(text, name)) << name;
}
