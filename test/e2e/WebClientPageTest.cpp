/*
 * Requests the web client's page from a running server and compares the answer's head and the
 * values its script receives with exact expected text. Each test calls startServer first, because
 * get, post and host() build requests from the port it chooses. The answer to ask() is then split:
 * the head is compared with its dates masked, while setting() picks single values out of the body.
 * The security policy is assembled from a shared prefix plus the parts each test varies.
 */
#include "WebClientFixture.hpp"

using routing_e2e::body;
using routing_e2e::header;
using webclient_e2e::Hash;
using webclient_e2e::headWithoutDates;

namespace
{
// Hash is defined earlier in the same translation unit, so it is initialised before this constant
// uses it.
const std::string Page = "/vistrel/" + Hash + "/vistrel.html";
// The middle pin is empty on purpose: the expected header in SettingVariationsBehindTlsTermination
// holds just AAA= and BBB=.
const std::string Pins =
    "<hpkp enable=\"true\"><pins><pin>AAA=</pin><pin></pin><pin>BBB=</pin></pins>"
    "<max_age enable=\"true\">600</max_age></hpkp>";

/// The value the page's script gets for a setting (its quotes taken off).
std::string setting(const std::string& page, const std::string& name)
{
    // The newline, the two spaces and the colon pin the match to one whole name, so "accessToken"
    // does not find "accessTokenTtl". A setting indented differently is not found.
    const std::string key = "\n  " + name + ": ";
    const std::size_t at = page.find(key);
    // A marker instead of an empty string, since empty is a legitimate value: serviceRoot is
    // expected to be "".
    if (at == std::string::npos)
        return "<no " + name + ">";
    const std::size_t start = at + key.size();
    // On a last line without a newline, find gives npos and the huge count is cut to the end of
    // the page by substr.
    std::string value = page.substr(start, page.find('\n', start) - start);
    // The comma has to go before the quotes are looked at: 'classic', becomes 'classic' and then
    // classic. With the comma left on, the last character would not be a quote.
    if (!value.empty() && value.back() == ',')
        value.pop_back();
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Stops before img-src, from where the allowed hosts differ between tests. An empty signing leaves
// "blob: ;" with its space, which the exact comparison needs.
std::string policyPrefix(const std::string& hostUrl, const std::string& signing = std::string())
{
    return "default-src 'none'; frame-src 'self' blob: " + signing + "; connect-src 'self' "
           + hostUrl
           + "; script-src 'unsafe-inline' 'self'; style-src 'self' 'unsafe-inline'; font-src "
             "'self' "
             "data:; object-src 'self' blob:; ";
}

class WebClientPage : public WebClientServer
{
protected:
    /// The page, with its length checked against its head.
    std::string page(const std::string& request)
    {
        const std::string answer = ask(request);
        const std::string text = body(answer);
        // EXPECT, not ASSERT, so the body is still returned after a wrong length and the caller's
        // own checks run too. The status line is not checked here.
        EXPECT_EQ(std::to_string(text.size()), header(answer, "Content-Length"))
            << answer.substr(0, 300);
        return text;
    }
};
} // namespace

TEST_F(WebClientPage, HeadIsExact)
{
    // Pins are configured but TLS termination is off, so the head expected below has no
    // Public-Key-Pins line.
    startServer("<ssl><termination>false</termination>" + Pins + "</ssl>");
    const std::string answer = ask(get(Page));
    const std::string text = body(answer);
    const std::string hostUrl = "ws://" + host();
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nDate: DATE\r\nLast-Modified: DATE\r\nUser-Agent: ZORVWSD WOPI Agent "
        "3.1.0\r\nCache-Control:max-age=11059200\r\nETag: \""
            + Hash + "\"\r\nContent-Length: " + std::to_string(text.size())
            + "\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-XSS-Protection: 1; mode=block\r\nReferrer-Policy: no-referrer\r\n"
              "Content-Security-Policy: "
            + policyPrefix(hostUrl)
            + "img-src 'self' data:  127.0.0.1:*; frame-ancestors  127.0.0.1:*\r\n\r\n",
        headWithoutDates(answer));

    // Every placeholder is filled.
    for (const char* placeholder :
         { "%ACCESS_TOKEN%", "%HOST%", "%VERSION%", "%SERVICE_ROOT%", "%UI_DEFAULTS%",
           "%REUSE_COOKIES%", "<!--%BRANDING_CSS%-->", "<!--%CSS_VARIABLES%-->",
           "%UI_RTL_SETTINGS%", "%FRAME_ANCESTORS%", "%IDLE_TIMEOUT_SECS%" })
        EXPECT_EQ(std::string::npos, text.find(placeholder)) << placeholder;
    EXPECT_EQ(hostUrl, setting(text, "host"));
    EXPECT_EQ(Hash, setting(text, "version"));
    EXPECT_EQ("3.1.0", setting(text, "serverVersion"));
    EXPECT_EQ("", setting(text, "serviceRoot"));
    EXPECT_EQ("false", setting(text, "socketProxy"));
    EXPECT_EQ("{}", setting(text, "uiDefaults"));
    EXPECT_EQ("classic", setting(text, "userInterfaceMode"));
    EXPECT_EQ("120", setting(text, "outOfFocusTimeoutSecs"));
    EXPECT_EQ("900", setting(text, "idleTimeoutSecs"));
    EXPECT_EQ("false", setting(text, "protocolDebug"));
    EXPECT_EQ(" 127.0.0.1:*", setting(text, "frameAncestors"));
    EXPECT_NE(std::string::npos,
              text.find("<link rel=\"stylesheet\" href=\"/vistrel/" + Hash + "/branding.css\">"));
    EXPECT_NE(std::string::npos,
              text.find("<script src=\"/vistrel/" + Hash + "/branding.js\"></script>"));
    EXPECT_NE(std::string::npos, text.find("<html>"));

