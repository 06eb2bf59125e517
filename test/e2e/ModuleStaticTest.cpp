#include <sstream>


#include "ModuleFixture.hpp"

using routing_e2e::body;
using webclient_e2e::Hash;
using webclient_e2e::headWithoutDates;

namespace
{
const std::string Agent = std::string("User-Agent: ZORVWSD HTTP Agent ") + SORVANE_VERSION + "\r\n";
const std::string Password = "adm1n-pw-static";

/// The head of a file answer: kept for 128 days under the build's tag, or never kept.
std::string fileHead(const std::string& type, std::size_t length, bool cached)
{
    return "HTTP/1.0 200 OK\r\n"
           + (cached ? "Cache-Control: max-age=11059200\r\nETag: \"" + Hash + "\"\r\n"
                     : std::string("Cache-Control: no-cache\r\n"))
           + "Content-Type: " + type + "\r\nX-Content-Type-Options: nosniff\r\nContent-Length: "
           + std::to_string(length) + "\r\n" + Agent + "Date: DATE\r\n\r\n";
}

std::string emptyAnswer(const std::string& status, const std::string& extra = std::string())
{
    return "HTTP/1.0 " + status + "\r\nContent-Length: 0\r\n" + extra + Agent
           + "Date: DATE\r\n\r\n";
}

using routing_e2e::basic;

/// Two modules without a library: "static" serves its html/ to everyone, "secure" only to
/// a logged-in administrator. Each root has a file beside html/ that must never be served.
class StaticModule : public ModuleServer
{
protected:
    void SetUp() override
    {
        describe("static.xml", description("static", "/static/", ""));
        writeModuleFile("static", "html/index.html", "<p>home</p>");
        writeModuleFile("static", "html/app.js", "let x;");
        writeModuleFile("static", "html/docs/index.html", "<p>docs</p>");
        writeModuleFile("static", "private.txt", "private");
        describe("secure.xml", description("secure", "/secure/", "",
                                           "<adminPrivilege>true</adminPrivilege>"));
        writeModuleFile("secure", "html/index.html", "<p>admins</p>");
        startWithModules("<admin_console><enable>true</enable><enable_pam>false</enable_pam>"
                         "<username>admin</username><password>"
                         + Password + "</password></admin_console>");
    }

    std::string raw(const std::string& uri, const std::string& extra = std::string())
    {
        const std::string answer = ask(get(uri, extra));
        return headWithoutDates(answer) + body(answer);
    }
};
} // namespace

TEST_F(StaticModule, HtmlFilesWithTheirCacheHeaders)
{
    struct Case
    {
        std::string method;
        std::string uri;
        std::string answer;
    };
    const Case cases[] = {
        { "GET", "/static/", fileHead("text/html", 11, true) + "<p>home</p>" },
        { "GET", "/static", fileHead("text/html", 11, true) + "<p>home</p>" },
        { "GET", "/static/app.js", fileHead("application/javascript", 6, true) + "let x;" },
        { "GET", "/static/docs/", fileHead("text/html", 11, true) + "<p>docs</p>" },
        // A query may ask for anything: its answer is never kept.
        { "GET", "/static/app.js?v=2", fileHead("application/javascript", 6, false) + "let x;" },
        { "GET", "/static/?lang=de", fileHead("text/html", 11, false) + "<p>home</p>" },
        { "HEAD", "/static/app.js", fileHead("application/javascript", 6, true) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method + ' ' + c.uri);
        const std::string answer = ask(get(c.uri, "", c.method));
        EXPECT_EQ(c.answer, headWithoutDates(answer) + body(answer));
    }
}

TEST_F(StaticModule, NothingOutsideHtmlIsServed)
{
    // Sent as written: no client folds the dots away first.
    for (const std::string uri : { "/static/../../etc/passwd", "/static/../private.txt",
                                   "/static/docs/../../private.txt", "/static/%2e%2e/private.txt",
                                   "/static/docs", "/static/missing.html" })
    {
        SCOPED_TRACE(uri);
        EXPECT_EQ(emptyAnswer("404 Not Found"), raw(uri));
    }
    EXPECT_EQ(std::string::npos, log().find("root:x:0:0"));
}

TEST_F(StaticModule, AdminPrivilegeNeedsTheAdminLogin)
{
    const std::string refused
        = emptyAnswer("401 Unauthorized", "WWW-authenticate: Basic realm=\"Marvello Online\"\r\n");
    EXPECT_EQ(refused, raw("/secure/"));
    EXPECT_EQ(refused, raw("/secure/", basic("admin", "wrong")));
    EXPECT_EQ(refused, raw("/secure/", basic("root", Password)));
    EXPECT_EQ(refused, raw("/secure/", "Authorization: Basic !!!\r\n"));
    EXPECT_EQ(refused, raw("/secure/", "Authorization: Bearer " + Password + "\r\n"));
    EXPECT_EQ(fileHead("text/html", 13, true) + "<p>admins</p>",
              raw("/secure/", basic("admin", Password)));

    // The open module needs no login at all.
    EXPECT_EQ(fileHead("text/html", 11, true) + "<p>home</p>", raw("/static/"));
    EXPECT_EQ(std::string::npos, log().find(Password));
}
