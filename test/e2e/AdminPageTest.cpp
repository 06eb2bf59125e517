#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "ModuleFixture.hpp"

using routing_e2e::body;
using routing_e2e::header;
using webclient_e2e::Hash;

namespace
{
const std::string PagePath = "/vistrel/dist/admin/admin.html";
const std::string ModuleAdmin = "/vistrel/dist/admin/module/adminpagemod/";
const std::string Frame = "<html><!--%BRANDING_JS%-->|%VERSION%|<main><!--%MAIN_CONTENT%--></main>|"
                          "<!--%FOOTER%-->|<script>%ADMIN_MODULES%</script></html>";
const std::string Page = "<p>%SERVICE_ROOT%</p>";
const std::string Summary = "Admin page test module";
const std::string Item = "Test pages";

using routing_e2e::basic;

const std::string Admin = basic("admin", "secret");

/// The status code of the answer; empty when it is no HTTP answer.
std::string code(const std::string& answer)
{
    return answer.size() >= 12 && answer.compare(0, 5, "HTTP/") == 0 ? answer.substr(9, 3) : "";
}

/// The field names of the answer's head, in order.
std::vector<std::string> fieldNames(const std::string& answer)
{
    std::vector<std::string> names;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    for (std::size_t at = head.find("\r\n"); at + 2 < head.size(); at = head.find("\r\n", at + 2))
        names.push_back(head.substr(at + 2, head.find(':', at + 2) - at - 2));
    return names;
}

/// The token of the answer's admin cookie.
std::string jwtOf(const std::string& answer)
{
    const std::string cookie = header(answer, "Set-Cookie");
    EXPECT_EQ(0u, cookie.find("jwt=")) << answer;
    return cookie.substr(4, cookie.find(';') - 4);
}

/// The module list the frame's script element received.
Poco::JSON::Array::Ptr modulesOf(const std::string& answer)
{
    const std::string page = body(answer);
    const std::string open = "<script>";
    const std::size_t from = page.rfind(open);
    const std::size_t to = page.rfind("</script></html>");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return nullptr;
    const std::string text = page.substr(from + open.size(), to - from - open.size());
    try
    {
        return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Array::Ptr>();
    }
    catch (const std::exception&)
    {
        ADD_FAILURE() << "no JSON array: " << text;
        return nullptr;
    }
}

class AdminPageServer : public ModuleServer
{
protected:
    void start(bool consoleEnabled = true, const std::vector<std::string>& more = {})
    {
        startWithModules(std::string("<admin_console><enable>")
                             + (consoleEnabled ? "true" : "false")
                             + "</enable><enable_pam>false</enable_pam><username>admin</username>"
                               "<password>secret</password></admin_console>",
                         { { "admin/admintemplate.html", Frame }, { "admin/admin.html", Page } },
                         more);
    }

    /// A plug-in module with an admin page and German texts, and a module without a library,
    /// which never has one even with the admin files in place.
    void addModules()
    {
        describe("adminpagemod.xml",
                 description("adminpagemod", "/adminpagemod/", "adminpagemod.so",
                             "<summary>" + Summary + "</summary><adminItem>" + Item
                                 + "</adminItem>"));
        installLibrary("e2e_adminpagemod.so", "adminpagemod.so");
        writeModuleFile("adminpagemod", "admin/admin.html",
                        "<b>%MODULE_NAME% at [%SERVICE_ROOT%]</b>");
        writeModuleFile("adminpagemod", "admin/admin.js", "let page;");
        writeModuleFile("adminpagemod", "admin/localizations.json", "{\"de\":\"l10n/de.json\"}");
        writeModuleFile("adminpagemod", "admin/l10n/de.json",
                        "{\"" + Summary + "\":\"Testmodul der Verwaltung\",\"" + Item
                            + "\":\"Testseiten\"}");

        describe("plain.xml", description("plain", "/plain/", ""));
        writeModuleFile("plain", "admin/admin.html", "<i>plain</i>");
        writeModuleFile("plain", "admin/admin.js", "let plain;");
    }
};
} // namespace

