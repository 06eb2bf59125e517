// The admin console's WebSocket against the daemon with our kit: the upgrade and its refusals,
// the login with the admin cookie's token, the commands an administrator sends, and what the
// server logs of them.
#include "AdminSocketFixture.hpp"

using document_e2e::DocumentClient;
using routing_e2e::basic;
using routing_e2e::header;
using namespace admin_e2e;

TEST_F(AdminSocket, RefusedRequestsGetOneAnswerEach)
{
    startWith();
    const std::string plain = ask(get("/zorv/adminws"));
    EXPECT_EQ(0u, plain.find("HTTP/1.1 400")) << plain;
    EXPECT_EQ("0", header(plain, "Content-Length")) << plain;
    EXPECT_EQ(std::string::npos, plain.find("HTTP/1.", 1)) << plain;

    // Any case of the header's value is an upgrade.
    auto raw = std::make_unique<RawClient>(_port);
    raw->send(get("/zorv/adminws",
                  std::regex_replace(Upgrade, std::regex("websocket"), "WebSocket")));
    EXPECT_EQ(0u, raw->receiveUntil("\r\n\r\n").find("HTTP/1.1 101")) << log();
    EXPECT_NE(std::string::npos, log().find("Admin::handleInitialRequest bad request"));
}

TEST_F(AdminSocket, ADisabledConsoleRefusesEveryUpgradeWith403)
{
    startWith("<admin_console><enable>false</enable></admin_console>");
    for (const std::string path : { "/zorv/adminws", "/zorv/adminws/somemodule" })
    {
        auto raw = std::make_unique<RawClient>(_port);
        raw->send(get(path, Upgrade));
        const std::string answer = raw->receiveUntil("\r\n\r\n");
        EXPECT_EQ(0u, answer.find("HTTP/1.1 403")) << path << answer;
        EXPECT_EQ("0", header(answer, "Content-Length")) << path << answer;
        // One answer, then the end of the connection.
        EXPECT_TRUE(raw->atEnd()) << path;
    }
    EXPECT_NE(std::string::npos, log().find("Request for disabled admin console"));
}

TEST_F(AdminSocket, OnlyAValidTokenLogsIn)
{
    startWith();
    std::string forged = adminToken(Password);
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
    const struct
    {
        std::string name;
        std::string message;
        std::string reply;
    } refusals[] = {
        { "command before auth", "documents", "NotAuthenticated" },
        { "auth alone", "auth", "InvalidAuthToken" },
        { "forged token", "auth jwt=" + forged, "InvalidAuthToken" },
        { "token without its name", "auth " + adminToken(Password), "InvalidAuthToken" },
    };
    for (const auto& c : refusals)
    {
        auto raw = open();
        raw->send(Frames::make(Text, c.message));
        Frames::expectRefusal(*raw, c.reply, c.name);
    }

    // A later failed login closes an authenticated connection too.
    auto raw = authenticated();
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));
    raw->send(Frames::make(Text, "auth jwt=" + forged));
    Frames::expectRefusal(*raw, "InvalidAuthToken", "second login");
}

TEST_F(AdminSocket, MonitoringCommandsAnswer)
{
    startWith();
    auto raw = authenticated();

    EXPECT_EQ(0u, ask(*raw, "version").find("zorvserver {"));
    EXPECT_EQ(0u, next(*raw).find("cvkitversion "));
    EXPECT_EQ("documents {\"documents\":[]}", ask(*raw, "  documents  more \nsecond line"));
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));
    EXPECT_EQ("active_users_count 0", ask(*raw, "active_users_count"));
    const std::string uptime = ask(*raw, "uptime");
    EXPECT_TRUE(std::regex_match(uptime, std::regex("uptime \\d+\\.\\d{6}"))) << uptime;
    EXPECT_EQ("sent_bytes 0", ask(*raw, "sent_bytes"));
    EXPECT_EQ(0u, ask(*raw, "history").find("{ \"History\": { \"documents\" : ["));
}

TEST_F(AdminSocket, CommandsThatAnswerNothingLeavePidOneAlone)
{
    startWith();
    auto raw = authenticated();
    for (const std::string command :
         { "kill 1", "kill abc", "kill 99999999999", "kill", "kill 1 2", "subscribe",
           "unsubscribe", "noSuchCommand with args", "   ", "subscribe documents" })
        raw->send(Frames::make(Text, command));
    // Nothing came before the answer to the command after them.
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));
    EXPECT_EQ(0, ::kill(1, 0));

    const std::string text = log();
    for (const char* line : { "Invalid PID to kill (not a document pid)",
                              "Invalid PID to kill (invalid argument): abc",
                              "Invalid PID to kill (out of range): 99999999999",
                              "未知指令:\"noSuchCommand with args\"", "未知指令:\"subscribe\"",
                              "too few tokens" })
        EXPECT_NE(std::string::npos, text.find(line)) << line;
}

