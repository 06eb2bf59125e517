/*
 * Follows storage credentials from a query string into an outgoing request. Authorization::create
 * takes them from a URI or from decoded pairs, authorizeRequest turns them into headers and
 * authorizeURI writes a token into a URL. The helpers reduce a request or a refusal to one string,
 * so most tests compare a table of inputs with expected text. Inputs marked SECRET are searched
 * for in captured logs or in the URL text meant for logging.
 */
#include <gtest/gtest.h>

#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/LogCapture.hpp"
#include "Anonymizer.hpp"
#include "Authorization.hpp"
#include "Exceptions.hpp"

namespace
{
/// The headers a request gets from the credentials, as "name: value" lines in order.
std::string headersOf(const Authorization& auth)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/wopi/files/1");
    auth.authorizeRequest(request);
    std::string text;
    // Poco keeps the headers in the order in which they were added, so the text also shows that
    // order.
    for (const auto& header : request)
        text += header.first + ": " + header.second + '\n';
    return text;
}

Authorization fromUri(const std::string& uri) { return Authorization::create(Poco::URI(uri)); }

/// The text of the BadRequestException that building from the URI throws, or "no throw".
std::string refusalOf(const std::string& uri)
{
    try
    {
        fromUri(uri);
    }
    catch (const BadRequestException& ex)
    {
        return ex.what();
    }
    // A text of its own, so that an input wrongly accepted shows up as a plain mismatch in the
    // caller's comparison.
    return "no throw";
}
} // namespace

