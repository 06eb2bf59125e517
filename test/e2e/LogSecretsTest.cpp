// What reaches the server's log of outside text: no credential of a WOPI load or of a proxy
// session at any level, client commands and host answers cut and escaped, a client's error
// lines limited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/URI.h>

#include "DocumentLoadFixture.hpp"
#include "HttpExchange.hpp"
#include "ProxyRecord.hpp"

namespace
{
using document_e2e::uriEncoded;

/// Distinctive cores of the secrets: every encoding of a value keeps its core whole.
const std::string TokenCore = "Tk7tokenSECRETa";
const std::string HeaderCore = "Hd8headerSECRETb";
const std::string CookieCore = "Ck9cookieSECRETc";

// The proxy helpers share state. Each request raises _serial, each proxyWrite raises
// _clientSerial, and the records decoded by collect are appended to _proxied, where proxyWaitFor
// looks for them. Nothing empties _proxied, so a prefix met once matches again for the rest of the
// test. GoogleTest builds a new fixture object for each test, so both counters start at 0 and the
// list starts empty.
class LogSecrets : public DocumentLoadFixture
{
protected:
    /// The secrets' cores, and the values around them in the forms they travel.
    static std::string token() { return TokenCore + "+/x"; }
    static std::string header() { return "Authorization: Bearer " + HeaderCore; }
    static std::string cookies() { return "sid=" + CookieCore + ":lang=en"; }

    std::string secretQuery() const
    {
        // The values are encoded one by one before they are joined. A raw "&" or "=" inside a
        // value would split the query there.
        return "access_token=" + uriEncoded(token(), "+/&=") + "&access_header="
               + uriEncoded(header(), ":&=") + "&reuse_cookies=" + uriEncoded(cookies(), ":&=");
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }

    /// One request of the proxy transport for the document.
    std::string proxy(const std::string& docUri, const std::string& access,
                      const std::string& command, const std::string& content = std::string())
    {
        // The whole document URI has to travel as one path segment, so its slashes and "?" are
        // encoded, and also its "%", because the query in it is already encoded once. The serial
        // is raised before use: the first request of a test, an open, ends in "/ws/x/open/1".
        const std::string path = "/zorv/" + uriEncoded(docUri, ":/?#[]@!$&'()*+,;=%") + "/ws/"
                                 + access + '/' + command + '/' + std::to_string(++_serial);
        return routing_e2e::exchange(
            _port, "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nProxyPrefix: http://"
                       + host() + "/\r\nContent-Length: " + std::to_string(content.size())
                       + "\r\n\r\n" + content);
    }

    void proxyWrite(const std::string& docUri, const std::string& access, const std::string& text)
    {
        // The reply to a write is decoded too, so that records it brings are not lost to a later
        // proxyWaitFor.
        collect(proxy(docUri, access, "write",
                      ProxyRecord::encode(++_clientSerial, true, text.data(), text.size())));
    }

    void collect(const std::string& reply)
    {
        const std::string records = routing_e2e::body(reply);
        // The decoder lives for one reply and carries no bytes over to the next, so a record must
        // lie whole within one body.
        ProxyRecord::Decoder decoder(1 << 24);
        for (const auto& record : decoder.decode(records.data(), records.size()).records)
            _proxied.push_back(record.payload);
    }

    bool proxyWaitFor(const std::string& docUri, const std::string& access,
                      const std::string& prefix)
    {
        // The gathered records are searched before the server is asked, so a text that came with
        // an earlier reply costs no request. The loop ends after 20 wait requests, which bounds a
        // test whose text never comes.
        for (int i = 0; i < 20; ++i)
        {
            for (const std::string& text : _proxied)
                if (text.rfind(prefix, 0) == 0)
                    return true;
            collect(proxy(docUri, access, "wait"));
        }
        return false;
    }

