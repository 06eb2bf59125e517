#include <regex>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "DaemonFixture.hpp"
#include "BuildStamp.hpp"
#include "HttpExchange.hpp"

using routing_e2e::body;
using routing_e2e::exchange;
using routing_e2e::get;
using routing_e2e::header;

namespace
{
const std::string Hash = std::string(SORVANE_VERSION_HASH).substr(0, 8);
const std::string Agent = std::string("ZORVWSD WOPI Agent ") + SORVANE_VERSION;
const std::regex HttpDate("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT");

class RoutingEndToEnd : public DaemonFixture
{
protected:
    /// Starts the server without TLS on a free port and waits until it serves.
    void startServer(const std::string& extraConfig, const std::vector<std::string>& more = {})
    {
        _port = daemon_test::freePort();
        std::vector<std::string> args{ "--disable-ssl", "--port=" + std::to_string(_port) };
        args.insert(args.end(), more.begin(), more.end());
        const std::string config = writeConfig(extraConfig);
        // Our own discovery file, where the server looks for it.
        dir().write("www/discovery.xml",
                    daemon_test::slurp(std::string(TEST_SRC_DIR) + "/fixture/www/discovery.xml"));
        _daemon = start(arguments(config, args));
        ASSERT_TRUE(_daemon->waitForStderr("Ready to accept connections on port "
                                           + std::to_string(_port)))
            << _daemon->stderrText();
    }

    void TearDown() override
    {
        if (_daemon)
        {
            _daemon->signal(SIGTERM);
            EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(20))) << _daemon->stderrText();
            _daemon.reset();
        }
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string ask(const std::string& request) const { return exchange(_port, request); }

    /// The fixed reply's head, with its date checked and taken out.
    static std::string headWithoutDate(const std::string& answer)
    {
        std::string head = answer.substr(0, answer.find("\r\n\r\n") + 4);
        EXPECT_TRUE(std::regex_search(head, HttpDate)) << head;
        return std::regex_replace(head, HttpDate, "DATE");
    }

    int _port = 0;
    std::unique_ptr<daemon_test::Daemon> _daemon;
};
} // namespace

TEST_F(RoutingEndToEnd, FixedEndpoints)
{
    startServer("<ssl><termination>false</termination></ssl>");

    const std::string rootHead = "HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + Agent
                                 + "\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\n";
    const std::string root = ask(get("/", host()));
    EXPECT_EQ(rootHead, headWithoutDate(root));
    EXPECT_EQ("OK", body(root));
    const std::string head = ask(get("/", host(), "", "HEAD"));
    EXPECT_EQ(rootHead, headWithoutDate(head));
    EXPECT_EQ("", body(head));

    const std::string robots = ask(get("/robots.txt", host()));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + Agent
                  + "\r\nContent-Length: 26\r\nContent-Type: text/plain\r\n\r\n",
              headWithoutDate(robots));
    EXPECT_EQ("User-agent: *\nDisallow: /\n", body(robots));

    const std::string version = ask(get("/hosting/version", host()));
    const std::string versionBody = body(version);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + Agent
                  + "\r\nContent-Length: " + std::to_string(versionBody.size())
                  + "\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n\r\n",
              headWithoutDate(version));
    EXPECT_EQ(0u, versionBody.find("{\"zorvserver\":{ \"Version\": \"" SORVANE_VERSION
                                   "\", \"Hash\": \"" + Hash
                                   + "\", \"Branch\": \"sorvane\" },\"cvkitversion\":"))
        << versionBody;
    Poco::JSON::Object::Ptr json
        = Poco::JSON::Parser().parse(versionBody).extract<Poco::JSON::Object::Ptr>();
    // The kit's own report, as it gave it.
    EXPECT_TRUE(json->isObject("cvkitversion")) << versionBody;

    const std::string caps = ask(get("/hosting/capabilities", host()));
    const std::string capsBody = body(caps);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + Agent
                  + "\r\nContent-Length: " + std::to_string(capsBody.size())
                  + "\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n\r\n",
              headWithoutDate(caps));
    EXPECT_EQ("{\"convert-to\":{\"available\":false},\"hasMobileSupport\":true,"
              "\"hasProxyPrefix\":false,\"hasTemplateSaveAs\":false,\"hasTemplateSource\":true,"
              "\"productName\":\"Marvello Online\",\"productVersion\":\"" SORVANE_VERSION
              "\",\"productVersionHash\":\"" + Hash + "\"}",
              capsBody);
}