// A token takes precedence over headers wherever it stands, and the first token counts. An empty
// token is still a token, while an empty header block counts as no credentials at all.
TEST(AuthorizationTest, CredentialsFromDecodedPairs)
{
    struct Case
    {
        const char* what;
        Poco::URI::QueryParameters pairs;
        Authorization::Type type;
        const char* headers;
    };
    const Case cases[] = {
        { "token among others", { { "WOPISrc", "x" }, { "access_token", "tok" }, { "z", "1" } },
          Authorization::Type::TOKEN, "Authorization: Bearer tok\n" },
        { "empty token", { { "access_token", "" } }, Authorization::Type::TOKEN,
          "Authorization: Bearer \n" },
        { "token wins over an earlier header",
          { { "access_header", "A: 1\n" }, { "access_token", "t" } }, Authorization::Type::TOKEN,
          "Authorization: Bearer t\n" },
        { "first token wins", { { "access_token", "one" }, { "access_token", "two" } },
          Authorization::Type::TOKEN, "Authorization: Bearer one\n" },
        { "names compare with case", { { "Access_Token", "t" } }, Authorization::Type::NONE, "" },
        { "empty header block", { { "access_header", "" } }, Authorization::Type::NONE, "" },
        { "headers joined in order", { { "access_header", "A: 1\n" }, { "access_header", "B: 2" } },
          Authorization::Type::HEADER, "A: 1\nB: 2\n" },
        // Already decoded once by the reader: an escape left in the value is the token's own.
        { "not decoded twice", { { "access_token", "a%25b%zz%" } }, Authorization::Type::TOKEN,
          "Authorization: Bearer a%25b%zz%\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Authorization auth = Authorization::create(c.pairs);
        EXPECT_EQ(c.type, auth.getType());
        // Without credentials there are no headers to compare, because authorizeRequest throws.
        if (c.type == Authorization::Type::NONE)
            EXPECT_THROW(headersOf(auth), BadRequestException);
        else
            EXPECT_EQ(c.headers, headersOf(auth));
    }
}

// Each escape is resolved once: "%2525" becomes "%25" and not "%". A '+' stays a plus sign, and
// names are decoded before they are compared, so "access%5Ftoken" is recognised. In the row with
// two tokens the broken second one does no harm, because the first has already been chosen.
TEST(AuthorizationTest, CredentialsFromUriAreDecodedOnce)
{
    struct Case
    {
        const char* uri;
        const char* headers;
    };
    const Case cases[] = {
        { "https://h/wopi/files/1?access_token=a%20b", "Authorization: Bearer a b\n" },
        { "https://h/wopi/files/1?access_token=a+b", "Authorization: Bearer a+b\n" },
        { "https://h/wopi/files/1?access_token=%2525", "Authorization: Bearer %25\n" },
        { "https://h/f?x=1&access%5Ftoken=t&y", "Authorization: Bearer t\n" },
        // A broken escape elsewhere is not the credentials' business.
        { "https://h/f?x=%zz&access_token=t", "Authorization: Bearer t\n" },
        { "https://h/f?access_token=t&access_token=%", "Authorization: Bearer t\n" },
        { "https://h/f?access_header=X-Key%3A%20v%0D%0AOther%3A%20w",
          "X-Key: v\nOther: w\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(c.headers, headersOf(fromUri(c.uri)));
    }
    EXPECT_EQ(Authorization::Type::NONE, fromUri("https://h/f?Access_token=t").getType());
}

// The whole message is compared, which also shows that it repeats nothing of the credential. A
// cut-off escape and one with non-hex digits get the same refusal, for tokens and headers alike.
TEST(AuthorizationTest, MalformedCredentialsAreAClearRefusal)
{
    const std::string badEncoding = "Invalid percent-encoding of the storage credentials.";
    const std::string badToken = "Invalid characters in the access token.";
    struct Case
    {
        const char* uri;
        // A reference to one of the two strings above, which have to outlive the table.
        const std::string& refusal;
    };
    const Case cases[] = {
        { "https://h/f?access_token=SECRET%", badEncoding },
        { "https://h/f?access_token=SECRET%2", badEncoding },
        { "https://h/f?access_token=SECRET%zz", badEncoding },
        { "https://h/f?access_header=Authorization: SECRET%g0", badEncoding },
        // A line break would end the Authorization header and start another.
        { "https://h/f?access_token=SECRET%0D%0AX-WOPI-Override:%20DELETE", badToken },
        { "https://h/f?access_token=SECRET%00", badToken },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(c.refusal, refusalOf(c.uri));
    }
    // Pairs that arrive already decoded go through the same character check, so the line break is
    // refused here as well.
    EXPECT_THROW(Authorization::create(Poco::URI::QueryParameters{ { "access_token", "a\nb" } }),
                 BadRequestException);
}

// A line is split at its first colon, and blanks around the name and the value are dropped. A line
// without a colon, name or value is skipped and the others still apply. Of "X-Dup" and "x-dup" the
// later value wins, under the spelling that came first.
TEST(AuthorizationTest, HeaderLinesApplyInOrder)
{
    struct Case
    {
        const char* what;
        const char* block;
        const char* headers;
    };
    // A tab inside a value is kept, whereas other control characters make the whole line drop out.
    const Case cases[] = {
        { "six lines, two valid",
          "X-Key: one\nX-Other:two\n\nno colon here\n: starts with colon\nX-Ends:\n",
          "X-Key: one\nX-Other: two\n" },
        { "blanks trimmed, second colon kept", "  X-Name  :  a: b  ", "X-Name: a: b\n" },
        { "later line of the same name wins", "X-Dup: 1\r\nx-dup: 2", "X-Dup: 2\n" },
        { "tab belongs to the value", "X-Tab: a\tb", "X-Tab: a\tb\n" },
        { "a name with a blank inside is no header", "Bad Name: v\nX-Ok: 1", "X-Ok: 1\n" },
        { "a control character in the value", "X-Ctl: a\x01z\nX-Ok: 1", "X-Ok: 1\n" },
        { "a control character in the name", "X-C\x7ftl: v\nX-Ok: 1", "X-Ok: 1\n" },
        { "cookies and authorization are what headers are for",
          "Authorization: Basic abc\nCookie: s=1", "Authorization: Basic abc\nCookie: s=1\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.headers, headersOf(Authorization(Authorization::Type::HEADER, c.block)));
    }
}

// These headers are set by the HTTP layer or by the server's own protocol, so a credential line
// may not replace them. The block continues after such a line, which the X-Ok header shows.
TEST(AuthorizationTest, HeaderLinesMayNotSetFramingOrProtocolHeaders)
{
    // The mixed spelling shows that case does not matter. "x-zorv-anything" stands for a rule by
    // prefix, not a list of single names.
    const char* const forbidden[] = { "Host",         "Content-Length", "Transfer-Encoding",
                                      "connection",   "Keep-Alive",     "Upgrade",
                                      "TE",           "Trailer",        "Expect",
                                      "Proxy-Authorization", "X-WOPI-Override", "x-wopi-proof",
                                      "X-ZORV-WOPI-IsAutosave", "x-zorv-anything" };
    for (const char* name : forbidden)
    {
        SCOPED_TRACE(name);
        LogCapture capture;
        const std::string block = std::string(name) + ": SECRET-VALUE\nX-Ok: 1";
        EXPECT_EQ("X-Ok: 1\n", headersOf(Authorization(Authorization::Type::HEADER, block)));
        EXPECT_FALSE(Authorization::isAllowedHeaderName(name));
        // The log names the refused header once, so the cause can be found, but leaves out its
        // value.
        EXPECT_EQ(1u, capture.count(name)) << capture.all();
        EXPECT_FALSE(capture.contains("SECRET")) << capture.all();
    }
    // Near misses: "Hostname" and "TEa" merely begin with a forbidden name, and "X-WOPIish" lacks
    // the hyphen that ends the prefix.
    for (const char* name :
         { "Authorization", "Cookie", "X-Custom", "X-WOPIish", "Hostname", "TEa" })
        EXPECT_TRUE(Authorization::isAllowedHeaderName(name)) << name;
}

// In a malformed line even the part before the colon may hold a piece of the credential. Unlike a
// forbidden header's name, it therefore stays out of the log.
TEST(AuthorizationTest, SkippedLinesAreLoggedWithoutTheirText)
{
    LogCapture capture;
    const Authorization auth(Authorization::Type::HEADER,
                             "SECRET1 name: v\nX-Ctl: SECRET2\x02\nno colon SECRET3\nX-Ok: 1");
    EXPECT_EQ("X-Ok: 1\n", headersOf(auth));
    EXPECT_FALSE(capture.contains("SECRET")) << capture.all();
}

TEST(AuthorizationTest, NoCredentialsRefuseTheRequest)
{
    const Authorization none(Authorization::Type::NONE, "");
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/wopi/files/1");
    try
    {
        none.authorizeRequest(request);
        FAIL() << "no throw";
    }
    catch (const BadRequestException& ex)
    {
        EXPECT_STREQ("Invalid HTTP request type", ex.what());
    }
    // The refusal comes before any header is added.
    EXPECT_TRUE(request.empty());
}

// The first access_token is replaced where it stands and later ones are left alone; if there is
// none, one is appended. Credentials of the other two types do not touch the URL.
TEST(AuthorizationTest, TokenGoesIntoTheStorageUrl)
{
    struct Case
    {
        const char* what;
        Authorization auth;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        { "replaced in place", { Authorization::Type::TOKEN, "new" },
          "https://h/wopi/files/1?access_token=old&x=1&access_token=keep",
          "https://h/wopi/files/1?access_token=new&x=1&access_token=keep" },
        { "appended", { Authorization::Type::TOKEN, "t" }, "https://h/f?x=1",
          "https://h/f?x=1&access_token=t" },
        { "the only parameter", { Authorization::Type::TOKEN, "t" }, "https://h/f",
          "https://h/f?access_token=t" },
        { "empty token", { Authorization::Type::TOKEN, "" }, "https://h/f?x",
          "https://h/f?x&access_token=" },
        // The rest of the query is not decoded and written again: '+' is no blank to the host.
        { "others kept byte for byte", { Authorization::Type::TOKEN, "t" },
          "https://h/f?a=x+y%2By&b=%zz", "https://h/f?a=x+y%2By&b=%zz&access_token=t" },
        { "token encoded", { Authorization::Type::TOKEN, "a&b=c+d%" }, "https://h/f",
          "https://h/f?access_token=a%26b%3Dc%2Bd%25" },
        { "header credentials leave it", { Authorization::Type::HEADER, "A: 1" },
          "https://h/f?access_token=old", "https://h/f?access_token=old" },
        { "no credentials leave it", { Authorization::Type::NONE, "" }, "https://h/f?x=1",
          "https://h/f?x=1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Poco::URI uri(c.before);
        c.auth.authorizeURI(uri);
        EXPECT_EQ(c.after, uri.toString());
        // Applying the credentials again must not change the URL: the token written the first time
        // is found and replaced, not added a second time.
        c.auth.authorizeURI(uri);
        EXPECT_EQ(c.after, uri.toString());
    }

    // What goes out comes back as the same token.
    Poco::URI uri("https://h/f");
    // The "%25" here is part of the token itself. It has to leave as "%2525", so that the single
    // decoding on the way back gives "%25" again.
    Authorization(Authorization::Type::TOKEN, "a&b=c+d%25").authorizeURI(uri);
    EXPECT_EQ("Authorization: Bearer a&b=c+d%25\n", headersOf(fromUri(uri.toString())));
}

// Joins two steps that must fit together: authorizeURI encodes the token, and
// hideSecretQueryValues then has to find where the value ends. The tokens contain '&', '#' and
// '%', which would upset that if they went in unencoded.
TEST(AuthorizationTest, LoggedStorageUrlsCarryNoTokenValue)
{
    for (const char* token : { "SECRET", "SECRET&x=1", "SECRET ; #frag", "SECRET%2F%3D" })
    {
        SCOPED_TRACE(token);
        Poco::URI uri("https://h/wopi/files/1?x=1&access_token=old");
        Authorization(Authorization::Type::TOKEN, token).authorizeURI(uri);
        const std::string logged = Util::hideSecretQueryValues(uri.toString());
        EXPECT_EQ(std::string::npos, logged.find("SECRET")) << logged;
        // Everything up to the parameter name has to stay readable, so that the log still tells
        // which file was requested.
        EXPECT_EQ(0u, logged.find("https://h/wopi/files/1?x=1&access_token=")) << logged;
    }
}