TEST_F(AdminSocket, SecretsNeverReachTheLog)
{
    startWith();
    const std::string token = adminToken(Password);
    auto raw = open();
    raw->send(Frames::make(Text, "auth jwt=" + token));
    for (const std::string& command : std::vector<std::string>{
             "isConfigAuthOk admin " + Password, "setAdminPassword admin new-pw-3Xz",
           "setConfig %7B%22a%22%3A%22cfg-secret-7Yw%22%7D",
           "setSSLSecurePassword ssl-pw-5Rt", "ensureSSLPasswordConfirm ssl-pw-5Rt" })
        raw->send(Frames::make(Text, command));
    // The commands' own answers (where a group of commands is built in) come first.
    raw->send(Frames::make(Text, "active_docs_count"));
    int answers = 0;
    while (next(*raw) != "active_docs_count 0")
        ASSERT_LT(++answers, 5);

    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Recv: auth tokens 2")) << text;
    EXPECT_NE(std::string::npos, text.find("Recv: setConfig tokens 2")) << text;
    for (const std::string& secret :
         std::vector<std::string>{ token.substr(token.rfind('.') + 1), Password, "new-pw-3Xz",
                                   "cfg-secret-7Yw", "ssl-pw-5Rt" })
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}

TEST_F(AdminSocket, ShutdownEndsTheServerCleanly)
{
    startWith();
    auto raw = authenticated();
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));
    raw->send(Frames::make(Text, "shutdown"));
    EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(30))) << log();
    EXPECT_NE(std::string::npos, log().find("Shutdown requested by admin."));
    _daemon.reset();
}

TEST_F(AdminSocket, SettingsLevelsAndTheLogTail)
{
    const std::string logFile = dir().path() + "/server.log";
    startWith(AdminConsole,
              "<per_document><limit_virt_mem_mb>0</limit_virt_mem_mb><limit_stack_mem_kb>8000"
              "</limit_stack_mem_kb><limit_file_size_mb>0</limit_file_size_mb>"
              "<limit_num_open_files>0</limit_num_open_files></per_document>",
              { "--override=logging.file[@enable]=true",
                "--override=logging.file.property[0]=" + logFile,
                "--override=logging.file.property[3]=true" });
    auto raw = authenticated();
    EXPECT_EQ("settings mem_stats_size=100 mem_stats_interval=2000 cpu_stats_size=100 "
              "cpu_stats_interval=1000 net_stats_size=200 net_stats_interval=2000 "
              "limit_virt_mem_mb=0 limit_stack_mem_kb=8000 limit_file_size_mb=0 "
              "limit_num_open_files=0 ",
              ask(*raw, "settings"));
    EXPECT_EQ("channel_list wsd=trace kit=information", ask(*raw, "channel_list"));
    EXPECT_EQ("channel_list wsd=debug kit=information",
              ask(*raw, "update-log-levels wsd=debug kit"));

    const std::string lines = ask(*raw, "log_lines");
    ASSERT_EQ(0u, lines.find("log_lines \n")) << lines.substr(0, 300);
    std::vector<std::string> tail;
    std::istringstream in(lines.substr(11));
    for (std::string line; std::getline(in, line);)
        tail.push_back(line);
    EXPECT_GE(500u, tail.size());
    ASSERT_LT(1u, tail.size());
    // Newest first: the level change is logged after the start.
    const auto at = [&tail](const std::string& text)
    {
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (tail[i].find(text) != std::string::npos)
                return i;
        return tail.size();
    };
    EXPECT_LT(at("Recv: update-log-levels"), at("Initializing wsd."))
        << tail.front() << "\n" << tail.back();
}