    /// A WebSocket view and a proxy-transport view load, edit and save the document, and
    /// both leave; the access id of the proxy session.
    std::string loadEditAndLeave()
    {
        // The three secrets sit in the query of docUri. Each later use of it, in the connection,
        // the load commands and the proxy paths, passes them through the server again.
        const std::string docUri = wopiDocument("secret.odt", writer(), "wopi bytes", secretQuery());
        auto client = admitted(docUri);
        client->send("load url=" + docUri);
        // The checks in this method are EXPECT, not ASSERT: GoogleTest's ASSERT macros return
        // without a value and do not compile in a method that returns one.
        EXPECT_FALSE(client->waitText("status: ").empty()) << tail();

        // There is no session yet, so "x" stands where the access id goes. The body of the reply
        // is the id that the later proxy requests must carry.
        const std::string access = routing_e2e::body(proxy(docUri, "x", "open"));
        EXPECT_EQ(access.size(), 32u) << access;
        collect(proxy(docUri, access, "wait"));
        // The greeting goes first and its answer is awaited before the load is sent.
        proxyWrite(docUri, access, "zorvclient 0.1");
        EXPECT_TRUE(proxyWaitFor(docUri, access, "zorvserver ")) << tail();
        proxyWrite(docUri, access, "load url=" + docUri);
        EXPECT_TRUE(proxyWaitFor(docUri, access, "status: ")) << tail();
        proxyWrite(docUri, access, "textinput id=0 text=x");
        collect(proxy(docUri, access, "wait"));

        client->send("textinput id=0 text=typed");
        client->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
        // Both the save's result and the PUT at the host are awaited before the views leave, so
        // the log read by the caller covers the upload as well.
        EXPECT_FALSE(client->waitText("unocommandresult: ").empty()) << tail();
        EXPECT_TRUE(daemon_test::waitFor([&] { return !wopi().requests("PUT").empty(); }));

        proxy(docUri, access, "close");
        client->leave();
        client->waitClose();
        return access;
    }

    int _serial = 0;
    std::uint64_t _clientSerial = 0;
    std::vector<std::string> _proxied;
};
} // namespace

// The parameter is the log level the server is started with.
class LogSecretsAtLevel : public LogSecrets, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(LogSecretsAtLevel, NoCredentialOfAWopiLoadOrAProxySessionIsLogged)
{
    // The settings switch on what the scenario needs: the proxy transport, and the reuse of
    // cookies, whose Cookie header is looked for at the host below.
    startLoadServer("<net><proxy_prefix>true</proxy_prefix></net>", false, GetParam(), {},
                    { "--override=storage.wopi.reuse_cookies=true" });
    const std::string access = loadEditAndLeave();

    // The host got every credential: the test did send them.
    const auto infos = wopi().requests("CheckFileInfo");
    ASSERT_FALSE(infos.empty());
    // A missing Cookie header becomes an empty text, in which find gives npos, so the check fails
    // as it does for a wrong cookie.
    EXPECT_NE(WopiHost::header(infos[0], "Cookie").value_or("").find(CookieCore), std::string::npos);

    const std::string log = _daemon->stderrText();
    // Without this an empty log, or one at the wrong level, would pass the search for secrets
    // below.
    ASSERT_NE(log.find("Client HTTP Request"), std::string::npos) << "the lines are logged";
    for (const std::string& secret : { TokenCore, HeaderCore, CookieCore, access })
    {
        for (std::size_t at = log.find(secret); at != std::string::npos;
             at = log.find(secret, at + 1))
        {
            // On the log's first line rfind gives npos, and npos + 1 wraps to 0, the start of the
            // log.
            const std::size_t begin = log.rfind('\n', at) + 1;
            ADD_FAILURE() << secret << " in: " << log.substr(begin, log.find('\n', at) - begin);
        }
    }
}

// GoogleTest numbers the values in their order: the test ending in /0 runs at "trace", the one
// ending in /1 at "information".
INSTANTIATE_TEST_SUITE_P(TraceAndInformation, LogSecretsAtLevel,
                         ::testing::Values("trace", "information"));

