#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "../support/LogCapture.hpp"
#include "Exceptions.hpp"
#include "RequestDetails.hpp"

namespace
{
using Field = RequestDetails::Field;

std::vector<std::string> segments(const RequestDetails& details)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < details.getPathSegments().size(); ++i)
        result.push_back(details.getPathSegments()[i]);
    return result;
}

RequestDetails parse(const std::string& uri, const std::string& root = std::string(),
                     const std::string& method = "GET",
                     const std::map<std::string, std::string>& headers = {})
{
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& header : headers)
        request.set(header.first, header.second);
    return RequestDetails(request, root);
}

struct UrlCase
{
    const char* uri;
    std::vector<std::string> segments;
    std::string type;
    std::string documentURI;
    std::string legacyDocumentURI;
    std::string wopiSrc;
    // Absent fields are written as nullptr.
    const char* compat;
    const char* sessionId;
    const char* command;
    const char* serial;
};

std::ostream& operator<<(std::ostream& os, const UrlCase& c) { return os << c.uri; }

class RequestDetailsUrls : public ::testing::TestWithParam<UrlCase>
{
};

void expectOptional(const RequestDetails& details, Field field, const char* expected,
                    const char* name)
{
    if (expected)
        EXPECT_EQ(expected, details.getField(field)) << name;
    else
    {
        EXPECT_EQ("", details.getField(field)) << name;
        EXPECT_TRUE(details.equals(field, "")) << name << " should be absent";
        EXPECT_TRUE(details.equals(field, nullptr)) << name << " should be absent";
    }
}
} // namespace

