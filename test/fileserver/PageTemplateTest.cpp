/*
 * Checks how request data and settings become the values of a page's placeholders, and how those
 * values are put into the page. Inputs goes through PageTemplate::placeholders, which returns an
 * ordered list of pairs, and fill then applies that list to the page text. Values from outside
 * must be encoded or escaped for the place they land in, so many cases carry quotes and markup.
 * The log is checked as well, because tokens and cookie values must not show up in it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "PageTemplate.hpp"
#include "../support/LogCapture.hpp"

namespace
{
using PageTemplate::Inputs;

// Turns the ordered list into a map so that a test can look a value up by its placeholder. The
// order is lost here, so the test of the order uses the list itself.
std::map<std::string, std::string> valuesOf(const Inputs& inputs)
{
    std::map<std::string, std::string> values;
    for (const auto& [placeholder, value] : PageTemplate::placeholders(inputs))
        values[placeholder] = value;
    return values;
}

// The smallest input the tests start from. The fields not set here keep the defaults of Inputs,
// which the first test relies on for its expected values.
Inputs base()
{
    Inputs in;
    in.hostUrl = "wss://office.example:9980";
    in.versionHash = "0123abcd";
    return in;
}
} // namespace

TEST(PageTemplateTest, EveryPlaceholderHasItsValueInOrder)
{
    Inputs in = base();
    in.frameAncestors = " office.example:*";
    const PageTemplate::Placeholders values = PageTemplate::placeholders(in);
    // The order is part of the behaviour: fill applies the entries one after the other, so a value
    // that contains a later placeholder is itself replaced. Moving an entry can change the
    // finished page.
    const std::vector<std::string> order = { "%SOCKET_PROXY%",
                                             "%ACCESS_TOKEN%",
                                             "%ACCESS_TOKEN_TTL%",
                                             "%ACCESS_HEADER%",
                                             "%HOST%",
                                             "%VERSION%",
                                             "%ZORVWSD_VERSION%",
                                             "%SERVICE_ROOT%",
                                             "%UI_DEFAULTS%",
                                             "%POSTMESSAGE_ORIGIN%",
                                             "%PROTOCOL_DEBUG%",
                                             "%HEXIFY_URL%",
                                             "<!--%BRANDING_CSS%-->",
                                             "<!--%BRANDING_JS%-->",
                                             "<!--%CSS_VARIABLES%-->",
                                             "<!--%DOCUMENT_SIGNING_DIV%-->",
                                             "%DOCUMENT_SIGNING_URL%",
                                             "%QVISTREL_LOGGING%",
                                             "%GROUP_DOWNLOAD_AS%",
                                             "%OUT_OF_FOCUS_TIMEOUT_SECS%",
                                             "%IDLE_TIMEOUT_SECS%",
                                             "%ENABLE_WELCOME_MSG%",
                                             "%ENABLE_WELCOME_MSG_BTN%",
                                             "%USER_INTERFACE_MODE%",
                                             "%UI_RTL_SETTINGS%",
                                             "%USE_INTEGRATION_THEME%",
                                             "%REUSE_COOKIES%",
                                             "%FRAME_ANCESTORS%" };
    // Must be an ASSERT, since the loop below indexes values by the positions of order and would
    // read past the end of a shorter list.
    ASSERT_EQ(order.size(), values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], values[i].first);

    // The values that follow from the defaults plus the three fields set above. The version hash
    // appears on its own and also inside the branding paths.
    const std::map<std::string, std::string> expected = {
        { "%SOCKET_PROXY%", "false" },
        { "%ACCESS_TOKEN%", "" },
        { "%ACCESS_TOKEN_TTL%", "0" },
        { "%HOST%", "wss://office.example:9980" },
        { "%VERSION%", "0123abcd" },
        { "%ZORVWSD_VERSION%", "3.1.0" },
        { "%SERVICE_ROOT%", "" },
        { "%UI_DEFAULTS%", "{}" },
        { "<!--%BRANDING_CSS%-->",
          "<link rel=\"stylesheet\" href=\"/vistrel/0123abcd/branding.css\">" },
        { "<!--%BRANDING_JS%-->", "<script src=\"/vistrel/0123abcd/branding.js\"></script>" },
        { "<!--%DOCUMENT_SIGNING_DIV%-->", "" },
        { "%QVISTREL_LOGGING%", "false" },
        { "%OUT_OF_FOCUS_TIMEOUT_SECS%", "120" },
        { "%IDLE_TIMEOUT_SECS%", "900" },
        { "%USER_INTERFACE_MODE%", "classic" },
        { "%UI_RTL_SETTINGS%", "" },
        { "%REUSE_COOKIES%", "" },
        { "%FRAME_ANCESTORS%", " office.example:*" },
    };
    const auto actual = valuesOf(in);
    // A missing placeholder makes at() throw, which fails the test instead of comparing with an
    // empty text.
    for (const auto& [placeholder, value] : expected)
        EXPECT_EQ(value, actual.at(placeholder)) << placeholder;
}

TEST(PageTemplateTest, RequestAndSettingVariations)
{
    const struct
    {
        const char* name;
        // A std::function, because each lambda has a type of its own and the table needs a single
        // one.
        std::function<void(Inputs&)> change;
        std::string placeholder;
        std::string value;
    } cases[] = {
        { "token percent-encoded, apostrophe too", [](Inputs& in) { in.accessToken = "a'b"; },
          "%ACCESS_TOKEN%", "a%27b" },
        { "token cannot end its script string",
          [](Inputs& in) { in.accessToken = "x\"</script><script>alert(1)//"; }, "%ACCESS_TOKEN%",
          "x%22%3C/script%3E%3Cscript%3Ealert%281%29//" },
        { "access header encoded", [](Inputs& in) { in.accessHeader = "Bearer a b"; },
          "%ACCESS_HEADER%", "Bearer%20a%20b" },
        { "origin encoded", [](Inputs& in) { in.postMessageOrigin = "https://h.example'"; },
          "%POSTMESSAGE_ORIGIN%", "https://h.example%27" },
        { "token lifetime",
          [](Inputs& in)
          {
              // The lifetime is looked at only when there is a token, so the lifetime cases set
              // one.
              in.accessToken = "t";
              // Too large for 32 bits, so the value must be kept in 64 bits to come out unchanged.
              in.accessTokenTtl = "1700000000123";
          },
          "%ACCESS_TOKEN_TTL%", "1700000000123" },
        { "token lifetime not a number",
          [](Inputs& in)
          {
              in.accessToken = "t";
              // Text without a leading number gives 0 and not an error page.
              in.accessTokenTtl = "abc";
          },
          "%ACCESS_TOKEN_TTL%", "0" },
        { "token lifetime beyond 64 bits",
          [](Inputs& in)
          {
              in.accessToken = "t";
              // Twenty digits, above the largest unsigned 64-bit value of about 1.8e19. The result
              // is 0, not the largest value that fits.
              in.accessTokenTtl = "99999999999999999999";
          },
          "%ACCESS_TOKEN_TTL%", "0" },
        { "token lifetime with text after it",
          [](Inputs& in)
          {
              in.accessToken = "t";
              // Leading space is skipped and reading stops at the first character that is no
              // digit, so this gives 42.
              in.accessTokenTtl = " 42ms";
          },
          "%ACCESS_TOKEN_TTL%", "42" },
        { "proxied", [](Inputs& in) { in.proxied = true; }, "%SOCKET_PROXY%", "true" },
        { "host escaped for a script string", [](Inputs& in) { in.hostUrl = "https://a'b\"<c>"; },
          "%HOST%", "https://a\\u0027b\\u0022\\u003cc\\u003e" },
        { "service root escaped for a script string",
          [](Inputs& in) { in.serviceRoot = "/r';alert(1)//"; }, "%SERVICE_ROOT%",
          "/r\\u0027;alert(1)//" },
        { "service root escaped in the branding link",
          [](Inputs& in) { in.serviceRoot = "/r\"><x"; }, "<!--%BRANDING_JS%-->",
          "<script src=\"/r&quot;&gt;&lt;x/vistrel/0123abcd/branding.js\"></script>" },
        { "rtl language", [](Inputs& in) { in.lang = "he-IL"; }, "%UI_RTL_SETTINGS%",
          " dir=\"rtl\" " },
        { "rtl with underscore", [](Inputs& in) { in.lang = "fa_IR"; }, "%UI_RTL_SETTINGS%",
          " dir=\"rtl\" " },
        { "rtl three letters", [](Inputs& in) { in.lang = "khw"; }, "%UI_RTL_SETTINGS%",
          " dir=\"rtl\" " },
        { "rtl upper case is not", [](Inputs& in) { in.lang = "AR"; }, "%UI_RTL_SETTINGS%", "" },
        { "ltr language", [](Inputs& in) { in.lang = "en"; }, "%UI_RTL_SETTINGS%", "" },
        { "mode tabbed whatever the host says",
          [](Inputs& in)
          {
              // A configured mode that is known wins over the host's UIMode. The page uses another
              // word for it: tabbed becomes notebookbar, and compact becomes classic.
              in.configuredUiMode = "tabbed";
              in.uiDefaults = "UIMode=classic";
          },
          "%USER_INTERFACE_MODE%", "notebookbar" },
        { "mode compact", [](Inputs& in) { in.configuredUiMode = "compact"; },
          "%USER_INTERFACE_MODE%", "classic" },
        { "unknown mode takes the host's",
          [](Inputs& in)
          {
              // Not a known mode, so the choice passes to the UIMode in the host's defaults.
              in.configuredUiMode = "other";
              in.uiDefaults = "UIMode=classic";
          },
          "%USER_INTERFACE_MODE%", "classic" },
        { "unknown mode without the host's",
          [](Inputs& in)
          {
              in.configuredUiMode = "other";
              // Neither side names a known mode, and notebookbar is the last resort. This differs
              // from an untouched Inputs, which gives classic.
              in.uiDefaults = "";
          },
          "%USER_INTERFACE_MODE%", "notebookbar" },
        { "ui defaults json", [](Inputs& in) { in.uiDefaults = "TextRuler=0"; }, "%UI_DEFAULTS%",
          "{\"text\":{\"ShowRuler\":false}}" },
        { "css variables", [](Inputs& in) { in.cssVariables = "--a=1"; }, "<!--%CSS_VARIABLES%-->",
          "<style>:root {--a:1;}</style>" },
        { "integration theme",
          [](Inputs& in)
          {
              // The theme adds its own directory to the branding path only if it is this one and
              // the integration theme is switched on. The next two cases each drop one of the
              // conditions and get the plain path.
              in.theme = "nextcloud";
              in.useIntegrationTheme = true;
          },
          "<!--%BRANDING_CSS%-->",
          "<link rel=\"stylesheet\" href=\"/vistrel/0123abcd/nextcloud/branding.css\">" },
        { "integration theme off", [](Inputs& in) { in.theme = "nextcloud"; },
          "<!--%BRANDING_CSS%-->",
          "<link rel=\"stylesheet\" href=\"/vistrel/0123abcd/branding.css\">" },
        { "another theme",
          [](Inputs& in)
          {
              in.theme = "other";
              in.useIntegrationTheme = true;
          },
          "<!--%BRANDING_JS%-->", "<script src=\"/vistrel/0123abcd/branding.js\"></script>" },
        { "integration theme word", [](Inputs& in) { in.useIntegrationTheme = true; },
          "%USE_INTEGRATION_THEME%", "true" },
        { "cookies in order",
          [](Inputs& in) {
              // Pairs are written as name=value and joined by a colon, in the order they came.
              in.cookies = { { "a", "1" }, { "b", "2" } };
          },
          "%REUSE_COOKIES%", "a=1:b=2" },
        { "the admin login is never handed on",
          [](Inputs& in) {
              // Both jwt entries must go, not just the first, and no stray colon may be left
              // around the remaining cookie.
              in.cookies = { { "jwt", "secret" }, { "a", "1" }, { "jwt", "x" } };
          },
          "%REUSE_COOKIES%", "a=1" },
        { "cookie value escaped",
          [](Inputs& in) {
              // The value lands in a script string. Escaping the quote keeps the string open, and
              // escaping the angle brackets keeps the closing tag from ending the script; the
              // semicolon and slash can stay.
              in.cookies = { { "a", "1';x</script>" } };
          },
          "%REUSE_COOKIES%", "a=1\\u0027;x\\u003c/script\\u003e" },
        { "document signing div",
          [](Inputs& in) { in.documentSigningUrl = "https://sign.example"; },
          "<!--%DOCUMENT_SIGNING_DIV%-->", "<div id=\"document-signing-bar\"></div>" },
        { "document signing url",
          [](Inputs& in) { in.documentSigningUrl = "https://sign.example"; },
          "%DOCUMENT_SIGNING_URL%", "https://sign.example" },
        { "protocol debug", [](Inputs& in) { in.protocolDebug = true; }, "%PROTOCOL_DEBUG%",
          "true" },
        { "hexify", [](Inputs& in) { in.hexifyUrls = true; }, "%HEXIFY_URL%", "true" },
        { "welcome", [](Inputs& in) { in.welcomeEnabled = true; }, "%ENABLE_WELCOME_MSG%", "true" },
        { "welcome button", [](Inputs& in) { in.welcomeButton = true; }, "%ENABLE_WELCOME_MSG_BTN%",
          "true" },
        { "settings as configured",
          [](Inputs& in)
          {
              in.groupDownloadAs = "true";
              in.idleTimeoutSecs = "60";
          },
          "%GROUP_DOWNLOAD_AS%", "true" },
    };
    for (const auto& c : cases)
    {
        // A fresh input for each case, so that no change carries over to the next.
        Inputs in = base();
        c.change(in);
        EXPECT_EQ(c.value, valuesOf(in).at(c.placeholder)) << c.name;
    }
}

TEST(PageTemplateTest, TokenLifetimeIsReportedWithoutTheToken)
{
    {
        // Has a block of its own so that this capture ends before the next one begins.
        LogCapture log;
        // A lifetime that was not passed is allowed: the result is 0 and the log only mentions
        // that it is missing.
        EXPECT_EQ(0u, PageTemplate::tokenLifetime(""));
        EXPECT_EQ(1u, log.count("WOPI host did not pass optional access_token_ttl")) << log.all();
    }
    LogCapture log;
    // Also 0, but a lifetime that is present and unreadable is logged as an error.
    EXPECT_EQ(0u, PageTemplate::tokenLifetime("abc"));
    EXPECT_EQ(1u, log.countLevel("ERR", "access_token_ttl must be represented as the number of "
                                        "milliseconds since January 1, 1970 UTC"))
        << log.all();

    // No token, no token rules: nothing is said of a lifetime.
    log.clear();
    Inputs in = base();
    // The same bad text as above, which would log an error if the lifetime were read.
    in.accessTokenTtl = "abc";
    EXPECT_EQ("0", valuesOf(in).at("%ACCESS_TOKEN_TTL%"));
    EXPECT_FALSE(log.contains("access_token_ttl")) << log.all();
}

TEST(PageTemplateTest, CookieNamesAreLoggedNeverTheirValues)
{
    LogCapture log;
    // The jwt cookie is missing from the result, and its name is missing from the logged list too.
    // The values are words that occur nowhere in the expected log line, so finding one there would
    // mean that it leaked.
    EXPECT_EQ("a=one:b=two",
              PageTemplate::reuseCookies({ { "a", "one" }, { "jwt", "tok" }, { "b", "two" } }));
    EXPECT_TRUE(log.contains("Captured cookies: a b")) << log.all();
    EXPECT_FALSE(log.contains("one")) << log.all();
    EXPECT_FALSE(log.contains("tok")) << log.all();
}

TEST(PageTemplateTest, FillReplacesEveryOccurrenceAndLeavesAnEmptyFrameListInPlace)
{
    Inputs in = base();
    // Holds a placeholder twice, one whose value is empty in the base input, one in the wrong
    // case, one that is not in the table, and one without its closing percent sign. Only the first
    // is replaced; the rest must come through untouched.
    const std::string page =
        "%VERSION%|%VERSION%|%FRAME_ANCESTORS%|%version%|<!--%FOOTER%-->|%HOST";
    EXPECT_EQ("0123abcd|0123abcd|%FRAME_ANCESTORS%|%version%|<!--%FOOTER%-->|%HOST",
              PageTemplate::fill(page, PageTemplate::placeholders(in)));
    // A value holding a later placeholder is filled by it: the order is the table's.
    EXPECT_EQ("b-b", PageTemplate::fill("%A%-%B%", { { "%A%", "%B%" }, { "%B%", "b" } }));
    // A full table applied to an empty page must add nothing.
    EXPECT_EQ("", PageTemplate::fill("", PageTemplate::placeholders(in)));
}

TEST(PageTemplateTest, EscapesForScriptAndMarkup)
{
    const struct
    {
        std::string in;
        std::string script;
        // Only the two quotes, the angle brackets and the ampersand are replaced. A backslash,
        // control characters and the two line separators mean nothing special in markup and stay.
        std::string html;
    } cases[] = {
        { "plain/text:9980", "plain/text:9980", "plain/text:9980" },
        { "'\"\\", "\\u0027\\u0022\\u005c", "&#39;&quot;\\" },
        { "<&>", "\\u003c\\u0026\\u003e", "&lt;&amp;&gt;" },
        { std::string("a\nb\rc\x01", 6), "a\\u000ab\\u000dc\\u0001",
          std::string("a\nb\rc\x01", 6) },
        { "x\xe2\x80\xa8y\xe2\x80\xa9z", "x\\u2028y\\u2029z", "x\xe2\x80\xa8y\xe2\x80\xa9z" },
        { "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.script, PageTemplate::escapeScript(c.in)) << c.in;
        EXPECT_EQ(c.html, PageTemplate::escapeHtml(c.in)) << c.in;
    }
}

TEST(PageTemplateTest, HeaderTextIsExact)
{
    // The date argument is used for both Date and Last-Modified, the hash becomes the quoted ETag,
    // and 17 is the content length. The policy and pin lines are passed with their own line ends
    // and go in last. The blank line that ends an HTTP header is not part of this text.
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nDate: D\r\nLast-Modified: D\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\n"
        "Cache-Control:max-age=11059200\r\nETag: \"0123abcd\"\r\nContent-Length: 17\r\n"
        "Content-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
        "X-XSS-Protection: 1; mode=block\r\nReferrer-Policy: no-referrer\r\nCSP\r\nPINS\r\n",
        PageTemplate::headerText("D", "0123abcd", 17, "CSP\r\n", "PINS\r\n"));
}
