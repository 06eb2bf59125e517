// What a request's document URI becomes: the public URI, and the key that decides which
// requests share one broker.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <Poco/Net/HTTPRequest.h>

#include "Authorization.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"

namespace
{
// Characters in reserved are percent-encoded in addition to those the library encodes by itself.
// Poco appends to the output string, so it starts empty.
std::string encoded(const std::string& text, const std::string& reserved)
{
    std::string out;
    Poco::URI::encode(text, reserved, out);
    return out;
}

/// The bearer token storage requests of the public URI carry.
std::string bearerToken(const Poco::URI& uriPublic)
{
    // The token is read back from the header that Authorization writes, so the tests check what
    // storage would receive and not just how the URI looks.
    Poco::Net::HTTPRequest request;
    Authorization::create(uriPublic).authorizeRequest(request);
    const std::string value = request.get("Authorization", "");
    // 7 is the length of "Bearer ". Any other value comes back in angle brackets, and a missing
    // header as "<>", so a failed comparison shows what was there instead of passing for an empty
    // token.
    return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : "<" + value + ">";
}
} // namespace

TEST(DocumentUriTest, SanitizeDecodesOnceAndTheTokenTwice)
{
    struct Case
    {
        const char* uri;
        const char* path;
        const char* token;
    };
    const Case cases[] = {
        { "file%3A%2F%2F%2Ftmp%2Fa%2F..%2Fdoc.odt", "/tmp/doc.odt", "" },
        { "http%3A%2F%2Fhost%2Fwopi%2Ffiles%2F1%3Faccess_token%3Da%252Bb", "/wopi/files/1", "a+b" },
        { "https://host/wopi/files/2?access_token=plain", "/wopi/files/2", "plain" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        const Poco::URI uri = DocumentBroker::sanitizeURI(c.uri);
        EXPECT_EQ(uri.getPath(), c.path);
        // Stays empty when the URI has no access_token, as the first case expects.
        std::string token;
        for (const auto& param : uri.getQueryParameters())
            if (param.first == "access_token")
                token = param.second;
        EXPECT_EQ(token, c.token);
    }
}

TEST(DocumentUriTest, ATokenReachesStorageByteForByteFromTheBrowsersDocumentUrl)
{
    // Base64 tokens hold '+', '/' and '='; the web page may carry the token raw or
    // percent-encoded, and the browser encodes the whole document URL once more in the path.
    const std::string tokens[] = { "a+b", "+", "ab/cd+ef==", "x y+z", "++//==", "Zm9v+YmFy/" };
    for (const std::string& token : tokens)
    {
        // Both spellings have to end in the same token. For "a+b", the raw form reaches the
        // request path as a%2Bb and the encoded form as a%252Bb.
        for (const std::string& inPage : { token, encoded(token, ":/?#[]@!$&'()*+,;=") })
        {
            SCOPED_TRACE(token + " as " + inPage);
            const std::string docUri = "http://127.0.0.1:9/wopi/files/1?access_token=" + inPage;
            // The slashes, the '?' and the '=' of the document URL are encoded too, so that it
            // forms a single segment between "/zorv/" and "/ws" which RequestDetails can cut out
            // whole.
            Poco::Net::HTTPRequest request(
                "GET", "/zorv/" + encoded(docUri, ":/?#[]@!$&'()*+,;=%") + "/ws",
                Poco::Net::HTTPMessage::HTTP_1_1);
            const RequestDetails details(request, "");
            const Poco::URI uriPublic = DocumentBroker::sanitizeURI(
                details.getField(RequestDetails::Field::DocumentURI));
            EXPECT_EQ(bearerToken(uriPublic), token);
            EXPECT_EQ(uriPublic.getPath(), "/wopi/files/1");
        }
    }
}

// Only the token keeps a literal '+'. In x the library reads it as a space, giving "a b"; the
// empty piece between the two '&' stays as a pair of empty strings; and y goes from %252B to %2B
// with the whole URI, then to "+" when the parameters are read.
TEST(DocumentUriTest, SanitizeKeepsTheOtherParametersAsTheLibraryReadsThem)
{
    const Poco::URI uri
        = DocumentBroker::sanitizeURI("http://h/wopi/files/1?x=a+b&access_token=t+1&&y=%252B");
    const Poco::URI::QueryParameters expected
        = { { "x", "a b" }, { "access_token", "t+1" }, { "", "" }, { "y", "+" } };
    EXPECT_EQ(uri.getQueryParameters(), expected) << uri.getRawQuery();
    EXPECT_EQ(bearerToken(uri), "t+1");
}

TEST(DocumentUriTest, SanitizeRefusesAUriWithoutPath)
{
    // Empty input, an encoded URI that ends after the host, and one whose host is followed
    // directly by the query: a query doesn't make up for a missing path.
    for (const char* uri : { "", "http%3A%2F%2Fhost", "https://host?access_token=x" })
    {
        SCOPED_TRACE(uri);
        // Caught by hand because EXPECT_THROW checks only the type, and the message is part of
        // what is tested here.
        try
        {
            DocumentBroker::sanitizeURI(uri);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& exc)
        {
            EXPECT_STREQ(exc.what(), "Invalid URI.");
        }
    }
}

TEST(DocumentUriTest, KeyNamesSchemeHostPortAndPath)
{
    struct Case
    {
        const char* uri;
        const char* key;
    };
    // The host is lower-cased and the port always written, with 80 or 443 filled in by scheme, so
    // the third and fourth URIs get the same key and share a broker. The query is left out, so
    // users with different access tokens still meet in one document. A file URI has no host or
    // port to name, and an escaped space stays escaped.
    const Case cases[] = {
        { "file:///tmp/doc.odt", "file:///tmp/doc.odt" },
        { "file:///tmp/a%20b.odt", "file:///tmp/a%20b.odt" },
        { "http://Host.Example/wopi/files/1?access_token=x", "http://host.example:80/wopi/files/1" },
        { "http://host.example:80/wopi/files/1", "http://host.example:80/wopi/files/1" },
        { "https://host.example/wopi/files/1", "https://host.example:443/wopi/files/1" },
        { "https://host.example:8443/wopi/files/1", "https://host.example:8443/wopi/files/1" },
        { "http://[::1]:9980/wopi/files/1", "http://[::1]:9980/wopi/files/1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(DocumentBroker::getDocKey(Poco::URI(c.uri)), c.key);
    }
}

// All five have the path /wopi/files/1 and differ only in host, port or scheme. If two keys were
// equal, users of unrelated documents would be put into one broker.
TEST(DocumentUriTest, SamePathOnAnotherHostOrStorageIsAnotherDocument)
{
    const char* const uris[] = {
        "http://one.example/wopi/files/1",
        "http://two.example/wopi/files/1",
        "http://one.example:8080/wopi/files/1",
        "https://one.example/wopi/files/1",
        "file:///wopi/files/1",
    };
    // Starting j at i + 1 compares each of the ten pairs once and no URI with itself.
    for (std::size_t i = 0; i < std::size(uris); ++i)
        for (std::size_t j = i + 1; j < std::size(uris); ++j)
            EXPECT_NE(DocumentBroker::getDocKey(Poco::URI(uris[i])),
                      DocumentBroker::getDocKey(Poco::URI(uris[j])))
                << uris[i] << " and " << uris[j];
}
