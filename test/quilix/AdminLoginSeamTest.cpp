#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include "AdminLogin.hpp"

TEST(AdminLoginSeam, InstalledCheckDecidesAndARaisedRefusalIsARefusal)
{
    struct Case
    {
        const char* name;
        Quilix::AdminLogin::Check check;
        bool loggedIn;
    };
    const Case cases[] = {
        { "nothing installed", nullptr, false },
        { "accepts", [](const Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&) { return true; },
          true },
        { "refuses", [](const Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&) { return false; },
          false },
        { "refuses by raising (no credentials)",
          [](const Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&) -> bool
          { throw Poco::Net::NotAuthenticatedException("Basic authentication expected"); },
          false },
    };
    const Poco::Net::HTTPRequest request("GET", "/vistrel/dist/admin/module/mod/");
    for (const Case& c : cases)
    {
        Quilix::AdminLogin::install(c.check);
        Poco::Net::HTTPResponse response;
        EXPECT_EQ(c.loggedIn, Quilix::AdminLogin::isLoggedIn(request, response)) << c.name;
    }
    Quilix::AdminLogin::install(nullptr);
}