TEST_F(AdminSocket, ASubscriberSeesTheNewIntervalAndItsSamples)
{
    startWith();
    auto raw = authenticated();
    raw->send(Frames::make(Text, "subscribe settings mem_stats"));
    EXPECT_EQ("settings mem_stats_interval=100", ask(*raw, "set mem_stats_interval=70"));
    // The same interval again changes nothing: the next frames are samples.
    raw->send(Frames::make(Text, "set mem_stats_interval=100"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0u, next(*raw).find("mem_stats ")) << i;
}

TEST_F(AdminSocket, ANewStackLimitReachesTheForkitAndLaterKits)
{
    startWith();
    auto raw = authenticated();
    ASSERT_TRUE(daemon_test::waitFor([this] { return !kits().empty(); })) << log();
    const std::set<int> before = kits();
    const std::size_t framesBefore = forkitFrames().size();

    raw->send(Frames::make(Text, "subscribe settings"));
    EXPECT_EQ("settings limit_stack_mem_kb=7000", ask(*raw, "set limit_stack_mem_kb=7000"));
    ASSERT_TRUE(daemon_test::waitFor([&] { return forkitFrames().size() > framesBefore; }));
    const std::vector<std::string> frames = forkitFrames();
    EXPECT_EQ("setconfig limit_virt_mem_mb 0\\nsetconfig limit_stack_mem_kb 7000\\n"
              "setconfig limit_file_size_mb 0\\nsetconfig limit_num_open_files 0\\n",
              frames.back());

    // A document takes the spare kit; the one forked in its place has the new limit.
    const std::string docUri = "file://" + dir().write("docs/limits.txt", "text");
    auto client = std::make_unique<DocumentClient>(_port, docUri);
    client->send("load url=" + docUri);
    EXPECT_NE("", client->waitText("status:")) << log();
    int fresh = 0;
    ASSERT_TRUE(daemon_test::waitFor(
        [&]
        {
            for (int pid : kits())
                if (before.count(pid) == 0)
                    fresh = pid;
            return fresh != 0;
        }))
        << log();
    const std::string limits = daemon_test::slurp("/proc/" + std::to_string(fresh) + "/limits");
    EXPECT_TRUE(std::regex_search(limits, std::regex("Max stack size +7168000 +7168000")))
        << limits;

    // The document is gone before the server is asked to stop.
    client.reset();
    EXPECT_TRUE(daemon_test::waitFor(
        [&] { return ask(*raw, "active_docs_count") == "active_docs_count 0"; }));
}

TEST_F(AdminSocket, AnOpenDocumentIsListedWithItsViewUntilItCloses)
{
    startWith();
    auto raw = authenticated();
    const std::string docUri = "file://" + dir().write("docs/listed.txt", "text");
    {
        DocumentClient client(_port, docUri);
        client.send("load url=" + docUri);
        EXPECT_NE("", client.waitText("status:")) << log();
        std::string documents;
        ASSERT_TRUE(daemon_test::waitFor(
            [&]
            {
                documents = ask(*raw, "documents");
                return documents.find("listed.txt") != std::string::npos;
            }))
            << documents;
        EXPECT_NE(std::string::npos, documents.find("\"activeViews\":1")) << documents;
        EXPECT_EQ("active_docs_count 1", ask(*raw, "active_docs_count"));
    }
    std::string documents;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            documents = ask(*raw, "documents");
            return documents == "documents {\"documents\":[]}";
        }))
        << documents;
}

TEST_F(AdminSocket, KillEndsTheKitOfAListedDocument)
{
    startWith();
    auto raw = authenticated();
    const std::string docUri = "file://" + dir().write("docs/killed.txt", "text");
    DocumentClient client(_port, docUri);
    client.send("load url=" + docUri);
    EXPECT_NE("", client.waitText("status:")) << log();
    std::smatch match;
    std::string documents;
    ASSERT_TRUE(daemon_test::waitFor(
        [&]
        {
            documents = ask(*raw, "documents");
            return std::regex_search(documents, match, std::regex("\"pid\":(\\d+)"));
        }))
        << documents;
    const int pid = std::stoi(match[1]);
    ASSERT_EQ(1u, kits().count(pid)) << documents;

    // A token that starts with the number is the number.
    raw->send(Frames::make(Text, "kill " + std::to_string(pid) + "abc"));
    EXPECT_TRUE(daemon_test::waitFor([&] { return kits().count(pid) == 0; }));
    // The broker sees its kit end, and the model drops the document.
    EXPECT_TRUE(daemon_test::waitFor(
        [&] { return ask(*raw, "active_docs_count") == "active_docs_count 0"; }));
    EXPECT_NE(std::string::npos, log().find("Admin request to kill PID: " + std::to_string(pid)));
}

TEST_F(AdminSocket, SetStopsAtTheFirstBadValue)
{
    startWith();
    auto raw = authenticated();
    raw->send(Frames::make(Text, "set cpu_stats_size=50 bad=x mem_stats_size=20"));
    raw->send(Frames::make(Text, "subscribe settings"));
    EXPECT_EQ("settings limit_num_open_files=-1", ask(*raw, "set limit_num_open_files=-1"));
    EXPECT_EQ("settings limit_foo=5", ask(*raw, "set limit_foo=5"));
    const std::string settings = ask(*raw, "settings");
    for (const char* item : { " mem_stats_size=100 ", " cpu_stats_size=50 ",
                              " limit_num_open_files=18446744073709551615 " })
        EXPECT_NE(std::string::npos, settings.find(item)) << item << settings;
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Invalid setting value: x for bad"));
    EXPECT_NE(std::string::npos, text.find("Unknown limit: limit_foo"));
}