TEST_P(RequestDetailsUrls, FieldsAndSegments)
{
    const UrlCase& c = GetParam();
    const RequestDetails details = parse(c.uri);

    EXPECT_EQ(c.uri, details.getURI());
    EXPECT_EQ(c.segments, segments(details));
    EXPECT_EQ(c.type, details.getField(Field::Type));
    EXPECT_EQ(c.documentURI, details.getField(Field::DocumentURI));
    EXPECT_EQ(c.legacyDocumentURI, details.getField(Field::LegacyDocumentURI));
    EXPECT_EQ(c.wopiSrc, details.getField(Field::WOPISrc));
    EXPECT_TRUE(details.equals(Field::WOPISrc, c.wopiSrc.c_str()));
    expectOptional(details, Field::Compat, c.compat, "Compat");
    expectOptional(details, Field::SessionId, c.sessionId, "SessionId");
    expectOptional(details, Field::Command, c.command, "Command");
    expectOptional(details, Field::Serial, c.serial, "Serial");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestDetailsUrls,
    ::testing::Values(
        UrlCase{ "/zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt/ws",
                 { "zorv", "file%3A%2F%2F%2Fdata%2Fdoc.odt", "ws" },
                 "zorv", "file:///data/doc.odt", "file:///data/doc.odt", "",
                 nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt/ws/4f2/open/1",
                 { "zorv", "file%3A%2F%2F%2Fdata%2Fdoc.odt", "ws", "4f2", "open", "1" },
                 "zorv", "file:///data/doc.odt", "file:///data/doc.odt", "",
                 nullptr, "4f2", "open", "1" },
        // Proxy transport in the compat form: the tokens follow the last "/ws".
        UrlCase{ "/zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt/ws?WOPISrc=file%253A%252F%252F%252Fdata"
                 "%252Fdoc.odt&compat=/ws/4f2/write/2",
                 { "zorv", "file%3A%2F%2F%2Fdata%2Fdoc.odt", "ws",
                   "WOPISrc=file%253A%252F%252F%252Fdata%252Fdoc.odt&compat=", "ws", "4f2",
                   "write", "2" },
                 "zorv", "file:///data/doc.odt",
                 "file:///data/doc.odt/ws?WOPISrc=file%3A%2F%2F%2Fdata%2Fdoc.odt&compat=",
                 "file:///data/doc.odt", "/ws/4f2/write/2", "4f2", "write", "2" },
        UrlCase{ "/zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt%3Fperm%3Dview/ws?WOPISrc=x",
                 { "zorv", "file%3A%2F%2F%2Fdata%2Fdoc.odt%3Fperm%3Dview", "ws", "WOPISrc=x" },
                 "zorv", "file:///data/doc.odt?perm=view",
                 "file:///data/doc.odt?perm=view/ws?WOPISrc=x", "x",
                 nullptr, nullptr, nullptr, nullptr },
        // A WOPI document with its token inside the encoded URI, and a WOPISrc.
        UrlCase{ "/zorv/https%3A%2F%2Fhost.example%3A8443%2Fwopi%2Ffiles%2F42%3Faccess_token%3D"
                 "t0k%26access_token_ttl%3D0/ws?WOPISrc=https%3A%2F%2Fhost.example%3A8443%2Fwopi"
                 "%2Ffiles%2F42&compat=/ws",
                 { "zorv",
                   "https%3A%2F%2Fhost.example%3A8443%2Fwopi%2Ffiles%2F42%3Faccess_token%3Dt0k%26"
                   "access_token_ttl%3D0",
                   "ws", "WOPISrc=https%3A%2F%2Fhost.example%3A8443%2Fwopi%2Ffiles%2F42&compat=",
                   "ws" },
                 "zorv",
                 "https://host.example:8443/wopi/files/42?access_token=t0k&access_token_ttl=0",
                 "https://host.example:8443/wopi/files/42?access_token=t0k&access_token_ttl=0/"
                 "ws?WOPISrc=https://host.example:8443/wopi/files/42&compat=",
                 "https://host.example:8443/wopi/files/42", "/ws", nullptr, nullptr, nullptr },
        // The older form without "/ws?": the legacy URI ends at the last "/ws".
        UrlCase{ "/zorv/file%3A%2F%2F%2Fdata%2Fmy%2Bdoc.odt/ws/6a/close/17",
                 { "zorv", "file%3A%2F%2F%2Fdata%2Fmy%2Bdoc.odt", "ws", "6a", "close", "17" },
                 "zorv", "file:///data/my+doc.odt", "file:///data/my+doc.odt", "",
                 nullptr, "6a", "close", "17" },
        UrlCase{ "/zorv/convert-to/pdf", { "zorv", "convert-to", "pdf" }, "zorv", "convert-to",
                 "convert-to", "", nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/zorv/clipboard?WOPISrc=https%3A%2F%2Fh%2Fwopi%2Ffiles%2F1&ServerId=0a1b2c3d"
                 "&ViewId=2&Tag=abc",
                 { "zorv", "clipboard",
                   "WOPISrc=https%3A%2F%2Fh%2Fwopi%2Ffiles%2F1&ServerId=0a1b2c3d&ViewId=2&Tag=abc" },
                 "zorv", "clipboard", "clipboard", "https://h/wopi/files/1",
                 nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/hosting/discovery", { "hosting", "discovery" }, "hosting",
                 "/hosting/discovery", "/hosting/discovery", "",
                 nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/vistrel/1a2b/vistrel.html?lang=de&lang=fr",
                 { "vistrel", "1a2b", "vistrel.html", "lang=de&lang=fr" }, "vistrel",
                 "/vistrel/1a2b/vistrel.html?lang=de&lang=fr",
                 "/vistrel/1a2b/vistrel.html?lang=de&lang=fr", "",
                 nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/", {}, "", "/", "/", "", nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/zorv/ws", { "zorv", "ws" }, "zorv", "ws", "ws", "",
                 nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/zorv//ws", { "zorv", "ws" }, "zorv", "", "", "",
                 nullptr, nullptr, nullptr, nullptr },
        // The tokens after "/ws" are read for any request, but only after the type.
        UrlCase{ "/foo/bar/ws/a/b/c", { "foo", "bar", "ws", "a", "b", "c" }, "foo",
                 "/foo/bar/ws/a/b/c", "/foo/bar/ws/a/b/c", "", nullptr, "a", "b", "c" },
        UrlCase{ "/foo/ws/a/b/c", { "foo", "ws", "a", "b", "c" }, "foo", "/foo/ws/a/b/c",
                 "/foo/ws/a/b/c", "", nullptr, nullptr, nullptr, nullptr },
        UrlCase{ "/zorv/doc/ws/1/x/ws/2/y/3", { "zorv", "doc", "ws", "1", "x", "ws", "2", "y", "3" },
                 "zorv", "doc", "doc/ws/1/x", "", nullptr, "2", "y", "3" },
        // An empty compat is absent; an empty WOPISrc is stored empty.
        UrlCase{ "/zorv/doc/ws?WOPISrc=&compat=", { "zorv", "doc", "ws", "WOPISrc=&compat=" },
                 "zorv", "doc", "doc/ws?WOPISrc=&compat=", "", nullptr, nullptr, nullptr,
                 nullptr }));

