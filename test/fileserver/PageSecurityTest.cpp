/*
 * Checks the texts PageSecurity builds for response headers: host names turned into policy
 * sources, the frame-ancestors list, the Content-Security-Policy line and the key pinning line.
 * The pieces build on each other, since a host must pass sourceHost before it may appear in a
 * list, and the list is then placed in the policy line. The tests are mostly tables compared as
 * exact text, so spaces and line ends count.
 */
#include <gtest/gtest.h>

#include <set>

#include "PageSecurity.hpp"

namespace
{
// Host check handed to frameAncestors, which asks it about the WOPI host.
bool allowed(const std::string& host)
{
    // The host with the injected directive is listed on purpose: this check accepts it, so only
    // the test of its characters can keep it out of the list. other.example is absent, so it must
    // be refused here although it is a well-formed name.
    static const std::set<std::string> hosts = { "wopi.example", "::1",
                                                 "evil.example; script-src *" };
    return hosts.count(host) > 0;
}
} // namespace

TEST(PageSecurityTest, OnlyPlainHostsBecomeSources)
{
    const struct
    {
        std::string host;
        // Empty when the host is refused. A bare IPv6 address gains brackets, so ::1 becomes
        // [::1], while a half-open bracket or a non-hex digit as in fe80::zz is refused. Spaces,
        // semicolons, quotes and line breaks are refused because they could end the source, the
        // directive or the header line.
        std::string source;
    } cases[] = {
        { "wopi.example", "wopi.example" },
        { "a-b_c.example", "a-b_c.example" },
        { "127.0.0.1", "127.0.0.1" },
        { "::1", "[::1]" },
        { "[fe80::1]", "[fe80::1]" },
        { "", "" },
        { "a b", "" },
        { "a;script-src", "" },
        { "a'", "" },
        { "*", "" },
        { "[::1", "" },
        { "fe80::zz", "" },
        { "a\r\nX: y", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.source, PageSecurity::sourceHost(c.host)) << c.host;
}

TEST(PageSecurityTest, FrameAncestors)
{
    const struct
    {
        const char* name;
        std::string configured;
        std::string server;
        std::string wopi;
        // The configured text comes first and unchanged, then a space and each added host with :*
        // for any port. With nothing configured the list therefore starts with a space. A host
        // already in the configured text or already added is not repeated.
        std::string list;
    } cases[] = {
        { "server only", "", "office.example", "", " office.example:*" },
        { "configured server host", "office.example", "office.example", "", "office.example" },
        { "configured sources kept", "https://a.example b.example", "office.example", "",
          "https://a.example b.example office.example:*" },
        { "allowed WOPI host", "", "office.example", "wopi.example",
          " office.example:* wopi.example:*" },
        { "WOPI host that is the server", "", "office.example", "office.example",
          " office.example:*" },
        { "WOPI host that is configured", "wopi.example", "office.example", "wopi.example",
          "wopi.example office.example:*" },
        { "WOPI host storage would not talk to", "", "office.example", "other.example",
          " office.example:*" },
        { "WOPI host with an injected directive", "", "office.example",
          "evil.example; script-src *", " office.example:*" },
        { "IPv6 WOPI host", "", "office.example", "::1", " office.example:* [::1]:*" },
        { "IPv6 server", "", "::1", "", " [::1]:*" },
        { "nothing", "", "", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.list, PageSecurity::frameAncestors(c.configured, c.server, c.wopi, allowed))
            << c.name;
}

TEST(PageSecurityTest, ContentSecurityPolicyLine)
{
    // The part that does not depend on the frame list; SIGN and the socket address show where the
    // first two arguments land.
    const std::string head =
        "Content-Security-Policy: default-src 'none'; frame-src 'self' blob: SIGN; connect-src "
        "'self' wss://h:1; script-src 'unsafe-inline' 'self'; style-src 'self' 'unsafe-inline'; "
        "font-src 'self' data:; object-src 'self' blob:; ";
    // The list goes in twice, after img-src and after frame-ancestors. It brings its own leading
    // space, hence the two spaces before h:*.
    EXPECT_EQ(head + "img-src 'self' data:  h:*; frame-ancestors  h:*\r\n",
              PageSecurity::contentSecurityPolicy("SIGN", "wss://h:1", " h:*"));
    // With an empty list the frame-ancestors directive is left out altogether.
    EXPECT_EQ(head + "img-src 'self' data: none;\r\n",
              PageSecurity::contentSecurityPolicy("SIGN", "wss://h:1", ""));
}

TEST(PageSecurityTest, PublicKeyPins)
{
    // Builds settings that yield a header and lets the case alter one thing. The generic parameter
    // takes a different lambda from each case.
    const auto with = [](auto change)
    {
        PageSecurity::PinSettings settings;
        settings.enabled = true;
        // The empty pin in the middle must be skipped without leaving an empty pin-sha256 entry.
        settings.pins = { "AAA", "", "BBB" };
        change(settings);
        return settings;
    };
    const struct
    {
        const char* name;
        bool tls;
        PageSecurity::PinSettings settings;
        // Empty when no header is to be sent: without TLS, with pinning off, or with no usable
        // pin. A max-age that is no integer falls back to 1000, while switching max-age off drops
        // that part.
        std::string line;
    } cases[] = {
        { "pins and the default max-age", true, with([](auto&) {}),
          "Public-Key-Pins: pin-sha256=\"AAA\"; pin-sha256=\"BBB\"; max-age=1000; \r\n" },
        { "no TLS", false, with([](auto&) {}), "" },
        { "pinning off", true, with([](auto& s) { s.enabled = false; }), "" },
        { "only empty pins", true,
          with(
              [](auto& s) {
                  s.pins = { "", "" };
              }),
          "" },
        { "no pins with everything else on", true,
          with(
              [](auto& s)
              {
                  // A report address alone must not produce a header.
                  s.pins.clear();
                  s.reportUriEnabled = true;
                  s.reportUri = "https://r";
              }),
          "" },
        { "configured max-age", true, with([](auto& s) { s.maxAge = "86400"; }),
          "Public-Key-Pins: pin-sha256=\"AAA\"; pin-sha256=\"BBB\"; max-age=86400; \r\n" },
        { "max-age that is no integer", true, with([](auto& s) { s.maxAge = "soon"; }),
          "Public-Key-Pins: pin-sha256=\"AAA\"; pin-sha256=\"BBB\"; max-age=1000; \r\n" },
        { "max-age off", true, with([](auto& s) { s.maxAgeEnabled = false; }),
          "Public-Key-Pins: pin-sha256=\"AAA\"; pin-sha256=\"BBB\"; \r\n" },
        { "report uri", true,
          with(
              [](auto& s)
              {
                  s.pins = { "AAA" };
                  s.reportUriEnabled = true;
                  s.reportUri = "https://r";
              }),
          "Public-Key-Pins: pin-sha256=\"AAA\"; max-age=1000; report-uri=https://r; \r\n" },
        { "report uri off", true,
          with(
              [](auto& s)
              {
                  s.pins = { "AAA" };
                  // The address is set but its switch is not, so it stays out of the line.
                  s.reportUri = "https://r";
              }),
          "Public-Key-Pins: pin-sha256=\"AAA\"; max-age=1000; \r\n" },
        { "report only", true,
          with(
              [](auto& s)
              {
                  s.pins = { "AAA" };
                  // Changes the header's name only; the directives stay the same.
                  s.reportOnly = true;
              }),
          "Public-Key-Pins-Report-Only: pin-sha256=\"AAA\"; max-age=1000; \r\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line, PageSecurity::publicKeyPins(c.tls, c.settings)) << c.name;
}