namespace
{
/// The log's lines that hold the text.
std::vector<std::string> linesWith(const std::string& log, const std::string& text)
{
    std::vector<std::string> found;
    // The search goes on from the end of the line just found, so a line that holds the text twice
    // counts once. With "aXbX", a line end and "cX", the text "X" is found at 1 and then at 6,
    // which gives two lines. The tests rely on this when they expect a size of 1.
    for (std::size_t at = log.find(text); at != std::string::npos;
         at = log.find(text, log.find('\n', at)))
    {
        const std::size_t begin = log.rfind('\n', at) + 1;
        const std::size_t end = log.find('\n', at);
        found.push_back(log.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos)
            break;
    }
    return found;
}

/// Lines that start with the text: a line some outside text forged.
bool startsALine(const std::string& log, const std::string& text)
{
    // The first test covers the start of the log, which no line end precedes. The text in the
    // middle of a line does not count.
    return log.rfind(text, 0) == 0 || log.find('\n' + text) != std::string::npos;
}
} // namespace

TEST_F(LogSecrets, AClientsCommandsAreLoggedAndEchoedCutAndEscaped)
{
    startLoadServer();
    auto client = open(document("commands.odt"));
    ASSERT_EQ(client->status(), 101) << tail();

    // Before any load: a 10 MB unknown command, and reports with line ends in them.
    const std::string big = std::string(10 * 1024 * 1024, 'Z') + "\x01 tail";
    // The control character and the tail lie far behind the cut at 256 characters, so neither may
    // show in the echo.
    client->send(big);
    const std::string echo = client->waitText("error: cmd=");
    EXPECT_EQ(echo, "error: cmd=" + std::string(256, 'Z') + "... kind=nodocloaded") << tail();
    client->send("ERROR from\nFORGED-LINE-ONE client");
    client->send("jserror from\r\nFORGED-LINE-TWO script");
    client->send("bad\x1b[31mcolour");
    // The expected text holds a backslash and "x1b" as four plain characters, not the escape byte.
    // This answer is also the sign that the two reports sent before it were handled, as the log is
    // read next.
    EXPECT_EQ(client->waitText("error: cmd=bad"), "error: cmd=bad\\x1b[31mcolour kind=nodocloaded");

    const std::string log = _daemon->stderrText();
    const std::vector<std::string> cut = linesWith(log, "ZZZZZZZZ");
    ASSERT_EQ(cut.size(), 1u) << tail();
    EXPECT_LT(cut[0].size(), 600u) << cut[0].substr(0, 1000);
    EXPECT_NE(cut[0].find(std::string(256, 'Z') + "... kind=nodocloaded"), std::string::npos);
    // The command alone is over 10 MB, so this also catches a copy of it in a form that the search
    // for Zs would miss.
    EXPECT_LT(log.size(), 1024u * 1024u) << "the command reached the log whole";
    EXPECT_FALSE(startsALine(log, "FORGED-LINE-ONE")) << tail();
    EXPECT_FALSE(startsALine(log, "FORGED-LINE-TWO")) << tail();
    // The report is not dropped: it stands once, on a single line, with its line end spelled out.
    EXPECT_EQ(linesWith(log, "from\\x0aFORGED-LINE-ONE client").size(), 1u) << tail();
    EXPECT_EQ(linesWith(log, "from\\x0d\\x0aFORGED-LINE-TWO script").size(), 1u) << tail();
    EXPECT_EQ(log.find("\x1b[31mcolour"), std::string::npos);
}

