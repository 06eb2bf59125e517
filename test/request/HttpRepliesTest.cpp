#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "HttpReplies.hpp"
#include "VersionInfo.hpp"

namespace
{
const std::string Date = "Thu, 31 Dec 2026 10:00:00 GMT";

std::string version()
{
    std::string v, h;
    Util::getVersionInfo(v, h);
    return v;
}
} // namespace

TEST(HttpReplies, FixedReplyBytes)
{
    const std::string agent = "User-Agent: ZORVWSD WOPI Agent " + version() + "\r\n";
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: " + Date + "\r\n" + agent
                  + "Content-Length: 2\r\nContent-Type: text/plain\r\n\r\nOK",
              HttpReplies::fixedReply("text/plain", "OK", true, false, Date));
    // HEAD: the length of the body that is left out.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: " + Date + "\r\n" + agent
                  + "Content-Length: 2\r\nContent-Type: text/plain\r\n\r\n",
              HttpReplies::fixedReply("text/plain", "OK", false, false, Date));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: " + Date + "\r\n" + agent
                  + "Content-Length: 4\r\nContent-Type: application/json\r\n"
                    "X-Content-Type-Options: nosniff\r\n\r\n{ }\n",
              HttpReplies::fixedReply("application/json", "{ }\n", true, true, Date));
    EXPECT_EQ(26u, std::string(HttpReplies::RobotsTxt).size());
}

TEST(HttpReplies, RefusalBytes)
{
    EXPECT_EQ("HTTP/1.1 400\r\nDate: " + Date + "\r\nUser-Agent: ZORVWSD WOPI Agent " + version()
                  + "\r\nContent-Length: 0\r\n\r\n",
              HttpReplies::badRequest(true, Date));
    EXPECT_EQ("HTTP/1.1 400\r\nDate: " + Date
                  + "\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: 0\r\n\r\n",
              HttpReplies::badRequest(false, Date));
    EXPECT_EQ("HTTP/1.1 401 \r\nContent-Type: text/html charset=UTF-8\r\nDate: " + Date
                  + "\r\nUser-Agent: ZORVWSD WOPI Agent " + version()
                  + "\r\nWWW-authenticate: Basic realm=\"online\"\r\n\r\n",
              HttpReplies::unauthorized(Date));
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable\r\nDate: " + Date + "\r\nUser-Agent: ZORVWSD WOPI Agent "
                  + version() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
              HttpReplies::serviceUnavailable(Date));
}

TEST(HttpReplies, VersionJson)
{
    const std::string kit = "{ \"ProductName\": \"Kit\", \"Version\": { \"major\": 1 } }";
    const std::string json = HttpReplies::versionJson("3.1.0", "abcdef12", "sorvane", kit);
    EXPECT_EQ("{\"zorvserver\":{ \"Version\": \"3.1.0\", \"Hash\": \"abcdef12\", \"Branch\": "
              "\"sorvane\" },\"cvkitversion\":"
                  + kit + "}",
              json);
    Poco::JSON::Object::Ptr parsed = Poco::JSON::Parser().parse(json).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("abcdef12", parsed->getObject("zorvserver")->getValue<std::string>("Hash"));
    EXPECT_EQ(1, parsed->getObject("cvkitversion")->getObject("Version")->getValue<int>("major"));

    // Before any kit reported, the document is still JSON.
    const std::string early = HttpReplies::versionJson("3.1.0", "h", "sorvane", "");
    EXPECT_NO_THROW(Poco::JSON::Parser().parse(early)) << early;
}

TEST(HttpReplies, CapabilitiesJson)
{
    for (const bool convert : { false, true })
        for (const bool proxy : { false, true })
        {
            const std::string json = HttpReplies::capabilitiesJson(convert, proxy, "3.1.0", "abc");
            const std::string b = [](bool v) { return v ? "true" : "false"; }(convert);
            const std::string p = [](bool v) { return v ? "true" : "false"; }(proxy);
            EXPECT_EQ("{\"convert-to\":{\"available\":" + b
                          + "},\"hasMobileSupport\":true,\"hasProxyPrefix\":" + p
                          + ",\"hasTemplateSaveAs\":false,\"hasTemplateSource\":true,"
                            "\"productName\":\"Marvello Online\",\"productVersion\":\"3.1.0\","
                            "\"productVersionHash\":\"abc\"}",
                      json);
        }
}
