// The admin console's model as the brokers feed it, seen in the state report (SIGUSR1): open
// documents and their views with their durations while they are open, none after they closed;
// and the names of the forkit and the kits in the process list.
#include <csignal>
#include <map>
#include <regex>
#include <sstream>

#include "DocumentSaveFixture.hpp"

namespace
{
/// What the report's durations show of one view and its document.
struct Durations
{
    long long download = -1;
    long long upload = -1;
    long long load = -1;
};

class AdminModelReports : public DocumentSaveFixture
{
protected:
    /// The admin part of a fresh state report: from "AdminModel:" to the next poll's part.
    std::string adminReport()
    {
        const std::size_t before = _daemon->stderrText().size();
        _daemon->signal(SIGUSR1);
        if (!_daemon->waitForStderr("Converter count: ", before))
            return std::string();
        const std::string err = _daemon->stderrText();
        const std::size_t start = err.find("AdminModel:", before);
        if (start == std::string::npos)
            return std::string();
        return err.substr(start, err.find("Converter count: ", start) - start);
    }

    /// The durations of each view in the report, by session id.
    static std::map<std::string, Durations> durations(const std::string& report)
    {
        static const std::regex document(
            "    \\[.*\\] wopi download (-?\\d+), wopi upload (-?\\d+)");
        static const std::regex view("      view (\\S+) load (-?\\d+)");
        std::map<std::string, Durations> found;
        std::istringstream lines(report.substr(report.find("  durations (ms):\n")));
        std::string line;
        Durations current;
        std::smatch match;
        while (std::getline(lines, line))
        {
            if (std::regex_match(line, match, document))
            {
                current.download = std::stoll(match[1]);
                current.upload = std::stoll(match[2]);
            }
            else if (std::regex_match(line, match, view))
            {
                Durations entry = current;
                entry.load = std::stoll(match[2]);
                found[match[1]] = entry;
            }
        }
        return found;
    }

    static bool has(const std::string& report, const std::string& text)
    {
        return report.find(text) != std::string::npos;
    }

    static std::string commOf(int pid)
    {
        std::string comm = daemon_test::slurp("/proc/" + std::to_string(pid) + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        return comm;
    }
};

constexpr int SlowLoadMs = 200;
} // namespace

TEST_F(AdminModelReports, OpenDocumentsAndViewsAreReportedWithTheirDurationsUntilClosed)
{
    startSaveServer("", { { "SORVANE_DEVKIT_SLOW_LOAD_MS", std::to_string(SlowLoadMs) } });
    // A host that answers slowly: the transfers take measurable time.
    WopiHost::Answer slowGet("GetFile");
    slowGet.file = "remote.odt";
    slowGet.dripSecs = 0.002;
    wopi().script(slowGet);
    const std::string remoteUri = wopiDocument("remote.odt", writer(), "remote bytes");
    const std::string localUri = document("local.odt", "local bytes");

    Editor local = openEditor(localUri);
    Editor remote = openEditor(remoteUri);
    ASSERT_FALSE(local.sid.empty()) << tail();
    ASSERT_FALSE(remote.sid.empty()) << tail();

    type(remote, " typed");
    WopiHost::Answer slowPut("PUT", 200,
                             std::string("{\"LastModifiedTime\":\"2026-12-02T10:00:00.000Z\"}"));
    slowPut.file = "remote.odt";
    slowPut.dripSecs = 0.002;
    wopi().script(slowPut);
    const std::size_t before = remote->received().size();
    EXPECT_EQ(save(remote), document_e2e::SavedResult) << tail();
    // Sent after the upload, whose duration went to the console before it.
    ASSERT_TRUE(document_e2e::waitFrameFrom(*remote.client, "lastmodtime: ", before)) << tail();

    // An unsaved edit: the model hears of the modified state.
    type(local, " edited");
    ASSERT_TRUE(waitModified(local)) << tail();

    const std::string open = adminReport();
    ASSERT_FALSE(open.empty()) << tail();
    EXPECT_TRUE(std::regex_search(open, std::regex("\\] pid " + std::to_string(local.kit)
                                                   + ", 1 active views, [^\n]*, modified\n")))
        << open;
    EXPECT_TRUE(has(open, "  live documents: 2\n")) << open;
    for (const Editor* editor : { &local, &remote })
    {
        EXPECT_TRUE(has(open, "] pid " + std::to_string(editor->kit) + ", 1 active views"))
            << open;
        EXPECT_TRUE(has(open, "      view " + editor->sid + " active\n")) << open;
    }
    const std::map<std::string, Durations> found = durations(open);
    ASSERT_EQ(1u, found.count(local.sid)) << open;
    ASSERT_EQ(1u, found.count(remote.sid)) << open;
    EXPECT_GE(found.at(local.sid).load, SlowLoadMs) << open;
    EXPECT_GE(found.at(remote.sid).load, SlowLoadMs) << open;
    // Local storage has no WOPI transfers; the host's slow answers took time.
    EXPECT_EQ(0, found.at(local.sid).download) << open;
    EXPECT_EQ(0, found.at(local.sid).upload) << open;
    EXPECT_GT(found.at(remote.sid).download, 0) << open;
    EXPECT_GT(found.at(remote.sid).upload, 0) << open;

    // The brokers' periodic traffic reports reach the totals.
    std::string traffic;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            traffic = adminReport();
            return std::regex_search(traffic, std::regex("sent/recv bytes: [1-9][0-9]*/[1-9]"));
        },
        std::chrono::seconds(20)))
        << traffic;

    local->leave();
    remote->leave();
    std::string closed;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            closed = adminReport();
            return has(closed, "  live documents: 0\n");
        },
        std::chrono::seconds(30)))
        << closed;
    EXPECT_TRUE(has(closed, "  expired documents: 2 kept")) << closed;
    EXPECT_FALSE(has(closed, "      view " + local.sid)) << closed;
    EXPECT_FALSE(has(closed, "      view " + remote.sid)) << closed;
}

TEST_F(AdminModelReports, ForkitAndKitsGoByTheirProcessNames)
{
    startSaveServer();
    const int forKit = _daemon->forKitPid();
    ASSERT_GT(forKit, 0);
    EXPECT_EQ("forkit", commOf(forKit));

    Editor editor = openEditor(document("named.odt"));
    ASSERT_GT(editor.kit, 0) << tail();
    EXPECT_TRUE(std::regex_match(commOf(editor.kit), std::regex("kit_[0-9]+")))
        << commOf(editor.kit);
    // The pool is refilled with a spare kit, which holds no document.
    int spare = 0;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            for (const int kit : _daemon->kitPids())
                if (std::regex_match(commOf(kit), std::regex("kit_spare_[0-9]+")))
                    spare = kit;
            return spare > 0;
        }))
        << tail();
    EXPECT_NE(spare, editor.kit);
}