TEST_F(LogSecrets, TheTwentyFirstErrorLineAMinuteOfAConnectionIsNotLogged)
{
    startLoadServer();
    auto client = open(document("errors.odt"));
    ASSERT_EQ(client->status(), 101) << tail();
    auto other = open(document("errors.odt"));
    ASSERT_EQ(other->status(), 101) << tail();

    // Two digits for each number keep any name from being the beginning of another: 1 gives
    // "bogus01", 21 gives "bogus21".
    const auto name = [](const char* prefix, int i)
    { return std::string(prefix) + (i < 10 ? "0" : "") + std::to_string(i); };
    for (int i = 1; i <= 21; ++i)
    {
        client->send(name("bogus", i));
        // Every command is still answered.
        EXPECT_EQ(client->waitText("error: "), "error: cmd=" + name("bogus", i) + " kind=nodocloaded");
    }
    // The first connection has used up its lines by now, so a limit shared by both would swallow
    // this one.
    other->send("otherbogus");
    EXPECT_FALSE(other->waitText("error: cmd=otherbogus").empty());

    const std::string log = _daemon->stderrText();
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(linesWith(log, "cmd=" + name("bogus", i) + " kind").size(), 1u) << i << tail();
    EXPECT_TRUE(linesWith(log, "cmd=bogus21 kind").empty()) << tail();
    EXPECT_EQ(linesWith(log, "the rest of them are not logged").size(), 1u) << tail();
    EXPECT_EQ(linesWith(log, "cmd=otherbogus kind").size(), 1u) << "another connection has its own";
}

TEST_F(LogSecrets, AHostsAnswersAreCutAndForgeNoLine)
{
    startLoadServer();
    // The text has the shape of a log line, but its numbers have one digit where malformedLogLines
    // asks for at least five. That helper would report it if it ever began a line.
    const std::string forged = "wsd-1-1 2027-01-01 00:00:00.000000 [ forged ] ERR  FORGED-BY-HOST";
    // The answers are scripted before the client connects, so they are ready when the server asks.
    // The line end before the forged text would put it at the start of a line if the body were
    // logged raw; the Ls after it test the cut.
    wopi().script(WopiHost::Answer("LOCK", 200, "locked\n" + forged + '\n' + std::string(100000, 'L')));
    wopi().script(WopiHost::Answer("PUT", 200,
                                   "{\"LastModifiedTime\":\"2026-12-02T10:00:00.000Z\",\"Note\":\""
                                       + std::string(100000, 'P') + "\"}"));
    const std::string docUri = wopiDocument("answers.odt", writer());
    auto client = admitted(docUri);
    client->send("load url=" + docUri);
    ASSERT_FALSE(client->waitText("status: ").empty()) << tail();
    client->send("textinput id=0 text=x");
    client->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    ASSERT_TRUE(wopi().waitForRequests("PUT"));
    EXPECT_FALSE(client->waitText("unocommandresult: ").empty()) << tail();

    // A CheckFileInfo that is no JSON object is refused, and logged cut.
    wopi().setFileInfo("notobject.odt", "[\"" + std::string(1024 * 1024, 'C') + "\"]");
    wopi().setContents("notobject.odt", "bytes");
    auto refused = connect(wopi().fileUri("notobject.odt") + "?access_token=t");
    // The count of two includes the CheckFileInfo of answers.odt above.
    EXPECT_TRUE(wopi().waitForRequests("CheckFileInfo", 2));
    // The host sees the request before the server has read the answer, so the log is polled until
    // the line is there.
    EXPECT_TRUE(daemon_test::waitFor(
        [this] { return !linesWith(_daemon->stderrText(), "Original response").empty(); }))
        << tail();

    const std::string log = _daemon->stderrText();
    EXPECT_FALSE(startsALine(log, forged)) << tail();
    for (const char* text : { "LLLLLLLL", "PPPPPPPP", "CCCCCCCC" })
    {
        const std::vector<std::string> lines = linesWith(log, text);
        EXPECT_FALSE(lines.empty()) << text << " is logged, cut" << tail();
        for (const std::string& line : lines)
            EXPECT_LT(line.size(), 700u) << line.substr(0, 1000);
    }
    // The forged text is still logged, but behind "locked" and an escaped line end, within the
    // same line.
    EXPECT_EQ(linesWith(log, "locked\\x0a" + forged).size(), 1u) << tail();
}