TEST(RequestDetails, QueryValuesAreDecodedTwiceAndTheFirstOccurrenceWins)
{
    const RequestDetails details
        = parse("/vistrel/x/vistrel.html?WOPISrc=file%253A%252F%252Fa&lang=de&lang=fr&flag&p=a+b");
    EXPECT_EQ("file://a", details.getParam("WOPISrc"));
    EXPECT_EQ("de", details.getParam("lang"));
    EXPECT_EQ("", details.getParam("flag"));
    EXPECT_EQ("", details.getParam("missing"));
    // Names are matched with case.
    EXPECT_EQ("", details.getParam("wopisrc"));
}

TEST(RequestDetails, ServiceRootIsStrippedFromTheRequestToo)
{
    Poco::Net::HTTPRequest request("GET", "/office/zorv/doc/ws", Poco::Net::HTTPMessage::HTTP_1_1);
    const RequestDetails details(request, "/office");
    EXPECT_EQ("/zorv/doc/ws", details.getURI());
    EXPECT_EQ("/zorv/doc/ws", request.getURI());
    EXPECT_EQ("zorv", details.getField(Field::Type));

    // Only a byte-wise prefix is checked.
    const RequestDetails glued = parse("/officeX/zorv", "/office");
    EXPECT_EQ("X/zorv", glued.getURI());
    EXPECT_EQ("X", glued.getField(Field::Type));

    const RequestDetails bare = parse("/office", "/office");
    EXPECT_EQ("", bare.getURI());
    EXPECT_TRUE(bare.getPathSegments().empty());
    EXPECT_EQ("", bare.getField(Field::Type));
    EXPECT_EQ("", bare.getField(Field::DocumentURI));
    EXPECT_TRUE(bare.equals(Field::SessionId, ""));

    try
    {
        parse("/other", "/office");
        FAIL() << "a request outside the service root was accepted";
    }
    catch (const BadRequestException& exc)
    {
        EXPECT_STREQ("The request does not start with prefix: /office", exc.what());
    }
}

TEST(RequestDetails, BadPercentEscapesFail)
{
    for (const char* uri : { "/zorv/file%3A%2F%2Fdoc%zz.odt/ws", "/hosting/discovery?x=%G1",
                             "/vistrel/a?WOPISrc=%25zz", "/zorv/file%25zz/ws" })
        EXPECT_THROW(parse(uri), Poco::SyntaxException) << uri;
}

TEST(RequestDetails, FlagsFromMethodAndHeaders)
{
    struct
    {
        const char* method;
        std::map<std::string, std::string> headers;
        bool get, head, proxy, webSocket;
    } cases[] = {
        { "GET", {}, true, false, false, false },
        { "HEAD", {}, false, true, false, false },
        { "get", {}, false, false, false, false },
        { "POST", { { "proxyprefix", "https://front/x" } }, false, false, true, false },
        { "GET", { { "Upgrade", "WebSocket" } }, true, false, false, true },
        { "GET", { { "Upgrade", "websocket, h2c" } }, true, false, false, false },
    };
    for (const auto& c : cases)
    {
        const RequestDetails details = parse("/zorv/d/ws", "", c.method, c.headers);
        EXPECT_EQ(c.get, details.isGet()) << c.method;
        EXPECT_EQ(c.head, details.isHead()) << c.method;
        EXPECT_EQ(c.proxy, details.isProxy()) << c.method;
        EXPECT_EQ(c.webSocket, details.isWebSocket()) << c.method;
        EXPECT_FALSE(details.isMobile());
        const RequestDetails copy(details);
        EXPECT_EQ(c.webSocket, copy.isWebSocket());
        EXPECT_EQ(c.proxy, copy.isProxy());
    }
    EXPECT_EQ("https://front/x",
              parse("/", "", "GET", { { "ProxyPrefix", "https://front/x" } }).getProxyPrefix());
}