    // The localisation files are filled too, and sent as HTML.
    const std::string l10n = ask(get("/vistrel/" + Hash + "/localizations.json"));
    EXPECT_EQ("text/html", header(l10n, "Content-Type"));
    EXPECT_EQ("{\"Saved\": \"Saved\", \"Loading\": \"Loading\", \"version\": \"" + Hash + "\"}\n",
              body(l10n));
}

TEST_F(WebClientPage, QueryCookieAndFormVariations)
{
    startServer("<ssl><termination>false</termination></ssl>");
    const std::string server = "127.0.0.1:*";
    // The requests are built while this table is initialised and carry host(), so the server's
    // port must already be known. Where a parameter is repeated, the first counts:
    // lang=ar-SA&lang=en still gives a right-to-left page. A WOPI host is listed with any port, so
    // localhost:9000 appears as localhost:*.
    const struct
    {
        const char* name;
        std::string request;
        // A name for setting(), or "<html" to compare the page's start tag instead.
        std::string setting;
        std::string value;
    } cases[] = {
        { "rtl language", get(Page + "?lang=he-IL"), "<html", "<html dir=\"rtl\" >" },
        { "rtl language with region", get(Page + "?lang=ar-SA&lang=en"), "<html",
          "<html dir=\"rtl\" >" },
        { "ltr language", get(Page + "?lang=en"), "<html", "<html>" },
        { "allowed WOPI host frames the page",
          get(Page + "?WOPISrc=http%3A%2F%2Flocalhost%3A9000%2Fwopi%2Ffiles%2F1"), "frameAncestors",
          " " + server + " localhost:*" },
        { "only the first WOPISrc",
          get(Page + "?WOPISrc=http%3A%2F%2Fother.example%2Fw&WOPISrc=http%3A%2F%2Flocalhost%2Fw"),
          "frameAncestors", " " + server },
        { "unknown WOPI host does not", get(Page + "?WOPISrc=http%3A%2F%2Fevil.example%2Fwopi"),
          "frameAncestors", " " + server },
        { "WOPISrc that is the server", get(Page + "?WOPISrc=http%3A%2F%2F127.0.0.1%2Fwopi"),
          "frameAncestors", " " + server },
        { "cookies reused, the admin login never",
          get(Page, "Cookie: a=1; jwt=secret-jwt-e2e; b=2\r\n"), "reuseCookies", "a=1:b=2" },
        { "cookie cannot end the script string", get(Page, "Cookie: c=x'</script>\r\n"),
          "reuseCookies", "c=x\\u0027\\u003c/script\\u003e" },
        { "token posted, encoded", post(Page, "access_token=a%27b&access_token_ttl=1700000000123"),
          "accessToken", "a%27b" },
        { "token lifetime", post(Page, "access_token=t&access_token_ttl=1700000000123"),
          "accessTokenTtl", "1700000000123" },
        { "token lifetime unreadable", post(Page, "access_token=t&access_token_ttl=soon"),
          "accessTokenTtl", "0" },
        { "access header", post(Page, "access_token=t&access_header=Bearer%20x"), "accessHeader",
          "Bearer%20x" },
        { "ui defaults", post(Page, "ui_defaults=UIMode%3Dtabbed%3BTextRuler%3Dfalse"),
          "uiDefaults", "{\"text\":{\"ShowRuler\":false},\"uiMode\":\"notebookbar\"}" },
        { "the configured mode wins", post(Page, "ui_defaults=UIMode%3Dtabbed"),
          "userInterfaceMode", "classic" },
        { "postMessage origin", post(Page, "postmessage_origin=https%3A%2F%2Fh.example%27"),
          "postMessageOrigin", "https://h.example%27" },
        { "ui defaults in the query", get(Page + "?ui_defaults=DrawingSidebar%3D0"), "uiDefaults",
          "{\"drawing\":{\"ShowSidebar\":false}}" },
    };
    for (const auto& c : cases)
    {
        const std::string text = page(c.request);
        if (c.setting == "<html")
        {
            const std::size_t at = text.find("<html");
            // Takes the tag including its closing bracket: for "<html>" the bracket is 5 after the
            // start, so 6 characters are compared. Without the tag, substr throws and the test
            // fails.
            EXPECT_EQ(c.value, text.substr(at, text.find('>', at) + 1 - at)) << c.name;
        }
        else
            EXPECT_EQ(c.value, setting(text, c.setting)) << c.name;
    }

    // The form value decodes to "--x=1;bad=<", of which only the first pair may reach the style
    // element.
    const std::string styled = page(post(Page, "css_variables=--x%3D1%3Bbad%3D%3C"));
    EXPECT_NE(std::string::npos, styled.find("<style>:root {--x:1;}</style>"));

    // The WOPI host shows in the policy's two lists, an injected directive nowhere.
    const std::string framed =
        ask(get(Page + "?WOPISrc=http%3A%2F%2Flocalhost%2Fwopi%2Ffiles%2F1"));
    EXPECT_NE(std::string::npos, header(framed, "Content-Security-Policy")
                                     .find("img-src 'self' data:  " + server
                                           + " localhost:*; "
                                             "frame-ancestors  "
                                           + server + " localhost:*"))
        << framed.substr(0, 1200);
    // The host is encoded twice: one decoding gives "localhost%3B%20script-src%20*", and only a
    // second gives "localhost; script-src *". The search includes the star because the regular
    // policy has a script-src of its own.
    const std::string injected =
        ask(get(Page + "?WOPISrc=http%3A%2F%2Flocalhost%253B%2520script-src%2520*%2Fw"));
    EXPECT_EQ(std::string::npos, header(injected, "Content-Security-Policy").find("script-src *"))
        << injected.substr(0, 1200);
    EXPECT_EQ(std::string::npos, log().find("secret-jwt-e2e"));
}

