// Two servers with our kit behind nginx, configured with the repository's cluster file as it is:
// every request of a document reaches the server that holds it, documents spread over both,
// and a server that stops saves its documents while the other's stay open.
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../support/FreePort.hpp"
#include "../support/LoopbackConnect.hpp"
#include "../support/Subprocess.hpp"
#include "ConvertToFixture.hpp"
#include "DocumentSaveFixture.hpp"

using document_e2e::DocumentClient;
using document_e2e::uriEncoded;
using routing_e2e::body;

namespace
{
constexpr const char* Nginx = "/usr/sbin/nginx";
/// What a WOPISrc value and a clipboard URL encode beside the usual characters.
const std::string Reserved = ",/?:@&=+$#";

// Thread: the test's.
struct Server
{
    int port = 0;
    std::unique_ptr<daemon_test::Daemon> daemon;
    /// Ended and reaped; kept, since the end of a Daemon ends every process the test started.
    bool ended = false;

    std::string log() const { return daemon ? daemon->stderrText() : std::string(); }
    /// Whether its log shows that it loaded the document file of that name.
    bool holds(const std::string& name) const
    {
        return std::regex_search(log(), std::regex("Loading \\[[^\\]]*/" + name + "\\]"));
    }
};

// Thread: the test's; a document's view through nginx.
struct View
{
    std::string docUri;
    std::unique_ptr<DocumentClient> client;
};

class Cluster : public DaemonFixture
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(Nginx))
            GTEST_SKIP() << "nginx is not installed (" << Nginx << ")";
        _nginxPort = daemon_test::freePort();
        for (Server& server : _servers)
            server.port = daemon_test::freePort();
        const std::string config = writeConfig(
            "<ssl><enable>false</enable><termination>false</termination></ssl>"
            "<storage><filesystem allow=\"true\"/></storage>"
            "<logging><level>information</level></logging>"
            "<server_name>127.0.0.1:" + std::to_string(_nginxPort) + "</server_name>"
            "<convert_to>true</convert_to>"
            "<net><post_allow><host>::ffff:127\\.0\\.0\\.1</host><host>127\\.0\\.0\\.1</host>"
            "</post_allow></net>");
        for (std::size_t i = 0; i < _servers.size(); ++i)
        {
            const std::string home = dir().path() + "/server" + std::to_string(i);
            std::filesystem::create_directories(home);
            _servers[i].daemon = std::make_unique<daemon_test::Daemon>(
                program(),
                arguments(config, { "--disable-ssl", "--port=" + std::to_string(_servers[i].port),
                                    "--override=child_root_path=" + home + "/jails" }),
                home);
        }
        for (const Server& server : _servers)
            ASSERT_TRUE(server.daemon->waitForStderr("Ready to accept connections on port "
                                                     + std::to_string(server.port)))
                << server.log();
        startNginx();
    }

    void TearDown() override
    {
        _nginx.reset();
        for (Server& server : _servers)
            if (server.daemon && !server.ended)
            {
                server.daemon->signal(SIGTERM);
                EXPECT_EQ(0, server.daemon->waitExit(std::chrono::seconds(60))) << server.log();
                server.ended = true;
            }
        for (Server& server : _servers)
            server.daemon.reset();
    }

    /// nginx in the foreground as one process, with the repository's file included as it is.
    void startNginx()
    {
        const std::string home = dir().path() + "/nginx";
        std::filesystem::create_directories(home + "/logs");
        std::ofstream(home + "/sorvane-upstreams.conf")
            << "server 127.0.0.1:" << _servers[0].port << ";\nserver 127.0.0.1:"
            << _servers[1].port << ";\n";
        std::ofstream(home + "/sorvane-listen.conf")
            << "listen 127.0.0.1:" << _nginxPort << ";\nserver_name 127.0.0.1;\n";
        std::ofstream(home + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << home
            << "/nginx.pid;\nerror_log " << home << "/logs/error.log info;\n"
            << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
            << "  client_body_temp_path " << home << "/body;\n  proxy_temp_path " << home
            << "/proxy;\n  fastcgi_temp_path " << home << "/fastcgi;\n  uwsgi_temp_path " << home
            << "/uwsgi;\n  scgi_temp_path " << home << "/scgi;\n  include "
            << TEST_SRC_DIR << "/../docs/nginx/sorvane-cluster.conf;\n}\n";
        _nginx = std::make_unique<Subprocess>(
            std::vector<std::string>{ Nginx, "-p", home + '/', "-c", home + "/nginx.conf" }, home);
        const bool up = daemon_test::waitFor(
            [&]
            {
                const int fd = connectLoopback(_nginxPort);
                if (fd < 0)
                    return false;
                ::close(fd);
                return true;
            });
        if (!up)
        {
            const std::string errors = daemon_test::slurp(home + "/logs/error.log");
            _nginx.reset();
            GTEST_SKIP() << "nginx cannot run here: " << errors;
        }
    }

    std::string document(const std::string& name, const std::string& content = "plain bytes")
    {
        return "file://" + dir().write("docs/" + name, content);
    }

    std::string stored(const std::string& name) const
    {
        return daemon_test::slurp(dir().path() + "/docs/" + name);
    }

    /// A loaded view of the document through nginx, as a browser asks for it (WOPISrc).
    View open(const std::string& docUri)
    {
        View view{ docUri, std::make_unique<DocumentClient>(
                               _nginxPort, docUri, "?WOPISrc=" + uriEncoded(docUri, Reserved)) };
        EXPECT_EQ(101, view.client->status());
        EXPECT_FALSE(view.client->waitText("commandresult: ").empty()) << logs();
        view.client->send("load url=" + docUri);
        EXPECT_FALSE(view.client->waitText("status: ").empty()) << logs();
        return view;
    }

    static void type(View& view, const std::string& text)
    {
        const std::size_t before = document_e2e::countFrames(*view.client, "invalidatetiles:");
        view.client->send("textinput id=0 text=" + uriEncoded(text, "&=+#;/?:@%"));
        EXPECT_TRUE(document_e2e::waitFrames(*view.client, "invalidatetiles:", before + 1));
    }

    /// Index of the server that loaded the document file, -1 when none or both did.
    int holderOf(const std::string& name) const
    {
        const bool first = _servers[0].holds(name);
        const bool second = _servers[1].holds(name);
        return first == second ? -1 : (first ? 0 : 1);
    }

    std::string logs() const
    {
        return "\n--- server 0:\n" + _servers[0].log() + "\n--- server 1:\n" + _servers[1].log();
    }

    std::string ask(const std::string& request) const
    {
        return routing_e2e::exchange(_nginxPort, request);
    }

    int _nginxPort = 0;
    std::array<Server, 2> _servers;
    std::unique_ptr<Subprocess> _nginx;
};
} // namespace

