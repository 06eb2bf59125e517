/*
 * Builds ServerURL objects from a request host and a proxy prefix and compares the WebSocket URL,
 * endpoint URL and path prefix they give with literal strings. The scheme, server name and service
 * root come from static members of ZORVWSD, so a test writes those through apply() before it
 * constructs a URL, and the fixture overwrites them again after each test. The tests cover how
 * settings, host and prefix combine, what happens to a prefix that cannot be split, and which host
 * strings may enter a URL.
 */
#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "ServerURL.hpp"
#include "ZORVWSD.hpp"

namespace
{
struct Settings
{
    bool ssl;
    bool termination;
    std::string serverName;
    std::string serviceRoot;
};

// Overwrites all four statics, so nothing set for one table row carries over into the next.
void apply(const Settings& settings)
{
    ZORVWSD::SSLEnabled.set(settings.ssl);
    ZORVWSD::SSLTermination.set(settings.termination);
    ZORVWSD::ServerName = settings.serverName;
    ZORVWSD::ServiceRoot = settings.serviceRoot;
}

class ServerURLTest : public ::testing::Test
{
protected:
    // Puts fixed plain values in place, not the ones found before the test, so a test must not
    // count on earlier settings.
    void TearDown() override { apply({ false, false, "", "" }); }
};
} // namespace

TEST_F(ServerURLTest, SchemesAuthorityAndPrefix)
{
    struct Case
    {
        Settings settings;
        std::string host;
        std::string proxyPrefix;
        std::string webSocketUrl;
        std::string endpointUrl; ///< For the path "/x".
        std::string pathPrefix;
    };
    const Case cases[] = {
        { { true, false, "", "/root" }, "example.org:9980", "",
          "wss://example.org:9980", "https://example.org:9980/root/x", "/root" },
        { { false, false, "", "" }, "example.org:9980", "",
          "ws://example.org:9980", "http://example.org:9980/x", "" },
        // TLS ended by a proxy in front still gives TLS schemes.
        { { false, true, "", "" }, "host", "", "wss://host", "https://host/x", "" },
        // A configured name replaces the request's host.
        { { true, false, "office.example", "" }, "evil.example", "",
          "wss://office.example", "https://office.example/x", "" },
        { { false, false, "", "" }, "[::1]:8080", "", "ws://[::1]:8080", "http://[::1]:8080/x", "" },
        { { true, false, "", "/root" }, "h", "http://proxy.example/seg",
          "http://proxy.example", "http://proxy.example/seg/x", "/seg" },
        { { false, false, "", "" }, "h", "https://proxy.example:8443/seg/",
          "https://proxy.example:8443", "https://proxy.example:8443/seg//x", "/seg/" },
        { { false, false, "", "" }, "h", "ftp://proxy.example/p",
          "https://proxy.example", "https://proxy.example/p/x", "/p" },
    };
    for (const Case& c : cases)
    {
        apply(c.settings);
        const ServerURL url(c.host, c.proxyPrefix);
        EXPECT_EQ(c.webSocketUrl, url.webSocketUrl()) << c.host << ' ' << c.proxyPrefix;
        EXPECT_EQ(c.endpointUrl, url.endpointUrl("/x")) << c.host << ' ' << c.proxyPrefix;
        EXPECT_EQ(c.pathPrefix, url.pathPrefix()) << c.host << ' ' << c.proxyPrefix;
    }
}

TEST_F(ServerURLTest, MalformedProxyPrefixIsLoggedAndIgnored)
{
    apply({ true, false, "", "/root" });
    struct Case
    {
        std::string prefix;
        std::string error;
    };
    const Case cases[] = {
        { "proxy.example/seg", "No http[s]:// in unusual proxy prefix 'proxy.example/seg'" },
        { "https://proxy.example", "Unusual proxy prefix 'https://proxy.example'" },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        // The first prefix has no scheme and the second has no path after its authority. Both are
        // dropped whole, so the URLs use the request host and "/root" as if no prefix had been
        // sent.
        const ServerURL url("host:1", c.prefix);
        EXPECT_TRUE(log.contains(c.error)) << c.prefix;
        EXPECT_EQ("wss://host:1", url.webSocketUrl());
        EXPECT_EQ("https://host:1/root/x", url.endpointUrl("/x"));
    }
}

TEST_F(ServerURLTest, OnlyAWellFormedRequestHostEntersUrls)
{
    apply({ true, false, "", "" });
    // The port is asked for at run time, so the expected text follows the port in use.
    const std::string fallback = "localhost:" + std::to_string(ZORVWSD::getClientPortNumber());
    struct Case
    {
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        { "example.org", true },
        { "example.org:443", true },
        { "10.0.0.1:9980", true },
        { "[2001:db8::1]:9980", true },
        { "", false },
        { "example.org/evil", false },
        { "example.org\r\nX-Injected: 1", false },
        { "exa mple.org", false },
        { "user@example.org", false },
        { "example.org:", false },
        { "example.org:99999", false },
        { "example.org:80x", false },
        { "[::1", false },
        { "[::1]x", false },
        { "\"><script>", false },
    };
    for (const Case& c : cases)
    {
        const ServerURL url(c.host, "");
        // A refused host is replaced as a whole, never trimmed to its good part:
        // "example.org:99999", whose port is above 65535, gives the localhost authority.
        EXPECT_EQ("wss://" + (c.accepted ? c.host : fallback), url.webSocketUrl()) << c.host;
        EXPECT_EQ(c.accepted, ServerURL::isValidAuthority(c.host)) << c.host;
    }
}
