// Cookies the client hands over for its WOPI host.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>

#include "../support/LogCapture.hpp"
#include "WopiCookies.hpp"

namespace
{
using Cookies = std::vector<std::pair<std::string, std::string>>;
} // namespace

TEST(WopiCookiesTest, OnlyNameValuePiecesBecomeCookies)
{
    struct Case
    {
        std::string text;
        Cookies cookies;
    };
    // Pieces are parted by colons and kept only with one equals sign and text on both sides: b has
    // none, c=3=4 has two, so a and d remain. In the last three cases whatever follows a newline
    // is lost, while a carriage return or another control character costs only its own piece.
    const std::vector<Case> cases = {
        { "a=1:b:c=3=4:d=5", { { "a", "1" }, { "d", "5" } } },
        { "", {} },
        { "::x=y::", { { "x", "y" } } },
        { "=v:n=", {} },
        { "a=1\nb=2", { { "a", "1" } } },
        { "a=1\r:b=2", { { "b", "2" } } },
        { "a=\x01:b=2", { { "b", "2" } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cookies, Wopi::parseReuseCookies(c.text)) << c.text;
}

TEST(WopiCookiesTest, CookiesJoinThoseOnTheRequestInOneHeaderAndValuesAreNotLogged)
{
    LogCapture log;
    Poco::Net::HTTPRequest request;
    request.add("Cookie", "host=first");
    Wopi::addStorageReuseCookie(request, "a=SECRET1:d=SECRET2");

    // Counted by hand, because getCookies() reads all Cookie headers and would hide that there are
    // two.
    int headers = 0;
    for (const auto& header : request)
        if (header.first == "Cookie")
            ++headers;
    EXPECT_EQ(1, headers);

    Poco::Net::NameValueCollection cookies;
    request.getCookies(cookies);
    EXPECT_EQ("first", cookies.get("host"));
    EXPECT_EQ("SECRET1", cookies.get("a"));
    EXPECT_EQ("SECRET2", cookies.get("d"));

    // The name is logged so that a maintainer can trace the cookie.
    EXPECT_TRUE(log.contains("Added storage reuse cookie [a]."));
    EXPECT_FALSE(log.contains("SECRET")) << log.all();
}

TEST(WopiCookiesTest, EmptyOrUselessTextAddsNoHeader)
{
    // Neither text yields a cookie, and then not even an empty header may appear.
    for (const char* text : { "", "b:c=3=4" })
    {
        Poco::Net::HTTPRequest request;
        Wopi::addStorageReuseCookie(request, text);
        EXPECT_FALSE(request.has("Cookie")) << text;
    }
}