TEST_F(WebClientPage, TokenInTheQueryIsRefusedAndNotLogged)
{
    startServer("<ssl><termination>false</termination></ssl>");
    const std::string answer = ask(get(Page + "?access_token=tok-query-e2e&lang=en"));
    // The status line has no reason phrase, and the error text names the path without its query,
    // so the token is not echoed to the client.
    EXPECT_EQ(
        "HTTP/1.1 400\r\nContent-Type: text/html charset=UTF-8\r\nDate: DATE\r\nUser-Agent: "
        "ZORVWSD WOPI Agent 3.1.0\r\n\r\n<h1>Error: 400 - Bad Request!</h1><p>You are unable to "
        "access "
            + Page + "</p><p>Please contact your system administrator.</p>",
        headWithoutDates(answer) + body(answer));
    // Posted, the same token is taken, and still never logged.
    EXPECT_EQ("tok-post-e2e",
              setting(page(post(Page, "access_token=tok-post-e2e")), "accessToken"));
    EXPECT_EQ(std::string::npos, log().find("tok-query-e2e"));
    EXPECT_EQ(std::string::npos, log().find("tok-post-e2e"));
    // Shows that the log does record the page being served, so the two absence checks above are
    // not made on an empty log.
    EXPECT_NE(std::string::npos, log().find("Sent file: /vistrel/dist/vistrel.html"));
}

TEST_F(WebClientPage, SettingVariationsBehindTlsTermination)
{
    // The empty braces stand for the extra files, which come before the command-line arguments.
    // The override is what turns protocolDebug to true below.
    startServer(
        "<ssl><termination>true</termination>" + Pins
            + "</ssl><net><frame_ancestors>127.0.0.1</frame_ancestors></net>"
              "<user_interface><mode>other</mode></user_interface>"
              "<per_document><document_signing_url>https://sign.example</document_signing_url>"
              "</per_document><welcome><enable>true</enable></welcome>",
        {}, { "--override=logging.protocol=true" });
    const std::string answer = ask(get(Page));
    const std::string text = body(answer);
    const std::string hostUrl = "wss://" + host();
    EXPECT_EQ(
        "Content-Security-Policy: " + policyPrefix(hostUrl, "https://sign.example")
            + "img-src 'self' data: 127.0.0.1; frame-ancestors 127.0.0.1\r\n"
              "Public-Key-Pins: pin-sha256=\"AAA=\"; pin-sha256=\"BBB=\"; max-age=600; \r\n\r\n",
        answer.substr(answer.find("Content-Security-Policy: "),
                      answer.find("\r\n\r\n") + 4 - answer.find("Content-Security-Policy: ")));
    EXPECT_EQ(hostUrl, setting(text, "host"));
    EXPECT_EQ("127.0.0.1", setting(text, "frameAncestors"));
    // The configured mode "other" comes out as notebookbar and gives way to a posted classic. In
    // QueryCookieAndFormVariations, by contrast, a posted tabbed leaves classic in place.
    EXPECT_EQ("notebookbar", setting(text, "userInterfaceMode"));
    EXPECT_EQ("classic",
              setting(page(post(Page, "ui_defaults=UIMode%3Dclassic")), "userInterfaceMode"));
    EXPECT_EQ("https://sign.example", setting(text, "documentSigningUrl"));
    EXPECT_NE(std::string::npos, text.find("<div id=\"document-signing-bar\"></div>"));
    EXPECT_EQ("true", setting(text, "welcomeMessage"));
    EXPECT_EQ("true", setting(text, "protocolDebug"));
}
