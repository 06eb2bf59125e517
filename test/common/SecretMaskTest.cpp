// Raw protocol bytes shown by diagnostics hide credentials as log lines do.
#include <gtest/gtest.h>

#include "FileUtil.hpp"
#include "SecretMask.hpp"

namespace
{
// Takes and returns strings so that the tables can hold literals; the function under test works on
// byte vectors.
std::string masked(const std::string& text)
{
    const std::vector<char> out =
        Util::hideSecretsInBytes(std::vector<char>(text.begin(), text.end()));
    return std::string(out.begin(), out.end());
}
} // namespace

TEST(SecretMaskTest, CredentialsInBytesAreHidden)
{
    // The setting outlives a test, so it is switched off explicitly; otherwise the paths in the
    // expected texts could come out changed.
    FileUtil::setUrlAnonymization(false, 0);
    // A header loses its value up to the line end, including the scheme word "Bearer" or "Basic".
    // A query value ends at its next delimiter, which for an encoded URL is "%26", so the
    // parameters after it stay readable.
    const struct
    {
        const char* bytes;
        const char* shown;
    } cases[] = {
        { "GET /wopi/files/1?access_token=tok&x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
          "GET /wopi/files/1?access_token=<hidden>&x=1 HTTP/1.1\r\nHost: h\r\n\r\n" },
        { "Authorization: Bearer abc.def\r\nauthorization:x\nProxy-Authorization: Basic cXE=\r\n",
          "Authorization: <hidden>\r\nauthorization: <hidden>\nProxy-Authorization: <hidden>\r\n" },
        { "Cookie: session=1; jwt=2\r\nX-Cookie: kept\r\n",
          "Cookie: <hidden>\r\nX-Cookie: kept\r\n" },
        { "load url=https://h/wopi/files/7?access_header=Bearer%20s lang=en",
          "load url=https://h/wopi/files/7?access_header=<hidden> lang=en" },
        { "WOPISrc=http%3A%2F%2Fh%2Fw%3Faccess_token%3Dsecret%26x%3D1 end",
          "WOPISrc=http%3A%2F%2Fh%2Fw%3Faccess_token%3D<hidden>%26x%3D1 end" },
        { "no secrets\there: access_token alone\n", "no secrets\there: access_token alone\n" },
        { "", "" },
        { "\x81\x05hello\x00\xff", "\x81\x05hello\x00\xff" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, masked(c.bytes)) << c.bytes;
}

TEST(SecretMaskTest, UrlsAreAnonymisedWhenAnonymisationIsOn)
{
    FileUtil::setUrlAnonymization(true, 42);
    const std::string shown = masked("GET /wopi/files/secretname.odt?access_token=t HTTP/1.1\r\n");
    // Switched back before the checks, so that tests running later see plain URLs whatever the
    // outcome here.
    FileUtil::setUrlAnonymization(false, 0);
    EXPECT_EQ(std::string::npos, shown.find("secretname"));
    // The extension survives, and the token is still masked after the name before it was replaced.
    EXPECT_NE(std::string::npos, shown.find(".odt?access_token=<hidden> HTTP/1.1\r\n"));
}

TEST(SecretMaskTest, SecretHeaderNamesInAnyCase)
{
    for (const char* name : { "Authorization", "AUTHORIZATION", "proxy-authorization", "Cookie" })
        EXPECT_TRUE(Util::isSecretHeaderName(name)) << name;
    // The whole name has to match: "X-Authorization" merely ends with a secret name.
    for (const char* name : { "Set-Cookie2", "X-Authorization", "Host", "" })
        EXPECT_FALSE(Util::isSecretHeaderName(name)) << name;
}
