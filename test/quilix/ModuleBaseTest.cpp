/*
 * Checks which requests a module takes as its own and what it answers: files below its document
 * root, admin pages filled into a template, refusals for a missing login, and its detail as JSON.
 * The address tests only question a bare module, while the fixture's tests write a document root,
 * let a handler answer on a socket and read back what it wrote. A socket serves one answer, so
 * tests that walk through a table call reset() before each case. The cached template and the
 * installed login check are shared by the whole process, and the fixture's destructor clears both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/NetException.h>

#include "../support/TempDir.hpp"
#include "AdminLogin.hpp"
#include "AnswerFixture.hpp"
#include "Base.hpp"
#include "FileServer.hpp"
#include "QuilixConstants.hpp"
#include "StreamSocket.hpp"

using Quilix::Module::Base;
using Quilix::Module::Detail;

namespace
{
constexpr const char* AdminURI = "/vistrel/dist/admin/module/mod/";
// Where the module looks for the cached admin template. Tests store their own text under it, so
// that the expected page is known exactly.
constexpr const char* TemplateKey = "/vistrel/dist/admin/admintemplate.html";

// Leaving out the admin address gives a module without admin pages: an empty address matches no
// request.
Detail detailFor(const std::string& serviceURI, const std::string& adminServiceURI = "")
{
    Detail detail;
    detail.name = "mod";
    detail.serviceURI = serviceURI;
    detail.adminServiceURI = adminServiceURI;
    return detail;
}

/// A module over a document root with pages below "html" and "admin", and a file beside them.
class ModuleBaseTest : public AnswerFixture
{
protected:
    void SetUp() override
    {
        AnswerFixture::SetUp();
        root.write("html/index.html", "<p>home</p>");
        root.write("html/sub/index.html", "<p>sub</p>");
        root.write("html/a/b.html", "<p>b</p>");
        // Serves to show that the content type depends on the case of the extension: this one goes
        // out as text/plain.
        root.write("html/INDEX.HTML", "capitals");
        root.write("html/data.unknownext", "data");
        // A directory without an index page, asked for below without a closing slash.
        std::filesystem::create_directories(root / "html/dir");
        root.write("admin/admin.html", "<b>%MODULE_NAME%</b>");
        root.write("admin/other.html", "<i>other</i>");
        root.write("admin/admin.js", "let x;");
        // Lies inside the document root but beside "html" and "admin", so only a path that climbs
        // out of those two can name it.
        root.write("secret.txt", "secret");
        module.setDetail(detailFor("/mod/", AdminURI));
        module.setDocumentRoot(root.path());
    }

    // Not in TearDown: reset() runs that between the cases of one test.
    ~ModuleBaseTest() override
    {
        // Both outlive the fixture and would otherwise carry over into later tests.
        FileServerRequestHandler::FileHash.erase(TemplateKey);
        Quilix::AdminLogin::install(nullptr);
    }

    /// Runs the module's service (or admin) handler for the request as a module agent would.
    std::string serve(const std::string& method, const std::string& uri,
                      Poco::Net::HTTPResponse& response, bool admin = false,
                      const std::map<std::string, std::string>& headers = {})
    {
        // Handles exactly one request: the handler leaves the socket shutting down, so a further
        // call needs reset() first. The service root is empty here; the placeholder test, which
        // needs one, builds its request itself.
        Poco::Net::HTTPRequest req = makeRequest(method, uri, headers);
        const RequestDetails requestDetails(req, "");
        if (admin)
            module.handleAdminRequest(req, requestDetails, socket);
        else
            module.handleRequest(req, requestDetails, socket);
        EXPECT_TRUE(socket->isShutdownSignalled());
        return answer(response);
    }

    // Declared before the module, so the files are still there while the module is destroyed.
    TempDir root;
    Base module;
};
} // namespace

TEST(ModuleServiceMatchTest, ServiceAddresses)
{
    struct Case
    {
        std::string serviceURI;
        std::string uri;
        bool webSocket;
        bool matches;
    };
    // With a closing slash the address covers itself, the same path without the slash, and what
    // lies below; without one it covers that single path, with or without a query. "/modx" shows
    // that a shared prefix is not enough. An empty address or a bare "/" matches nothing, so such
    // a module cannot take over the server, and WebSocket requests are refused in both forms.
    const Case cases[] = {
        { "/mod/", "/mod", false, true },
        { "/mod/", "/mod/", false, true },
        { "/mod/", "/mod/a?x=1", false, true },
        { "/mod/", "/mod/x/y", false, true },
        { "/mod/", "/mod?x=1", false, true },
        { "/mod/", "/modx", false, false },
        { "/mod/", "/mo", false, false },
        { "/mod/", "/mod/ws", true, false },
        { "/mod", "/mod", false, true },
        { "/mod", "/mod?x", false, true },
        { "/mod", "/mod/", false, false },
        { "/mod", "/modx", false, false },
        { "/mod", "/mod", true, false },
        { "", "/", false, false },
        { "", "", false, false },
        { "/", "/", false, false },
        { "/", "/anything", false, false },
    };
    for (const Case& c : cases)
    {
        Base module;
        module.setDetail(detailFor(c.serviceURI));
        EXPECT_EQ(c.matches, module.isService(makeDetails(c.uri, c.webSocket)))
            << c.serviceURI << " " << c.uri << (c.webSocket ? " (WebSocket)" : "");
    }
}

TEST(ModuleServiceMatchTest, AdminAddresses)
{
    struct Case
    {
        std::string adminServiceURI;
        std::string uri;
        bool webSocket;
        bool matches;
    };
    // Stricter than the service address: the form without the closing slash does not match. A
    // query directly after the slash does.
    const Case cases[] = {
        { AdminURI, AdminURI, false, true },
        { AdminURI, std::string(AdminURI) + "admin.js", false, true },
        { AdminURI, std::string(AdminURI) + "?lang=de", false, true },
        { AdminURI, "/vistrel/dist/admin/module/mod", false, false },
        { AdminURI, "/vistrel/dist/admin/module/modx/", false, false },
        { AdminURI, AdminURI, true, false },
        { "", "/", false, false },
        { "", "/anything", false, false },
    };
    for (const Case& c : cases)
    {
        Base module;
        module.setDetail(detailFor("/mod/", c.adminServiceURI));
        EXPECT_EQ(c.matches, module.isAdminService(makeDetails(c.uri, c.webSocket)))
            << c.adminServiceURI << " " << c.uri;
    }
}

TEST(ModuleServiceMatchTest, PathBelowTheServiceAddress)
{
    struct Case
    {
        std::string serviceURI;
        std::string uri;
        std::string realURI;
    };
    // The result starts at the last slash of the service address. For "/mod/" that leaves what
    // follows "/mod", so "/mod/a/b.html" gives "/a/b.html"; for "/a/ping" it leaves the last
    // segment, "/ping". The query is cut off and its slashes must not count: "/ping?x=/y" gives
    // "/ping", not "/y". "/mod" without its slash still yields "/".
    const Case cases[] = {
        { "/mod/", "/mod/a/b.html", "/a/b.html" },
        { "/mod/", "/mod/a/b.html?x=/y", "/a/b.html" },
        { "/mod/", "/mod/", "/" },
        { "/mod/", "/mod", "/" },
        { "/mod/", "/mod?q", "/" },
        { "/ping", "/ping", "/ping" },
        { "/ping", "/ping?x=/y", "/ping" },
        { "/a/ping", "/a/ping", "/ping" },
    };
    for (const Case& c : cases)
    {
        Base module;
        module.setDetail(detailFor(c.serviceURI));
        EXPECT_EQ(c.realURI, module.parseRealURI(makeDetails(c.uri)))
            << c.serviceURI << " " << c.uri;
    }
}

TEST_F(ModuleBaseTest, ServiceFilesStayBelowHtml)
{
    struct Case
    {
        std::string method;
        std::string uri;
        int status;
        std::string body;
        std::string type;
        std::string cache; ///< Cache-Control of a file sent.
    };
    // The age is in seconds: 11059200 / 86400 = 128 days.
    const std::string cached = "max-age=11059200";
    // A query turns caching off for the same file. The climbing paths are answered 404 although
    // some name a real file: "/mod/sub/../../secret.txt" goes from html/sub up to the document
    // root, where secret.txt lies, so the 404 there is a refusal and not a missing file.
    const Case cases[] = {
        { "GET", "/mod/", 200, "<p>home</p>", "text/html", cached },
        { "GET", "/mod", 200, "<p>home</p>", "text/html", cached },
        { "GET", "/mod/sub/", 200, "<p>sub</p>", "text/html", cached },
        { "GET", "/mod/a/b.html", 200, "<p>b</p>", "text/html", cached },
        { "GET", "/mod/a/b.html?v=1", 200, "<p>b</p>", "text/html", "no-cache" },
        { "GET", "/mod/INDEX.HTML", 200, "capitals", "text/plain", cached },
        { "GET", "/mod/data.unknownext", 200, "data", "text/plain", cached },
        { "HEAD", "/mod/a/b.html", 200, "", "text/html", cached },
        { "GET", "/mod/../secret.txt", 404, "", "", "" },
        { "GET", "/mod/sub/../../secret.txt", 404, "", "", "" },
        { "GET", "/mod/a/../../../secret.txt", 404, "", "", "" },
        { "GET", "/mod/..", 404, "", "", "" },
        { "GET", "/mod/%2e%2e/secret.txt", 404, "", "", "" },
        { "GET", "/mod/dir", 404, "", "", "" },
        { "GET", "/mod/missing.html", 404, "", "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method + ' ' + c.uri);
        reset();
        Poco::Net::HTTPResponse response;
        EXPECT_EQ(c.body, serve(c.method, c.uri, response));
        EXPECT_EQ(c.status, response.getStatus());
        // A refusal has no body and says so with a length of zero, so the client does not wait for
        // more.
        if (c.status != 200)
        {
            EXPECT_EQ("0", response.get("Content-Length", ""));
            EXPECT_FALSE(response.has("Content-Type"));
            continue;
        }
        EXPECT_EQ(c.type, response.getContentType());
        EXPECT_EQ(c.cache, response.get("Cache-Control", ""));
        // The tag goes with the long cache time only; an answer marked no-cache has none.
        EXPECT_EQ(c.cache == cached, response.has("ETag"));
        // HEAD reports the length of the file it does not send: "<p>b</p>" has 3 + 1 + 4 = 8
        // bytes.
        if (c.method == "HEAD")
        {
            EXPECT_EQ("8", response.get("Content-Length", ""));
        }
    }
}

TEST_F(ModuleBaseTest, FileThatCannotBeOpenedWhenSentIsNotFound)
{
    // A write-only kernel setting: a regular file to the existence test that even root cannot
    // open for reading, as a file removed between the test and the send.
    const std::string writeOnly = "/proc/sys/vm/drop_caches";
    // Skips where the setting is missing or can be read, because the file would then be sent
    // normally and the test would prove nothing.
    if (!std::filesystem::is_regular_file(writeOnly) || ::access(writeOnly.c_str(), R_OK) == 0)
        GTEST_SKIP() << writeOnly << " is no write-only regular file here";
    // The existence test follows the link and sees a regular file, so the failure comes only when
    // the file is opened.
    std::filesystem::create_symlink(writeOnly, root / "html/gone.html");

    // HEAD sends no content but must notice the failure too, instead of promising a length with
    // status 200.
    for (const std::string method : { "GET", "HEAD" })
    {
        SCOPED_TRACE(method);
        reset();
        Poco::Net::HTTPResponse response;
        // A value no answer has: if serve() throws, it stays and the comparison below fails as
        // well.
        std::string body = "unset";
        EXPECT_NO_THROW(body = serve(method, "/mod/gone.html", response));
        EXPECT_EQ("", body);
        EXPECT_EQ(404, response.getStatus());
        EXPECT_EQ("0", response.get("Content-Length", ""));
        EXPECT_FALSE(response.has("Content-Type"));
    }
}

TEST_F(ModuleBaseTest, AdminFilesTemplatedOrSentUncached)
{
    // The page's own text replaces the marker, HTML comment signs included. Placeholders inside
    // that text are filled too: admin.html holds %MODULE_NAME% and arrives as "mod".
    FileServerRequestHandler::FileHash[TemplateKey] = { "<t><!--%MAIN_CONTENT%--></t>", "" };
    const std::string admin = AdminURI;
    struct Case
    {
        std::string method;
        std::string uri;
        int status;
        std::string body;
        bool templated;
    };
    // Only a GET for an HTML page goes through the template; the bare admin address means
    // admin.html. HEAD and other file types take the path for plain files. "../secret.txt" names a
    // file that exists one level above "admin" and is still answered 404.
    const Case cases[] = {
        { "GET", admin, 200, "<t><b>mod</b></t>", true },
        { "GET", admin + "other.html", 200, "<t><i>other</i></t>", true },
        { "HEAD", admin + "other.html", 200, "", false },
        { "GET", admin + "admin.js", 200, "let x;", false },
        { "GET", admin + "../secret.txt", 404, "", false },
        { "GET", admin + "../admin/../../secret.txt", 404, "", false },
        { "GET", admin + "missing.js", 404, "", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method + ' ' + c.uri);
        reset();
        Poco::Net::HTTPResponse response;
        EXPECT_EQ(c.body, serve(c.method, c.uri, response, true));
        EXPECT_EQ(c.status, response.getStatus());
        if (c.status != 200)
            continue;
        // A filled page carries neither a length nor a cache rule, which tells it apart from a
        // file sent as it is.
        if (c.templated)
        {
            EXPECT_EQ("text/html", response.getContentType());
            EXPECT_FALSE(response.has("Content-Length"));
            EXPECT_FALSE(response.has("Cache-Control"));
        }
        else
        {
            // Admin files are never cached, even without a query, where a service file would get
            // the long cache time.
            EXPECT_EQ("no-cache", response.get("Cache-Control", ""));
            EXPECT_FALSE(response.has("ETag"));
        }
    }
}

TEST_F(ModuleBaseTest, AdminPagePlaceholders)
{
    // The module name stands here twice, at the start and at the very end, to show that each
    // occurrence is replaced.
    FileServerRequestHandler::FileHash[TemplateKey] = {
        "%VERSION%|%SERVICE_ROOT%|%MODULE_NAME%|<!--%MODULE_L10N%-->|<!--%MODULE_ADMIN_JS%-->|"
        "<!--%MAIN_CONTENT%-->|%ADMIN_MODULES%|%MODULE_NAME%",
        ""
    };
    struct Case
    {
        std::string name;
        std::map<std::string, std::string> headers;
        std::string root;
    };
    // Only the path of the proxy address is used, and it replaces the service root rather than
    // being put before it: "/outer/path", not "/outer/path/root". Since the header comes from the
    // request and lands inside attributes, its quotes and angle brackets have to arrive escaped.
    const Case cases[] = {
        { "service root", {}, "/root" },
        { "proxy prefix", { { "ProxyPrefix", "https://proxy.example/outer/path" } },
          "/outer/path" },
        { "proxy prefix with markup",
          { { "ProxyPrefix", "https://proxy.example/x\"><script>alert('1')</script>" } },
          "/x&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)&lt;/script&gt;" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        // A global of the server, set just for this call. It is cleared before the first ASSERT
        // that could leave the test, so later tests do not see it.
        ZORVWSD::ServiceRoot = "/root";
        Poco::Net::HTTPRequest req = makeRequest("GET", std::string("/root") + AdminURI, c.headers);
        const RequestDetails requestDetails(req, ZORVWSD::ServiceRoot);
        // Called directly, because serve() always builds its request details with an empty service
        // root.
        module.preprocessAdminFile(root / "admin/admin.html", req, requestDetails, socket);
        ZORVWSD::ServiceRoot.clear();
        EXPECT_TRUE(socket->isShutdownSignalled());

        const std::string raw = written();
        ASSERT_NE(std::string::npos, raw.find("\r\n\r\n"));
        // The link to the localizations is written although the document root has no such file.
        // The list of admin modules is "[]", as no module is registered.
        EXPECT_EQ(Quilix::buildHash() + '|' + c.root + "|mod|<link rel=\"localizations\" href=\""
                      + c.root
                      + "/vistrel/dist/admin/module/mod/localizations.json\" "
                        "type=\"application/vnd.oftn.l10n+json\"/>|<script src=\""
                      + c.root + AdminURI + "admin.js\"></script>|<b>mod</b>|[]|mod",
                  raw.substr(raw.find("\r\n\r\n") + 4));
    }
}

TEST_F(ModuleBaseTest, AdminPageHead)
{
    // A template without placeholders, so the body has to be exactly this text.
    FileServerRequestHandler::FileHash[TemplateKey] = { "page", "" };
    Poco::Net::HTTPResponse response;
    EXPECT_EQ("page", serve("GET", AdminURI, response, true));
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus());
    EXPECT_EQ("1; mode=block", response.get("X-XSS-Protection", ""));
    EXPECT_EQ("no-referrer", response.get("Referrer-Policy", ""));
    EXPECT_EQ("nosniff", response.get("X-Content-Type-Options", ""));
    EXPECT_EQ(Quilix::HttpAgentString, response.get("User-Agent", ""));
    EXPECT_TRUE(response.has("Date"));
    // With no chunks, and no length either, the client knows the end of the page by the close of
    // the connection.
    EXPECT_FALSE(response.getChunkedTransferEncoding());

    // Without a cached template the page is empty, not an error.
    FileServerRequestHandler::FileHash.erase(TemplateKey);
    reset();
    Poco::Net::HTTPResponse empty;
    EXPECT_EQ("", serve("GET", AdminURI, empty, true));
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, empty.getStatus());
}

TEST_F(ModuleBaseTest, AdminLoginGate)
{
    struct Case
    {
        std::string name;
        bool adminPrivilege;
        bool adminRequest;
        bool consoleEnabled;
        bool loggedIn;
        bool refused;
        int status; ///< Of the refusal.
    };
    // A login is needed if either the module or the request is an administrative one. The console
    // switch comes first: when it is off the answer is 403 even for someone logged in, and only
    // with the console on does a missing login give 401. Public services pass in both states.
    const Case cases[] = {
        { "public service", false, false, true, false, false, 0 },
        { "public service, console off", false, false, false, false, false, 0 },
        { "privileged service without login", true, false, true, false, true, 401 },
        { "admin page without login", false, true, true, false, true, 401 },
        { "admin page logged in", false, true, true, true, false, 0 },
        { "privileged service logged in", true, false, true, true, false, 0 },
        { "admin page, console off", false, true, false, true, true, 403 },
        { "privileged service, console off", true, false, false, true, true, 403 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        ZORVWSD::AdminEnabled = c.consoleEnabled;
        // Counts the calls of the login check, to show that a switched-off console refuses without
        // asking it.
        int asked = 0;
        Quilix::AdminLogin::install(
            [&](const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response)
            {
                ++asked;
                EXPECT_EQ("Basic xyz", request.get("Authorization", ""));
                // A check may renew the cookie before it says no. It writes to the response it is
                // given, and the refusal must not carry that cookie to the client.
                response.addCookie(Poco::Net::HTTPCookie("jwt", "renewed"));
                return c.loggedIn;
            });
        Detail detail = detailFor("/mod/", AdminURI);
        detail.adminPrivilege = c.adminPrivilege;
        module.setDetail(detail);

        const Poco::Net::HTTPRequest req
            = makeRequest("GET", "/mod/", { { "Authorization", "Basic xyz" } });
        // True means that the refusal has been written and the caller must stop. False means that
        // nothing was written and the socket is still open for the real answer.
        EXPECT_EQ(c.refused, module.needAdminAuthenticate(req, socket, c.adminRequest));
        const std::string raw = written();
        EXPECT_EQ(c.refused, socket->isShutdownSignalled());
        if (!c.refused)
        {
            EXPECT_EQ("", raw);
            continue;
        }
        Poco::Net::HTTPResponse response;
        std::istringstream head(raw);
        response.read(head);
        EXPECT_EQ(c.status, response.getStatus());
        EXPECT_EQ("0", response.get("Content-Length", ""));
        EXPECT_EQ(std::string::npos, raw.find("renewed"));
        // Compared in the raw text, because a lookup in the parsed response ignores case and would
        // not show how the header name is spelt.
        if (c.status == 401)
            EXPECT_NE(std::string::npos,
                      raw.find("\r\nWWW-authenticate: Basic realm=\"Marvello Online\"\r\n"));
        else
            EXPECT_EQ(0, asked) << "no login is looked at while the console is off";
    }
}

TEST_F(ModuleBaseTest, LoginCheckThatRaisesIsARefusal)
{
    // The server's check raises for a request without credentials and for unreadable ones.
    const std::function<void()> raises[] = {
        [] { throw Poco::Net::NotAuthenticatedException("No authentication information found"); },
        [] { throw Poco::DataFormatException("bad base64"); },
    };
    for (const auto& raise : raises)
    {
        reset();
        Quilix::AdminLogin::install(
            [&](const Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&) -> bool
            {
                // Throws in both cases. Were an exception swallowed here, the true that follows
                // would count as a login and the test would fail.
                raise();
                return true;
            });
        module.setDetail(detailFor("/mod/", AdminURI));
        const Poco::Net::HTTPRequest req = makeRequest("GET", AdminURI);
        // Starts as false, so an exception that escapes the call cannot be taken for a refusal.
        bool refused = false;
        EXPECT_NO_THROW(refused = module.needAdminAuthenticate(req, socket, true));
        EXPECT_TRUE(refused);
        Poco::Net::HTTPResponse response;
        EXPECT_EQ("", answer(response));
        EXPECT_EQ(401, response.getStatus());
        EXPECT_EQ("Basic realm=\"Marvello Online\"", response.get("WWW-authenticate", ""));
    }
}

TEST_F(ModuleBaseTest, NoInstalledLoginRefusesEveryone)
{
    // With no check installed nobody can be shown to be logged in, so the gate stays closed
    // instead of letting requests through.
    Quilix::AdminLogin::install(nullptr);
    const Poco::Net::HTTPRequest req = makeRequest("GET", AdminURI);
    EXPECT_TRUE(module.needAdminAuthenticate(req, socket, true));
    Poco::Net::HTTPResponse response;
    // Called only to fill the response; the body is not of interest here.
    answer(response);
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED, response.getStatus());
}

TEST(ModuleBaseDetailTest, AdminMessageAndDetailJson)
{
    Base module;
    EXPECT_EQ("@Quilix::Module::Base", module.handleAdminMessage(StringVector()));

    // Each text differs from the others, so two members swapped in the JSON would be noticed.
    Detail detail;
    detail.name = "mod";
    detail.serviceURI = "/mod/";
    detail.version = "1.0";
    detail.summary = "A summary";
    detail.author = "An author";
    detail.license = "MPL";
    detail.description = "Describes";
    detail.adminPrivilege = true;
    detail.adminServiceURI = AdminURI;
    detail.adminIcon = "icon";
    detail.adminItem = "Item";
    module.setDetail(detail);

    // No module of that name is known to the manager: the language changes nothing.
    for (const char* language : { "", "de" })
    {
        SCOPED_TRACE(language);
        std::ostringstream oss;
        module.getAdminDetailJson(language)->stringify(oss);
        const std::string text = oss.str();
        const Poco::JSON::Object::Ptr json
            = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        // Ten texts and one flag. The count also catches a member added to the JSON but not
        // checked here.
        EXPECT_EQ(11u, json->size());
        EXPECT_EQ("mod", json->getValue<std::string>("name"));
        EXPECT_EQ("/mod/", json->getValue<std::string>("serviceURI"));
        EXPECT_EQ("1.0", json->getValue<std::string>("version"));
        EXPECT_EQ("A summary", json->getValue<std::string>("summary"));
        EXPECT_EQ("An author", json->getValue<std::string>("author"));
        EXPECT_EQ("MPL", json->getValue<std::string>("license"));
        EXPECT_EQ("Describes", json->getValue<std::string>("description"));
        // The type is checked first because getValue<bool>() would also convert the text "true".
        EXPECT_TRUE(json->get("adminPrivilege").isBoolean());
        EXPECT_TRUE(json->getValue<bool>("adminPrivilege"));
        EXPECT_EQ(AdminURI, json->getValue<std::string>("adminServiceURI"));
        EXPECT_EQ("icon", json->getValue<std::string>("adminIcon"));
        EXPECT_EQ("Item", json->getValue<std::string>("adminItem"));

        // Members in byte order of their names.
        std::size_t last = 0;
        // Order is checked in the text itself, as the parsed object does not keep the positions.
        // Quotes and colon belong to the search, so that a value such as "mod" or a longer name
        // cannot match.
        for (const char* name : { "adminIcon", "adminItem", "adminPrivilege", "adminServiceURI",
                                  "author", "description", "license", "name", "serviceURI",
                                  "summary", "version" })
        {
            const std::size_t at = text.find(std::string("\"") + name + "\":");
            ASSERT_NE(std::string::npos, at) << name;
            // Strictly greater works for the first name too: the opening brace takes position 0,
            // so no name can start there.
            EXPECT_LT(last, at) << name;
            last = at;
        }
    }
}