TEST(RequestDetails, MobileFormTakesTheUriAsGiven)
{
    const RequestDetails details("file%3A%2F%2F%2Fdata%2Fdoc.odt");
    EXPECT_TRUE(details.isGet());
    EXPECT_TRUE(details.isMobile());
    EXPECT_FALSE(details.isHead() || details.isProxy() || details.isWebSocket());
    EXPECT_EQ("file%3A%2F%2F%2Fdata%2Fdoc.odt", details.getURI());
    EXPECT_EQ("file%3A%2F%2F%2Fdata%2Fdoc.odt", details.getField(Field::Type));
    EXPECT_EQ("", details.getHostUntrusted());
}

TEST(RequestDetails, LogForm)
{
    const RequestDetails details
        = parse("/zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt/ws", "", "GET",
                { { "Host", "127.0.0.1:9980" }, { "Upgrade", "websocket" } });
    EXPECT_EQ("/zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt/ws GWebSocket, host: 127.0.0.1:9980, path: 3\n"
              "[0] 'zorv'\n"
              "[1] 'file%3A%2F%2F%2Fdata%2Fdoc.odt'\n"
              "[2] 'ws'\n"
              "full URI: /zorv/file%3A%2F%2F%2Fdata%2Fdoc.odt/ws",
              details.toString());
    EXPECT_EQ("127.0.0.1:9980", details.getHostUntrusted());
}

TEST(RequestDetails, TokensStayOutOfTheLog)
{
    const struct
    {
        const char* uri;
        std::string token;
        std::string header;
    } cases[] = {
        { "/zorv/https%3A%2F%2Fh%2Fwopi%2Ffiles%2F1%3Faccess_token%3Dsecret1/ws"
          "?WOPISrc=https%3A%2F%2Fh%2Fwopi%2Ffiles%2F1&access_token=secret2"
          "&access_header=secret3&compat=",
          "secret2", "secret3" },
        // Values holding '/' or '?' run over path segments: no piece of them may show.
        { "/zorv/x/ws?WOPISrc=a&access_token=secret1/secret2?secret3&compat=",
          "secret1/secret2?secret3", "" },
        { "/zorv/x/ws?access_header=secret1/secret2&WOPISrc=a", "", "secret1/secret2" },
    };
    for (const auto& c : cases)
    {
        LogCapture capture("trace");
        const RequestDetails details = parse(c.uri);
        // The values themselves are still there for the routes.
        EXPECT_EQ(c.token, details.getParam("access_token")) << c.uri;
        EXPECT_EQ(c.header, details.getParam("access_header")) << c.uri;

        const std::string log = details.toString();
        for (const std::string& line : capture.lines())
            for (const char* secret : { "secret1", "secret2", "secret3" })
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        for (const char* secret : { "secret1", "secret2", "secret3" })
            EXPECT_EQ(std::string::npos, log.find(secret)) << log;
        EXPECT_NE(std::string::npos, log.find("WOPISrc=")) << log;
        EXPECT_GT(capture.count("Decoding param [WOPISrc]"), 0u) << c.uri;
    }
}

TEST(RequestDetails, TokensNestedAtEveryDepthStayOutOfTheLog)
{
    // A WOPI URL with a token (DEEP) as WOPISrc of a document URL with its own (MID): as the
    // request's WOPISrc, DEEP is encoded twice; in a document URL in the path, three times.
    const char* uris[] = {
        "/zorv/x/ws?WOPISrc=https%3A%2F%2Fh%2Fdoc%3FWOPISrc%3Dhttps%253A%252F%252Fw%252Ffiles"
        "%252F2%253Faccess_token%253DDEEP%2526x%253D1%26access_token%3DMID%26y%3D2"
        "&access_token=OUT",
        "/zorv/https%3A%2F%2Fo%2Fv%3FWOPISrc%3Dhttps%253A%252F%252Fh%252Fdoc%253FWOPISrc%253D"
        "https%25253A%25252F%25252Fw%25252Ffiles%25252F2%25253Faccess_token%25253DDEEP%252526x"
        "%25253D1%2526access_token%253DMID%2526y%253D2%26z%3D3/ws?access_token=OUT",
    };
    for (const char* uri : uris)
    {
        SCOPED_TRACE(uri);
        LogCapture capture("trace");
        const std::string text = parse(uri).toString();
        ASSERT_GT(capture.count("Decoding param"), 0u);
        for (const char* secret : { "DEEP", "MID", "OUT" })
        {
            EXPECT_EQ(std::string::npos, text.find(secret)) << text;
            for (const std::string& line : capture.lines())
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        }
    }
}