TEST_F(Cluster, EveryRequestOfADocumentReachesTheServerThatHoldsIt)
{
    // Documents spread over both servers, each on one.
    std::vector<View> views;
    std::array<std::vector<std::size_t>, 2> held;
    for (int i = 0; i < 20; ++i)
    {
        const std::string name = "doc" + std::to_string(i) + ".odt";
        views.push_back(open(document(name)));
        ASSERT_TRUE(daemon_test::waitFor([&] { return holderOf(name) >= 0; }))
            << name << logs();
        held[holderOf(name)].push_back(views.size() - 1);
    }
    EXPECT_FALSE(held[0].empty()) << "every document went to the second server";
    EXPECT_FALSE(held[1].empty()) << "every document went to the first server";

    // Two views of one document meet on one broker: one's typing reaches the other, the save
    // stores it.
    const std::string shared = document("shared.odt", "start ");
    View writer = open(shared);
    View reader = open(shared);
    const int holder = holderOf("shared.odt");
    ASSERT_GE(holder, 0) << logs();
    const std::size_t seen = document_e2e::countFrames(*reader.client, "invalidatetiles:");
    type(writer, "typed through nginx");
    EXPECT_TRUE(document_e2e::waitFrames(*reader.client, "invalidatetiles:", seen + 1));
    writer.client->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    EXPECT_TRUE(daemon_test::waitFor(
        [&] { return stored("shared.odt") == "start typed through nginx"; }))
        << stored("shared.odt");

    // The view's clipboard, from the URL of its key and its server's id, reaches that server.
    writer.client->send("zorvclient 0.1");
    const std::string key = writer.client->waitText("clipboardkey: ");
    ASSERT_FALSE(key.empty()) << logs();
    std::string serverId;
    for (const std::string& text : writer.client->received())
        if (text.rfind("zorvserver ", 0) == 0)
            serverId = document_e2e::orderedObject(text.substr(11))->getValue<std::string>("Id");
    int viewId = -1;
    for (const std::string& text : writer.client->received())
        if (text.rfind("status: ", 0) == 0 && text.find(" viewid=") != std::string::npos)
            viewId = std::atoi(text.c_str() + text.find(" viewid=") + 8);
    const std::string clipboard = "/zorv/clipboard?WOPISrc=" + uriEncoded(shared, Reserved)
                                  + "&ServerId=" + serverId + "&ViewId=" + std::to_string(viewId)
                                  + "&Tag=" + key.substr(14);
    const std::string copied = ask(routing_e2e::get(
        clipboard, "127.0.0.1:" + std::to_string(_nginxPort), "Connection: close\r\n"));
    EXPECT_EQ(0u, copied.find("HTTP/1.1 200")) << copied << logs();
    EXPECT_NE(std::string::npos, body(copied).find("start typed through nginx")) << copied;

    // A conversion goes to either server and comes back.
    const std::string converted =
        ask(convert_e2e::post("/zorv/convert-to/pdf", { { "data", "in.docx", "docx bytes" } },
                              "Connection: close\r\n"));
    EXPECT_EQ(0u, converted.find("HTTP/1.1 200")) << converted << logs();
    EXPECT_EQ("converted to pdf with options []\ndocx bytes", body(converted));

    // The first server stops: its documents are saved, its clients closed with "recycling";
    // the other server's documents stay open.
    const std::size_t stopping = 0;
    const std::size_t staying = 1;
    View& leaving = views[held[stopping].front()];
    View& remaining = views[held[staying].front()];
    const std::string leavingName = leaving.docUri.substr(leaving.docUri.rfind('/') + 1);
    type(leaving, " saved at the end");
    _servers[stopping].daemon->signal(SIGTERM);
    EXPECT_EQ(0, _servers[stopping].daemon->waitExit(std::chrono::seconds(60)))
        << _servers[stopping].log();
    _servers[stopping].ended = true;
    EXPECT_EQ("plain bytes saved at the end", stored(leavingName));
    for (std::size_t index : held[stopping])
    {
        EXPECT_GE(views[index].client->waitClose(std::chrono::seconds(20)), 0) << index;
        EXPECT_EQ("recycling", views[index].client->closeReason()) << index;
    }
    type(remaining, " still open");
    EXPECT_LT(remaining.client->waitClose(std::chrono::milliseconds(0)), 0)
        << remaining.client->closeReason() << _servers[staying].log();
}