TEST_F(RoutingEndToEnd, DiscoveryCarriesThePublicUrl)
{
    startServer("<ssl><termination>false</termination></ssl>");

    const std::string answer = ask(get("/hosting/discovery", host()));
    const std::string xml = body(answer);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + Agent
                  + "\r\nContent-Length: " + std::to_string(xml.size())
                  + "\r\nContent-Type: text/xml\r\nX-Content-Type-Options: nosniff\r\n\r\n",
              headWithoutDate(answer));

    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(xml);
    Poco::AutoPtr<Poco::XML::NodeList> actions = doc->getElementsByTagName("action");
    ASSERT_GT(actions->length(), 0u);
    const std::string base = "http://" + host();
    bool editOdt = false;
    for (unsigned long i = 0; i < actions->length(); ++i)
    {
        const auto* action = static_cast<Poco::XML::Element*>(actions->item(i));
        const auto* parent = static_cast<const Poco::XML::Element*>(action->parentNode());
        const std::string expected = parent->getAttribute("name") == "Capabilities"
                                         ? base + "/hosting/capabilities"
                                         : base + "/vistrel/" + Hash + "/vistrel.html?";
        EXPECT_EQ(expected, action->getAttribute("urlsrc"));
        editOdt |= action->getAttribute("name") == "edit" && action->getAttribute("ext") == "odt";
    }
    EXPECT_TRUE(editOdt);
    Poco::AutoPtr<Poco::XML::NodeList> proofKeys = doc->getElementsByTagName("proof-key");
    EXPECT_EQ(0u, proofKeys->length());
    EXPECT_EQ(std::string::npos, xml.find("%SRV_URI%"));

    EXPECT_EQ(xml, body(ask(get("/hosting/discovery/", host()))));
    // Another name of this host reaches the document; a forged one does not.
    EXPECT_NE(std::string::npos,
              body(ask(get("/hosting/discovery", "localhost:" + std::to_string(_port))))
                  .find("\"http://localhost:" + std::to_string(_port) + "/vistrel/"));
    const std::string forged = body(ask(get("/hosting/discovery", "x\"><evil/><y a=\"")));
    EXPECT_EQ(std::string::npos, forged.find("evil")) << forged;
    EXPECT_NE(std::string::npos, forged.find("\"" + base + "/vistrel/")) << forged;
}

TEST_F(RoutingEndToEnd, DiscoveryBehindTerminationWithServerNameAndServiceRoot)
{
    startServer("<server_name>office.example</server_name>",
                { "--override=net.service_root=/office", "--override=net.proxy_prefix=true" });
    const std::string xml = body(ask(get("/office/hosting/discovery", host())));
    EXPECT_NE(std::string::npos,
              xml.find("\"https://office.example/office/vistrel/" + Hash + "/vistrel.html?\""))
        << xml;
    EXPECT_EQ(std::string::npos, xml.find(host()));

    // Through a local proxy: its prefix, whole, without the service root.
    const std::string proxied = body(ask(get("/office/hosting/discovery", host(),
                                             "ProxyPrefix: https://front.example/px/1\r\n")));
    EXPECT_NE(std::string::npos,
              proxied.find("\"https://front.example/px/1/vistrel/" + Hash + "/vistrel.html?\""))
        << proxied;
    const std::string caps = body(ask(get("/office/hosting/capabilities", host())));
    EXPECT_NE(std::string::npos, caps.find("\"hasProxyPrefix\":true")) << caps;

    EXPECT_EQ("OK", body(ask(get("/office/", host()))));
    const std::string outside = ask(get("/hosting/discovery", host()));
    EXPECT_EQ(0u, outside.find("HTTP/1.1 400\r\n")) << outside;
    EXPECT_EQ("ZORVWSD WOPI Agent", header(outside, "User-Agent"));
}

TEST_F(RoutingEndToEnd, RefusalsCloseTheConnectionAndServingGoesOn)
{
    // Every log line is written, so that none can show a token unseen.
    startServer("<ssl><termination>false</termination></ssl><logging><level>trace</level>"
                "</logging>");
    const struct
    {
        std::string request;
        bool withVersion;
    } cases[] = {
        { get("/", host(), "", "POST"), true },
        { get("/hosting/version", host(), "", "HEAD"), true },
        { get("/robots.txt?x", host()), true },
        { get("/hosting/capabilities/", host()), true },
        { get("/zorv/doc/other", host(), "Upgrade: websocket\r\nConnection: Upgrade\r\n"), true },
        { get("/", host(), "X-Filler: " + std::string(70 * 1024, 'a') + "\r\n"), true },
        { get("/", host(), "ProxyPrefix: https://front.example/\r\n"), false },
        { get("/zorv/file%zz/ws", host()), false },
        { get("/zorv/nothing/here?access_token=secret-e2e", host()), false },
    };
    for (const auto& c : cases)
    {
        const std::string answer = ask(c.request);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 400\r\n")) << c.request.substr(0, 80) << answer;
        EXPECT_EQ(c.withVersion ? Agent : "ZORVWSD WOPI Agent", header(answer, "User-Agent"))
            << c.request.substr(0, 80);
        EXPECT_EQ("0", header(answer, "Content-Length"));
    }

    // A head that never ends.
    const std::string endless = ask("GET / HTTP/1.1\r\nX-Filler: " + std::string(70 * 1024, 'b'));
    EXPECT_EQ(0u, endless.find("HTTP/1.1 400\r\n")) << endless.substr(0, 200);

    EXPECT_EQ("OK", body(ask(get("/", host()))));
    const std::string log = _daemon->stderrText();
    EXPECT_NE(std::string::npos, log.find("Exception while processing incoming request"));
    EXPECT_EQ(std::string::npos, log.find("secret-e2e"));
}

