/*
 * Requests the web client's files from a running server and checks the answers down to single
 * header lines: types, compression, caching, refusals, admin access and client logging. Every test
 * calls startWith first, then sends requests built by get or post through ask, which returns the
 * answer as one string. The expected text comes from fileHead and errorPage, with DATE where
 * headWithoutDates blanks the changing dates. Tests about logging search log() after the answers
 * have arrived, and some remember its size first so that older lines don't count.
 */
#include "WebClientFixture.hpp"
#include "../support/Gunzip.hpp"
#include "AnswerDecoder.hpp"

using routing_e2e::body;
using routing_e2e::header;
using webclient_e2e::Hash;
using webclient_e2e::headWithoutDates;

namespace
{
// Long and repetitive, so compression must shrink it: 30 bytes of comment line, 102400 of x and a
// newline make 102431 bytes.
const std::string Script = "// a script of the web client\n" + std::string(100 * 1024, 'x') + "\n";
const std::string Dir = "/vistrel/" + Hash + '/';

/// The head of a cached file's answer whose body has length bytes.
std::string fileHead(const std::string& type, bool gzip, bool cached, std::size_t length)
{
    // Tests compare this head as one string, so a header that is added, dropped or moved fails
    // them. The length counts bytes as sent, which for gzip means the compressed size. Without
    // cached, both Cache-Control and ETag are left out.
    return std::string("HTTP/1.1 200 OK\r\nUser-Agent: ZORVWSD HTTP Agent 3.1.0\r\nDate: DATE\r\n")
           + (gzip ? "Content-Encoding: gzip\r\n" : "")
           + (cached ? "Cache-Control: max-age=11059200\r\nETag: \"" + Hash + "\"\r\n" : "")
           + "Content-Type: " + type + "\r\nX-Content-Type-Options: nosniff\r\nContent-Length: "
           + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// Builds head and body together, so callers compare it with headWithoutDates and body joined. The
// path is repeated in the page as the request spelled it.
std::string errorPage(const std::string& status, const std::string& shortMessage,
                      const std::string& longMessage, const std::string& path)
{
    return "HTTP/1.1 " + status
           + "\r\nContent-Type: text/html charset=UTF-8\r\nDate: DATE\r\n"
             "User-Agent: ZORVWSD WOPI Agent 3.1.0\r\n\r\n<h1>Error: "
           + shortMessage + "</h1><p>" + longMessage + ' ' + path
           + "</p><p>Please contact your system administrator.</p>";
}

class WebClientFiles : public WebClientServer
{
protected:
    // Adds its files to the setup, with config as extra settings. The dot files and admin files
    // are supplied on purpose: a 404 or 403 for them then shows a refusal and not just an absent
    // file.
    void startWith(const std::string& config = std::string())
    {
        startServer(config, { { "app.js", Script },
                              { ".secret.js", "hidden" },
                              { ".private/inner.js", "hidden" },
                              { "sub/style.css", "b{}" },
                              { "admin-bundle.js", "admin" },
                              { "admin-localizations.js", "admin" },
                              { "admin/admin.html", "admin" },
                              { "adminIntegratorSettings.html", "admin" },
                              { "logging.html", "<p>client log</p>" } });
    }
};
} // namespace

TEST_F(WebClientFiles, PlainFilesFromMemoryGzipWhenAccepted)
{
    startWith();
    const std::string gzipped = ask(get(Dir + "app.js", "Accept-Encoding: gzip, deflate\r\n"));
    // The compressed size depends on the compressor, so the expected length is taken from the body
    // received. The unpacked content is checked separately below.
    EXPECT_EQ(fileHead("application/javascript", true, true, body(gzipped).size()),
              headWithoutDates(gzipped));
    // If unpacking fails, the substitute text can't equal Script, so the comparison fails with a
    // readable reason.
    EXPECT_EQ(Script, gunzip(body(gzipped)).value_or("<not one gzip stream>"));
    EXPECT_LT(body(gzipped).size(), Script.size());

    // The client accepts encodings here, but gzip is not among them, so the file must come
    // unpacked.
    const std::string raw = ask(get(Dir + "app.js", "Accept-Encoding: deflate, br\r\n"));
    EXPECT_EQ(fileHead("application/javascript", false, true, Script.size()),
              headWithoutDates(raw));
    EXPECT_EQ(Script, body(raw));

    // The .json row expects text/plain. These requests send no Accept-Encoding, so each body must
    // equal its file byte for byte.
    const struct
    {
        std::string path;
        std::string type;
        std::string content;
    } types[] = {
        { "sub/style.css", "text/css", "b{}" },
        { "vistrel.css", "text/css", webclient_e2e::fixtureFile("vistrel.css") },
        { "uiconfig.json", "text/plain", webclient_e2e::fixtureFile("uiconfig.json") },
        { "images/empty.png", "image/png", webclient_e2e::fixtureFile("images/empty.png") },
    };
    for (const auto& t : types)
    {
        const std::string answer = ask(get(Dir + t.path));
        EXPECT_EQ(fileHead(t.type, false, true, t.content.size()), headWithoutDates(answer))
            << t.path;
        EXPECT_EQ(t.content, body(answer)) << t.path;
    }
}

TEST_F(WebClientFiles, ContentLengthIsTheBodySentSoACutAnswerShows)
{
    startWith();
    const std::string empty = webclient_e2e::fixtureFile("images/empty.png");
    // Covers gzip with a quality value, a file of only three bytes, another version segment and
    // the image sent in place of a missing one. The gzip field says whether the body must come
    // compressed.
    const struct
    {
        std::string path;
        std::string extra;
        std::string content;
        bool gzip;
    } cases[] = {
        { Dir + "app.js", "Accept-Encoding: gzip\r\n", Script, true },
        { Dir + "app.js", "", Script, false },
        { "/vistrel/0abc/app.js", "Accept-Encoding: br, gzip;q=0.5\r\n", Script, true },
        { Dir + "sub/style.css", "Accept-Encoding: gzip\r\n", "b{}", true },
        { Dir + "sub/style.css", "Accept-Encoding: identity\r\n", "b{}", false },
        { Dir + "images/missing.svg", "Accept-Encoding: gzip\r\n", empty, true },
        { Dir + "images/missing.svg", "", empty, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path + ' ' + c.extra);
        const std::string answer = ask(get(c.path, c.extra));
        const std::string sent = body(answer);
        // Content-Length must count the bytes on the wire, not the unpacked size.
        EXPECT_EQ(std::to_string(sent.size()), header(answer, "Content-Length"));
        EXPECT_EQ(c.gzip ? "gzip" : "", header(answer, "Content-Encoding"));
        EXPECT_EQ(c.content, c.gzip ? gunzip(sent).value_or("<not one gzip stream>") : sent);

        // HEAD announces the length of the body a GET gets, and sends none.
        const std::string head = ask(get(c.path, c.extra, "HEAD"));
        EXPECT_EQ(header(answer, "Content-Length"), header(head, "Content-Length"));
        EXPECT_EQ("", body(head));

        // A reader told the connection ended in order knows whether the answer came whole.
        for (const std::size_t missing : { std::size_t(0), std::size_t(1), sent.size() / 2,
                                           sent.size() })
        {
            // Each cut needs a new decoder, because a decoder keeps its state between feeds.
            HttpParser::AnswerDecoder decoder(1 << 24);
            std::string got;
            // Drops bytes from the end of the answer. For the unpacked b{} the cuts are 0, 1, 1
            // and 3 bytes, so got must be b{}, b{, b{ and empty. The last cut leaves the head
            // alone.
            decoder.feed(answer.data(), answer.size() - missing, got);
            // Only the uncut answer may count as complete. Since the connection is reported as
            // ended in order, Content-Length is what reveals the loss.
            EXPECT_EQ(missing == 0 ? HttpParser::AnswerDecoder::State::Complete
                                   : HttpParser::AnswerDecoder::State::Cut,
                      decoder.end(true))
                << missing << " bytes missing";
            EXPECT_EQ(sent.substr(0, sent.size() - missing), got);
        }
    }
}

// Connections that arrive together are accepted together: each one opened before any asks is
// served its whole answer, which says the server closes after it, and then closed.
TEST_F(WebClientFiles, ConnectionsOpenedTogetherAreEachServedWholeAndClosed)
{
    startWith();
    const std::string request = get(Dir + "app.js", "Accept-Encoding: gzip\r\n");
    // All 100 connections are opened before the first request goes out, hence separate loops for
    // connecting, sending and reading. Merging them would let the server handle one client at a
    // time and the test would lose its point.
    std::vector<int> clients;
    for (int i = 0; i < 100; ++i)
    {
        const int fd = connectLoopback(_port);
        ASSERT_GE(fd, 0) << i;
        clients.push_back(fd);
    }
    for (int fd : clients)
        ASSERT_TRUE(sendAll(fd, request));
    for (std::size_t i = 0; i < clients.size(); ++i)
    {
        // Read until the server closes: an answer that never ends is cut by the read's patience.
        const std::string answer = readAll(clients[i]);
        EXPECT_EQ("close", header(answer, "Connection")) << i;
        EXPECT_EQ(std::to_string(body(answer).size()), header(answer, "Content-Length")) << i;
        EXPECT_EQ(Script, gunzip(body(answer)).value_or("<not one gzip stream>")) << i;
    }
}

TEST_F(WebClientFiles, CachingByTheVersionHash)
{
    startWith();
    // The tag matches the version hash, so the answer is a bare 304. Accepting gzip must not add a
    // Content-Encoding or a body.
    const std::string notModified =
        ask(get(Dir + "app.js", "If-None-Match: \"" + Hash + "\"\r\nAccept-Encoding: gzip\r\n"));
    EXPECT_EQ(
        "HTTP/1.1 304 Not Modified\r\nDate: DATE\r\nExpires: DATE\r\nUser-Agent: ZORVWSD WOPI "
        "Agent 3.1.0\r\nCache-Control: max-age=11059200\r\nConnection: close\r\n\r\n",
        headWithoutDates(notModified));
    EXPECT_EQ("", body(notModified));

    // Another tag: the whole file.
    EXPECT_EQ(Script, body(ask(get(Dir + "app.js", "If-None-Match: \"0000\"\r\n"))));

    // Another version segment: the file, but never cached, and the mismatch is logged.
    const std::size_t before = log().size();
    // The tag would match, but the path names version 0abc. The answer must be a full 200 without
    // ETag or Cache-Control, not a 304.
    const std::string other =
        ask(get("/vistrel/0abc/app.js", "If-None-Match: \"" + Hash + "\"\r\n"));
    EXPECT_EQ(fileHead("application/javascript", false, false, Script.size()),
              headWithoutDates(other));
    EXPECT_EQ(Script, body(other));
    EXPECT_NE(
        std::string::npos,
        log().find("client - server version mismatch, disabling browser cache. Expected: " + Hash,
                   before));
    EXPECT_EQ(Script, body(ask(get("/vistrel/dist/app.js"))));
}

TEST_F(WebClientFiles, MissingHiddenAndOddPathsAreNotFound)
{
    startWith();
    const struct
    {
        std::string path;
        std::string named;
    } cases[] = {
        { Dir + "missing.css", Dir + "missing.css" },
        { "/vistrel/dist/", "/vistrel/dist/" },
        { Dir + "noextension", Dir + "noextension" },
        { Dir + ".secret.js", Dir + ".secret.js" },
        { Dir + ".private/inner.js", Dir + ".private/inner.js" },
        { Dir + "../../discovery.xml", Dir + "../../discovery.xml" },
        { Dir + "a%3Cb%3E.css", Dir + "a%3Cb%3E.css" },
        { Dir + "welcome/page.html", Dir + "welcome/page.html" },
    };
    for (const auto& c : cases)
    {
        const std::string answer = ask(get(c.path));
        EXPECT_EQ(errorPage("404", "404 - file not found!", "There seems to be a problem locating",
                            c.named),
                  headWithoutDates(answer) + body(answer))
            << c.path;
    }
}

TEST_F(WebClientFiles, MissingImagesGetTheEmptyImage)
{
    startWith();
    const std::string empty = webclient_e2e::fixtureFile("images/empty.png");
    // The type follows the requested name although the bytes are always those of empty.png: a
    // missing .svg is announced as image/svg+xml and a missing .gif as text/plain.
    const struct
    {
        std::string path;
        std::string type;
    } cases[] = {
        { "images/logo.svg", "image/svg+xml" },
        { "logo.gif", "text/plain" },
        { "deep/er/x.png", "image/png" },
    };
    for (const auto& c : cases)
    {
        const std::string answer = ask(get(Dir + c.path));
        EXPECT_EQ(fileHead(c.type, false, true, empty.size()), headWithoutDates(answer))
            << c.path;
        EXPECT_EQ(empty, body(answer)) << c.path;
    }
}

TEST_F(WebClientFiles, HeadGetsTheHeadOfGetAndOtherMethodsOnPlainFilesAre405)
{
    startWith();
    // The GET's head without its body, gzip or not; cached or not, and for a missing file.
    for (const std::string& path : std::vector<std::string>{
             Dir + "app.js", "/vistrel/0abc/app.js", Dir + "images/logo.svg", Dir + "missing.css" })
        for (const std::string extra : { "", "Accept-Encoding: gzip\r\n" })
        {
            const std::string got = ask(get(path, extra));
            const std::string head = ask(get(path, extra, "HEAD"));
            // Equal heads include Content-Length and Content-Encoding, so HEAD has to report the
            // compressed size when gzip is accepted.
            EXPECT_EQ(headWithoutDates(got), headWithoutDates(head)) << path << ' ' << extra;
            // Without a body on GET, the empty body on HEAD would prove nothing.
            EXPECT_FALSE(body(got).empty()) << path;
            EXPECT_EQ("", body(head)) << path << ' ' << extra;
        }

    // The status line has no reason phrase, and Allow lists the two methods that plain files
    // accept.
    const std::string refused = "HTTP/1.1 405\r\nContent-Type: text/html charset=UTF-8\r\n"
                                "Date: DATE\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\n"
                                "Allow: GET, HEAD\r\n\r\n";
    for (const std::string method : { "PUT", "DELETE", "OPTIONS" })
    {
        const std::string answer = ask(get(Dir + "app.js", "", method));
        EXPECT_EQ(refused, headWithoutDates(answer)) << method;
        EXPECT_EQ("", body(answer)) << method;
    }
    EXPECT_EQ(refused, headWithoutDates(ask(post(Dir + "app.js", "a=1"))));
    // Client logs are off: the log page is a plain file.
    EXPECT_EQ(refused, headWithoutDates(ask(post(Dir + "logging.html", "client says"))));
    // The refused post must leave no trace of its body in the log.
    EXPECT_EQ(std::string::npos, log().find("client says"));

    // The page answers every method, as hosts post to it; HEAD gets its head alone.
    const std::string page = Dir + "vistrel.html";
    const std::string posted = ask(post(page, "ui_defaults=x"));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(0u, posted.rfind("HTTP/1.1 200 OK\r\n", 0)) << posted;
    EXPECT_FALSE(body(posted).empty());
    const std::string pageHead = ask(get(page, "", "HEAD"));
    EXPECT_EQ(0u, pageHead.rfind("HTTP/1.1 200 OK\r\n", 0)) << pageHead;
    EXPECT_EQ(header(ask(get(page)), "Content-Length"), header(pageHead, "Content-Length"));
    // Two absent headers would also compare equal above, so the length must really be there.
    EXPECT_NE("", header(pageHead, "Content-Length"));
    EXPECT_EQ("", body(pageHead));

    // Each answer ended its connection: serving goes on.
    EXPECT_EQ(Script, body(ask(get(Dir + "app.js"))));
}

TEST_F(WebClientFiles, WelcomePagesFallBackToShorterLanguages)
{
    startWith();
    const std::string german = webclient_e2e::fixtureFile("welcome/welcome-de.html");
    // The region is dropped to find a page: de_AT and de-CH both lead to welcome-de.html, whether
    // joined by an underscore or a hyphen.
    const std::string austrian = ask(get(Dir + "welcome/welcome-de_AT.html"));
    EXPECT_EQ(fileHead("text/html", false, true, german.size()), headWithoutDates(austrian));
    EXPECT_EQ(german, body(austrian));
    EXPECT_EQ(german, body(ask(get(Dir + "welcome/welcome-de-CH.html"))));

    // Down to the bare page, which is templated.
    const std::string french = ask(get(Dir + "welcome/welcome-fr_FR.html"));
    // Neither fr_FR nor fr has a page here, so the bare one is used. The hash in its text shows
    // that the template was filled in.
    EXPECT_NE(std::string::npos, body(french).find("Welcome to sorvane " + Hash + '.')) << french;
    EXPECT_EQ("text/html", header(french, "Content-Type"));
    // This templated page writes the header without a space after the colon, unlike the plain
    // files' head, so fileHead would not match it.
    EXPECT_NE(std::string::npos, french.find("\r\nCache-Control:max-age=11059200\r\n")) << french;
}

TEST_F(WebClientFiles, AdminFilesNeedTheConsoleAndALogin)
{
    // With the console switched off, admin files are refused with 403 and no login is asked for.
    startWith("<admin_console><enable>false</enable></admin_console>");
    for (const std::string path :
         { "admin-bundle.js", "admin-localizations.js", "admin/admin.html" })
    {
        const std::string answer = ask(get(Dir + path));
        EXPECT_EQ(errorPage("403", "403 - Access denied!", "You are unable to access", Dir + path),
                  headWithoutDates(answer) + body(answer))
            << path;
    }
}

TEST_F(WebClientFiles, AdminFilesWithoutALoginAskForOne)
{
    startWith("<admin_console><enable>true</enable></admin_console>");
    for (const std::string path : { "admin-bundle.js", "adminIntegratorSettings.html" })
    {
        const std::string answer =
            ask(get(Dir + path, "Authorization: Basic YWRtaW46YWRtaW4=\r\n"));
        // A 401 has to carry the WWW-authenticate challenge. An empty answer skips
        // headWithoutDates and fails the comparison instead.
        EXPECT_EQ(
            "HTTP/1.1 401\r\nContent-Type: text/html charset=UTF-8\r\nDate: DATE\r\nUser-Agent: "
            "ZORVWSD WOPI Agent 3.1.0\r\nWWW-authenticate: Basic realm=\"online\"\r\n\r\n",
            answer.empty() ? "" : headWithoutDates(answer))
            << path;
        EXPECT_EQ("", body(answer));
    }
    // The refusal must also be logged, not just sent to the client.
    EXPECT_NE(std::string::npos, log().find("FileServerRequestHandler::NotAuthenticated: "));
}

TEST_F(WebClientFiles, ClientLogsAreBoundedOneLineAndRateLimited)
{
    startWith("<vistrel_logging>true</vistrel_logging>");
    // The newline and the escape character must appear in the log as \x0a and \x1b, so one post
    // stays one line and can't send control sequences to a terminal showing the log.
    const std::string bare = ask(post(Dir + "logging.html", "first line\nsecond\x1b[2J line"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", bare);
    EXPECT_NE(std::string::npos, log().find("first line\\x0asecond\\x1b[2J line")) << log();

    // Four bytes of prefix and 10000 of y make the 10004 bytes that the log line reports. It keeps
    // 4096 of them: the prefix and 4092 of y.
    const std::string big = "big:" + std::string(10000, 'y');
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", ask(post(Dir + "logging.html", big)));
    EXPECT_NE(std::string::npos,
              log().find("big:" + std::string(4092, 'y') + " [cut, 10004 bytes posted]"));
    // One more y in a row would mean the text was cut too late or logged a second time in full.
    EXPECT_EQ(std::string::npos, log().find(std::string(4093, 'y')));

    // The posted text holds a URL with an access token, which must not reach the log even though
    // the post is accepted.
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n",
              ask(post(Dir + "logging.html", "at http://h/x?access_token=tok-in-log&y=1")));
    EXPECT_EQ(std::string::npos, log().find("tok-in-log"));

    // Far more than a period admits: all answered, few logged.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n",
                  ask(post(Dir + "logging.html", "flood-" + std::to_string(i))));
    std::size_t logged = 0;
    // Counts the flood messages by resuming one character after each hit. The numbers differ, but
    // the shared prefix matches every one.
    for (std::size_t at = log().find("flood-"); at != std::string::npos;
         at = log().find("flood-", at + 1))
        ++logged;
    // A loose bound, as the exact count is not what matters: fewer than half of the 40 posts may
    // be logged.
    EXPECT_LT(logged, 20u);
    EXPECT_NE(std::string::npos,
              log().find("Too many client log messages; dropping them for a while."));
}

TEST_F(WebClientFiles, RequestLogLinesHideCredentials)
{
    startWith();
    // The query must not affect which file is found, so the script still comes whole.
    EXPECT_EQ(Script,
              body(ask(get(Dir + "app.js?access_token=tok-e2e-1&access_header=hdr-e2e-2"))));
    // A missing file takes the error path, whose log lines must hide the token as well.
    ask(get(Dir + "missing.css?access_token=tok-e2e-3"));
    const std::string text = log();
    // Shows that requests were logged at all. On an empty log the checks below would pass without
    // proving anything.
    EXPECT_NE(std::string::npos, text.find("Fileserver request: "));
    for (const char* secret : { "tok-e2e-1", "hdr-e2e-2", "tok-e2e-3" })
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}
