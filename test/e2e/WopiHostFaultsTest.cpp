// A broken or hostile WOPI host against the running server: a download that did not come whole
// fails the load and the host's copy stays, an upload answer that did not come whole leaves a
// recovery copy, a trickling host holds the document's other users and the shutdown no longer
// than the time-out, and a huge CheckFileInfo answer is refused without the memory it asks for.
#include "DocumentSaveFixture.hpp"

#include <fstream>
#include <regex>

namespace
{
using Clock = std::chrono::steady_clock;

const std::string Ok = "HTTP/1.1 200 OK\r\n";

WopiHost::Answer wireAnswer(const std::string& operation, const std::string& id,
                            const std::string& bytes, int times = 1)
{
    WopiHost::Answer answer(operation);
    answer.file = id;
    answer.wire = bytes;
    answer.times = times;
    return answer;
}

/// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when not there.
long statusKb(int pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ':', 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

/// The bound of the server's growth in kB. The race detector's shadow memory grows by
/// several times each byte the server touches, and counts as the server's.
#if defined(__SANITIZE_THREAD__)
constexpr long GrowthBoundKb = 5 * 64 * 1024;
#else
constexpr long GrowthBoundKb = 64 * 1024;
#endif

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class WopiHostFaults : public DocumentSaveFixture
{
protected:
    std::string recoveryConfig() const
    {
        return "<per_document><recovery_path>" + _recovery.path()
               + "</recovery_path></per_document>";
    }

    /// Waits until the log names a recovery copy; its path, or empty.
    std::string waitRecoveryCopy()
    {
        const std::regex logged("Saved a recovery copy of \\[[^\\]]*\\] to \\[([^\\]]+)\\]\\.");
        std::smatch match;
        std::string err;
        daemon_test::waitFor(
            [&]
            {
                err = _daemon->stderrText();
                return std::regex_search(err, match, logged);
            },
            std::chrono::seconds(60));
        return match.empty() ? std::string() : std::string(match[1]);
    }

    /// Sends a ping; true when its pong came within the limit.
    static bool answersPing(Editor& editor, std::chrono::milliseconds limit)
    {
        const std::size_t before = document_e2e::countFrames(*editor.client, "pong ");
        editor->send("ping");
        return document_e2e::waitFrames(*editor.client, "pong ", before + 1, limit);
    }

    TempDir _recovery;
};
} // namespace

TEST_F(WopiHostFaults, ADownloadThatIsNotWholeFailsTheLoadAndTheHostKeepsItsCopy)
{
    startSaveServer();
    const struct
    {
        const char* name;
        std::string answer;
    } cases[] = {
        { "bad chunk size",
          Ok + "Transfer-Encoding: chunked\r\n\r\n6\r\nstored\r\nnot-hex\r\n x\r\n0\r\n\r\n" },
        { "chunked, cut before the last chunk",
          Ok + "Transfer-Encoding: chunked\r\n\r\n6\r\nstored\r\n" },
        { "only a status line", Ok },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string id = "cut-" + std::to_string(++n) + ".odt";
        const std::string docUri = wopiDocument(id, writer(), "stored document, whole");
        wopi().script(wireAnswer("GetFile", id, c.answer));
        auto client = connect(docUri);
        ASSERT_EQ(client->status(), 101) << tail();
        EXPECT_EQ(client->waitText("error: "), "error: cmd=storage kind=loadfailed") << tail();
        EXPECT_EQ(wopi().contents(id).value_or(""), "stored document, whole");
    }
    EXPECT_TRUE(wopi().requests("PUT").empty()) << "nothing half-loaded is ever saved";
}

TEST_F(WopiHostFaults, AnUploadAnswerThatIsNotWholeLeavesARecoveryCopyOfTheFinalSave)
{
    const struct
    {
        const char* name;
        std::string answer;
    } cases[] = {
        { "only a status line", "HTTP/1.1 200 OK" },
        { "a 200 whose body is cut",
          Ok + "Content-Length: 60\r\n\r\n{\"LastModifiedTime\":\"2026-" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startSaveServer(recoveryConfig());
        Editor editor = openEditor(wopiDocument("lost.odt", writer(), "stored"));
        type(editor, " never uploaded");
        ASSERT_TRUE(waitModified(editor)) << tail();
        wopi().script(wireAnswer("PUT", "lost.odt", c.answer, 100));
        editor->leave();

        const std::string copy = waitRecoveryCopy();
        ASSERT_FALSE(copy.empty()) << tail();
        EXPECT_EQ(daemon_test::slurp(copy), "stored never uploaded");
        EXPECT_GE(wopi().requests("PUT").size(), 1u);
        EXPECT_EQ(wopi().contents("lost.odt").value_or(""), "stored");
        editor.client.reset();
        stopServer();
        std::filesystem::remove(copy);
    }
}

TEST_F(WopiHostFaults, ADrippingHostFreezesNobodyBeyondTheTimeOutNorTheShutdown)
{
    startSaveServer("<net><connection_timeout_secs>3</connection_timeout_secs></net>");
    const std::string docUri = wopiDocument("drip.odt", writer(), "shared");
    Editor editor = openEditor(docUri);
    ASSERT_TRUE(answersPing(editor, std::chrono::seconds(10))) << tail();

    // A joining user's CheckFileInfo trickles in at a byte a second: minutes for the answer.
    WopiHost::Answer drip("CheckFileInfo");
    drip.file = "drip.odt";
    drip.body = std::string(R"({"BaseFileName":"drip.odt","UserCanWrite":true})");
    drip.dripSecs = 1;
    drip.times = 10;
    wopi().script(drip);
    const std::size_t infos = wopi().requests("CheckFileInfo").size();
    auto joining = connect(docUri);
    ASSERT_TRUE(wopi().waitForRequests("CheckFileInfo", infos + 1)) << tail();
    const Clock::time_point joined = Clock::now();
    EXPECT_TRUE(answersPing(editor, std::chrono::seconds(15)))
        << "the editor waits at most the time-out";
    EXPECT_LT(secondsSince(joined), 15);
    EXPECT_TRUE(answersPing(editor, std::chrono::seconds(5))) << tail();

    // Told to stop while another user's CheckFileInfo trickles: the stop waits no longer.
    auto another = connect(docUri);
    ASSERT_TRUE(wopi().waitForRequests("CheckFileInfo", infos + 2)) << tail();
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(terminate(), 0) << tail();
    EXPECT_LT(secondsSince(stopping), 30) << "the host would drip for minutes";
}

TEST_F(WopiHostFaults, BigMemoryCheckFileInfoOfAHundredMegabytesIsRefused)
{
    startSaveServer();
    // Warm up: the first load's own allocations are not the answer's.
    Editor editor = openEditor(wopiDocument("small.odt", writer(), "small"));
    const int server = _daemon->pid();
    for (const bool chunked : { false, true })
    {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        const std::string id = std::string("big-") + (chunked ? "chunked" : "length") + ".odt";
        const std::string docUri = wopiDocument(id, writer(), "big");
        const long peakBefore = statusKb(server, "VmHWM");
        const long residentBefore = statusKb(server, "VmRSS");
        ASSERT_GT(peakBefore, 0);

        WopiHost::Answer big("CheckFileInfo", 200, std::string(R"({"BaseFileName":"big.odt"})"));
        big.file = id;
        big.fillBytes = 100LL * 1000 * 1000;
        big.chunked = chunked;
        wopi().script(big);
        auto client = connect(docUri);
        ASSERT_EQ(client->status(), 101) << tail();
        EXPECT_FALSE(client->waitText("error: ", std::chrono::seconds(60)).empty()) << tail();

        const long peakGrowth = statusKb(server, "VmHWM") - peakBefore;
        EXPECT_LT(peakGrowth, GrowthBoundKb) << "kB the server's peak grew by";
        EXPECT_LT(statusKb(server, "VmRSS") - residentBefore, GrowthBoundKb);
        EXPECT_TRUE(answersPing(editor, std::chrono::seconds(10))) << tail();
    }
}