TEST_F(RoutingEndToEnd, FaviconFromTheFileServerRoot)
{
    startServer("<ssl><termination>false</termination></ssl>");
    const std::string missing = ask(get("/favicon.ico", host()));
    EXPECT_EQ(0u, missing.find("HTTP/1.1 400\r\n")) << missing;
    EXPECT_EQ("ZORVWSD WOPI Agent", header(missing, "User-Agent"));

    const std::string icon("\0\0\1\0\1\0icon", 10);
    dir().write("www/favicon.ico", icon);
    const std::string answer = ask(get("/favicon.ico", host()));
    EXPECT_NE(std::string::npos, answer.find(" 200 OK\r\n")) << answer;
    EXPECT_EQ("image/vnd.microsoft.icon", header(answer, "Content-Type"));
    EXPECT_EQ("max-age=11059200", header(answer, "Cache-Control"));
    EXPECT_EQ('"' + std::string(SORVANE_VERSION_HASH) + '"', header(answer, "ETag"));
    EXPECT_EQ("nosniff", header(answer, "X-Content-Type-Options"));
    EXPECT_EQ(std::to_string(icon.size()), header(answer, "Content-Length"));
    EXPECT_EQ(icon, body(answer));
}

namespace
{
/// A process's resident set ("VmRSS") or its peak ("VmHWM") in kB, from /proc; -1 if unknown.
long residentKb(int pid, const std::string& field)
{
    const std::string status = daemon_test::slurp("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find(field + ':');
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 1);
}

/// Sends the head, then the piece again and again, up to bodySize bytes of body, for as long
/// as the server takes them; returns the answer and how much of the body went out.
std::string pushBody(int port, const std::string& head, const std::string& piece,
                     uint64_t bodySize, uint64_t& sent)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // A server that stops reading without answering must not hang the test.
    struct timeval patience = { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
    sent = 0;
    if (sendAll(fd, head))
        while (sent < bodySize && sendAll(fd, piece))
            sent += piece.size();
    return readAll(fd);
}
} // namespace

TEST_F(RoutingEndToEnd, HugeBodyForARouteThatTakesNoneIsRefusedAfterItsHead)
{
    startServer("<ssl><termination>false</termination></ssl><logging><level>warning</level>"
                "</logging>");
    const long before = residentKb(_daemon->pid(), "VmRSS");
    ASSERT_GT(before, 0);

    constexpr uint64_t bodySize = uint64_t(300) * 1024 * 1024;
    const std::string bytes(1024 * 1024, 'b');
    const std::string chunk = "100000\r\n" + bytes + "\r\n";
    const struct
    {
        std::string head;
        const std::string& piece;
        std::string status;
    } cases[] = {
        { get("/", host(), "Content-Length: " + std::to_string(bodySize) + "\r\n"), bytes,
          "HTTP/1.1 413 Payload Too Large" },
        { get("/nothing/here", host(), "Content-Length: " + std::to_string(bodySize) + "\r\n",
              "POST"),
          bytes, "HTTP/1.1 400" },
        { get("/", host(), "Transfer-Encoding: chunked\r\n"), chunk,
          "HTTP/1.1 413 Payload Too Large" },
    };
    for (const auto& c : cases)
    {
        uint64_t sent = 0;
        std::string answer;
        std::thread flood([&] { answer = pushBody(_port, c.head, c.piece, bodySize, sent); });
        // Meanwhile another client is served.
        const std::string other = ask(get("/", host()));
        flood.join();
        EXPECT_EQ("OK", body(other));
        EXPECT_EQ(c.status, answer.substr(0, answer.find("\r\n"))) << c.head;
        EXPECT_LT(sent, bodySize) << c.head;
    }

    // Nothing of the bodies was kept: the peak stays far below one of them.
    const long peak = residentKb(_daemon->pid(), "VmHWM");
    EXPECT_LT(peak - before, 64 * 1024) << "before " << before << " kB, peak " << peak << " kB";
}

TEST_F(RoutingEndToEnd, ChunkedUploadIsReadWhileOthersAreServed)
{
    startServer("<ssl><termination>false</termination></ssl><logging><level>warning</level>"
                "</logging>");
    std::string chunks;
    for (int i = 0; i < 50000; ++i)
        chunks += "1\r\nc\r\n";

    const int upload = connectLoopback(_port);
    ASSERT_GE(upload, 0);
    ASSERT_TRUE(sendAll(upload, get("/zorv/convert-to/pdf", host(), "Transfer-Encoding: chunked\r\n",
                                    "POST")
                                    + chunks));
    EXPECT_EQ("OK", body(ask(get("/", host()))));
    ASSERT_TRUE(sendAll(upload, chunks + "0\r\n\r\n"));
    // The upload route is not built yet and refuses what it got, once it got it all.
    const std::string answer = readAll(upload);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 400\r\n")) << answer;
    EXPECT_EQ("ZORVWSD WOPI Agent", header(answer, "User-Agent"));
}