TEST_F(AdminPageServer, PageFilledInItsFrameBelowTheServiceRoot)
{
    start(true, { "--override=net.proxy_prefix=true" });
    struct Case
    {
        std::string name;
        std::string uri;
        std::string extra;
        std::string root;
    };
    const Case cases[] = {
        { "plain", PagePath, "", "" },
        { "versioned address", "/vistrel/" + Hash + "/admin/admin.html", "", "" },
        { "proxy prefix", PagePath, "ProxyPrefix: https://proxy.example/outer/path\r\n",
          "/outer/path" },
        { "proxy prefix with markup", PagePath,
          "ProxyPrefix: https://proxy.example/x\"><script>alert('1')</script>\r\n",
          "/x&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)&lt;/script&gt;" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string answer = ask(get(c.uri, Admin + c.extra));
        EXPECT_EQ("200", code(answer)) << answer;
        EXPECT_EQ("<html><script src=\"" + c.root + "/vistrel/" + Hash
                      + "/branding.js\"></script>|" + Hash + "|<main><p>" + c.root
                      + "</p></main>||<script>[]</script></html>",
                  body(answer));
    }
}

TEST_F(AdminPageServer, LoginCookieComesFirstAndLogsInAlone)
{
    start();
    const std::string answer = ask(get(PagePath, Admin));
    EXPECT_EQ("200", code(answer)) << answer;
    const std::vector<std::string> fields = { "Set-Cookie",      "X-XSS-Protection",
                                              "Referrer-Policy", "X-Content-Type-Options",
                                              "User-Agent",      "Date",
                                              "Content-Type" };
    EXPECT_EQ(fields, fieldNames(answer)) << answer;
    EXPECT_EQ("text/html", header(answer, "Content-Type"));
    EXPECT_EQ("ZORVWSD HTTP Agent 3.1.0", header(answer, "User-Agent"));
    EXPECT_EQ("no-referrer", header(answer, "Referrer-Policy"));

    const std::string token = jwtOf(answer);
    const std::string again = ask(get(PagePath, "Cookie: jwt=" + token + "\r\n"));
    EXPECT_EQ("200", code(again)) << again;
    EXPECT_EQ("", header(again, "Set-Cookie"));
    EXPECT_EQ(body(answer), body(again));
    EXPECT_EQ(std::string::npos, log().find(token.substr(token.rfind('.'))));
}

TEST_F(AdminPageServer, RefusedWithoutAValidLogin)
{
    start();
    const std::string requests[] = {
        get(PagePath),
        get(PagePath, basic("admin", "wrong")),
        get(PagePath, basic("root", "secret")),
        get(PagePath, "Cookie: jwt=not.a.token\r\n"),
    };
    for (const std::string& request : requests)
    {
        const std::string answer = ask(request);
        EXPECT_EQ("401", code(answer)) << request;
        EXPECT_EQ("Basic realm=\"online\"", header(answer, "WWW-authenticate")) << request;
        EXPECT_EQ("", header(answer, "Set-Cookie")) << request;
        EXPECT_EQ("", body(answer)) << request;
    }
    EXPECT_NE(std::string::npos, log().find("Invalid admin login"));
}

TEST_F(AdminPageServer, ModuleListInTheBrowsersLanguage)
{
    addModules();
    start();
    struct Case
    {
        std::string extra;
        std::string summary;
        std::string item;
    };
    const Case cases[] = {
        { "", Summary, Item },
        { "Accept-Language: de\r\n", "Testmodul der Verwaltung", "Testseiten" },
        { "Accept-Language: de, en;q=0.5\r\n", "Testmodul der Verwaltung", "Testseiten" },
        { "Accept-Language: fr\r\n", Summary, Item },
        { "Accept-Language: de-AT\r\n", Summary, Item },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extra);
        const std::string answer = ask(get(PagePath, Admin + c.extra));
        EXPECT_EQ("200", code(answer)) << answer;
        const Poco::JSON::Array::Ptr modules = modulesOf(answer);
        ASSERT_TRUE(modules) << answer;
        ASSERT_EQ(1u, modules->size()) << body(answer);
        const Poco::JSON::Object::Ptr module = modules->getObject(0);
        EXPECT_EQ("adminpagemod", module->getValue<std::string>("name"));
        EXPECT_EQ(ModuleAdmin, module->getValue<std::string>("adminServiceURI"));
        EXPECT_EQ(c.summary, module->getValue<std::string>("summary"));
        EXPECT_EQ(c.item, module->getValue<std::string>("adminItem"));
    }
}

TEST_F(AdminPageServer, ModuleAdminPageInTheSameFrameBehindTheSameLogin)
{
    addModules();
    start();
    const std::string answer = ask(get(ModuleAdmin, Admin + "Accept-Language: de\r\n"));
    EXPECT_EQ("200", code(answer)) << answer;
    const std::string page = body(answer);
    EXPECT_NE(std::string::npos, page.find("|" + Hash + "|<main><b>adminpagemod at []</b></main>|"))
        << page;
    const Poco::JSON::Array::Ptr modules = modulesOf(answer);
    ASSERT_TRUE(modules) << answer;
    ASSERT_EQ(1u, modules->size()) << page;
    EXPECT_EQ("Testseiten", modules->getObject(0)->getValue<std::string>("adminItem"));

    // The server page's cookie opens the module's page too.
    const std::string token = jwtOf(ask(get(PagePath, Admin)));
    const std::string byCookie = ask(get(ModuleAdmin, "Cookie: jwt=" + token + "\r\n"));
    EXPECT_EQ("200", code(byCookie)) << byCookie;

    for (const std::string& extra : { std::string(), basic("admin", "wrong") })
    {
        const std::string refused = ask(get(ModuleAdmin, extra));
        EXPECT_EQ("401", code(refused)) << refused;
        EXPECT_EQ("Basic realm=\"Marvello Online\"", header(refused, "WWW-authenticate"))
            << refused;
        EXPECT_EQ(std::string::npos, refused.find("adminpagemod at")) << refused;
    }
}

TEST_F(AdminPageServer, DisabledConsoleRefusesBothPagesEvenWithCredentials)
{
    addModules();
    start(false);
    for (const std::string& uri : { PagePath, ModuleAdmin })
        for (const std::string& extra : { Admin, std::string() })
        {
            const std::string answer = ask(get(uri, extra));
            EXPECT_EQ("403", code(answer)) << uri << '\n' << answer;
            EXPECT_EQ("", header(answer, "Set-Cookie")) << uri;
            EXPECT_EQ(std::string::npos, answer.find("<main>")) << uri;
        }
    EXPECT_NE(std::string::npos, log().find("Admin console disabled"));
}
