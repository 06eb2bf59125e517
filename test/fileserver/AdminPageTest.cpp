/*
 * Checks how an admin page is put together: finding the frame beside the page, filling in page and
 * placeholders, writing the response head and asking for the module list. The fill tests share one
 * set of values, whose module list is a callback so that it can be asked for on demand. The
 * provider behind moduleList is global to the process, so the test that installs one also has to
 * remove it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "AdminPage.hpp"

namespace
{
// The lambda captures a copy of the string. A reference would dangle once this function has
// returned, since the default argument is a temporary.
AdminPage::Values values(const std::string& modules = "[\"m\"]")
{
    AdminPage::Values v;
    v.versionHash = "1a2b3c4d";
    v.serviceRoot = "/root";
    v.adminModules = [modules] { return modules; };
    return v;
}

// Removes the provider when the test's scope ends, also when an exception leaves it early, so
// later tests find none installed.
struct ModuleListReset
{
    ~ModuleListReset() { AdminPage::installModuleList(nullptr); }
};
} // namespace

TEST(AdminPageFrame, SitsBesideThePage)
{
    // The last path segment is replaced by the frame's name. Repeated slashes collapse, a missing
    // leading slash is added, and a trailing slash is ignored, so "/vistrel/dist/admin/" loses
    // "admin" as if it were the page.
    const std::pair<const char*, const char*> cases[] = {
        { "/vistrel/dist/admin/admin.html", "/vistrel/dist/admin/admintemplate.html" },
        { "/vistrel/dist/admin/adminAnalytics.html", "/vistrel/dist/admin/admintemplate.html" },
        { "/admin.html", "/admintemplate.html" },
        { "admin.html", "/admintemplate.html" },
        { "//vistrel//dist/admin.html", "/vistrel/dist/admintemplate.html" },
        { "/vistrel/dist/admin/", "/vistrel/dist/admintemplate.html" },
        { "", "/admintemplate.html" },
    };
    for (const auto& [page, frame] : cases)
        EXPECT_EQ(frame, AdminPage::frameKey(page)) << page;
}

TEST(AdminPageFill, PageFirstThenEveryPlaceholderEverywhere)
{
    struct Case
    {
        const char* name;
        std::string frame;
        std::string page;
        std::string filled;
    };
    // The page goes in before the other placeholders are replaced, so those written in the page
    // are filled too. The content placeholder is the exception: it is replaced in the frame only,
    // which keeps a page that names it from being inserted into itself. The branding script's
    // address joins service root and version: "/root" and "1a2b3c4d" give
    // "/root/vistrel/1a2b3c4d/branding.js".
    const Case cases[] = {
        { "page inside the frame", "<body><!--%MAIN_CONTENT%--></body>", "<p>page</p>",
          "<body><p>page</p></body>" },
        { "placeholders written in the page", "[<!--%MAIN_CONTENT%-->]",
          "%SERVICE_ROOT%|%VERSION%|<!--%FOOTER%-->|%ADMIN_MODULES%|<!--%BRANDING_JS%-->",
          "[/root|1a2b3c4d||[\"m\"]|<script src=\"/root/vistrel/1a2b3c4d/branding.js\"></script>]" },
        { "every occurrence", "%VERSION% %VERSION% <!--%FOOTER%--><!--%FOOTER%-->%SERVICE_ROOT%",
          "", "1a2b3c4d 1a2b3c4d /root" },
        { "missing page leaves no placeholder", "a<!--%MAIN_CONTENT%-->b", "", "ab" },
        { "missing frame is an empty page", "", "<p>page</p>", "" },
        { "a page naming the content placeholder is not inserted again",
          "<!--%MAIN_CONTENT%-->", "x<!--%MAIN_CONTENT%-->y", "x<!--%MAIN_CONTENT%-->y" },
        { "placeholders without their markers stay", "%MAIN_CONTENT% %FOOTER% %BRANDING_JS%", "",
          "%MAIN_CONTENT% %FOOTER% %BRANDING_JS%" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filled, AdminPage::fill(c.frame, c.page, values())) << c.name;
}

TEST(AdminPageFill, ModuleListAskedOnlyWhenTheFrameWantsIt)
{
    int asked = 0;
    AdminPage::Values v = values();
    v.adminModules = [&asked]
    {
        ++asked;
        return std::string("[]");
    };
    EXPECT_EQ("<p>1a2b3c4d</p>", AdminPage::fill("<p>%VERSION%</p>", "", v));
    EXPECT_EQ(0, asked);
    // One placeholder is in the frame and one comes in with the page, yet the callback runs once
    // and its answer serves both.
    EXPECT_EQ("[]|[]", AdminPage::fill("%ADMIN_MODULES%|<!--%MAIN_CONTENT%-->", "%ADMIN_MODULES%", v));
    EXPECT_EQ(1, asked);

    v.adminModules = nullptr;
    EXPECT_EQ("[]", AdminPage::fill("%ADMIN_MODULES%", "", v));
}

TEST(AdminPageHead, LoginCookieFirstThenTheConsoleFieldsWithoutLength)
{
    Poco::Net::HTTPResponse response;
    response.add("Set-Cookie", "jwt=abc; path=/vistrel/dist/");
    AdminPage::prepareHead(response, "Thu, 01 Jan 2026 00:00:00 GMT");
    std::ostringstream head;
    response.write(head);
    // The whole head is compared as text, which fixes the order of the fields and shows that no
    // Content-Length is sent. The cookie comes first because it was added before the call.
    EXPECT_EQ("HTTP/1.0 200 OK\r\n"
              "Set-Cookie: jwt=abc; path=/vistrel/dist/\r\n"
              "X-XSS-Protection: 1; mode=block\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "User-Agent: ZORVWSD HTTP Agent 3.1.0\r\n"
              "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\n"
              "Content-Type: text/html\r\n"
              "\r\n",
              head.str());
}

TEST(AdminPageModules, InstalledProviderGetsTheRequest)
{
    ModuleListReset reset;
    Poco::Net::HTTPRequest request("GET", "/vistrel/dist/admin/admin.html");
    request.set("Accept-Language", "de");
    EXPECT_EQ("[]", AdminPage::moduleList(request));

    // The header value "de" comes back inside the list, which proves that the provider sees the
    // caller's own request.
    AdminPage::installModuleList([](const Poco::Net::HTTPRequest& r)
                                 { return "[\"" + r.get("Accept-Language") + "\"]"; });
    EXPECT_EQ("[\"de\"]", AdminPage::moduleList(request));

    AdminPage::installModuleList(nullptr);
    EXPECT_EQ("[]", AdminPage::moduleList(request));
}
