/*
 * Checks the issuing and verifying of JWTAuth tokens and the rule that OAuth sends credentials
 * only to https endpoints. The JWT tests install a key they hold themselves, so signedToken can
 * sign any header and payload and reach the checks that follow the signature. Times are passed in
 * through getAccessTokenAt and verifyAt, which keeps expiry independent of the clock. LogCapture
 * shows which check refused a token and that secrets stay out of the log.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Base64Decoder.h>
#include <Poco/Crypto/RSADigestEngine.h>
#include <Poco/Crypto/RSAKey.h>
#include <Poco/Net/HTTPRequest.h>

#include "../support/LogCapture.hpp"
#include "Auth.hpp"
#include "StringVector.hpp"

namespace
{
// A fixed "now" in seconds. Tokens issued at T expire at T + 1800, that is 1700001800.
constexpr std::int64_t T = 1700000000;

// Encodes without padding, as JWT parts need it. It is written apart from the code under test, so
// an encoding mistake there cannot cancel itself out here.
std::string base64Url(const std::string& bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t accumulated = 0;
    int bits = 0;
    for (const unsigned char byte : bytes)
    {
        accumulated = (accumulated << 8) | byte;
        bits += 8;
        // Takes six bits at a time from the top of those not yet written. At most four are left
        // over before the next byte, and older bits that stay in the accumulator are masked off.
        while (bits >= 6)
        {
            bits -= 6;
            out += alphabet[(accumulated >> bits) & 0x3f];
        }
    }
    // Fills the last group with zero bits. For the single byte 'a' (0x61) the loop writes 'Y' and
    // leaves the bits 01; shifted left by four they give 16, so the result is "YQ".
    if (bits > 0)
        out += alphabet[(accumulated << (6 - bits)) & 0x3f];
    return out;
}

std::string fromBase64Url(std::string text)
{
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    // The Base64 decoder reads whole groups of four, so the padding that the token leaves out is
    // put back: "YQ" becomes "YQ==".
    while (text.size() % 4)
        text += '=';
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// Splits at each full stop and keeps empty parts, unlike the verifier, which ignores doubled full
// stops.
std::vector<std::string> partsOf(const std::string& token)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t dot; (dot = token.find('.', begin)) != std::string::npos; begin = dot + 1)
        parts.push_back(token.substr(begin, dot - begin));
    // The text after the last full stop, or the whole token if it has none, so the result is never
    // empty.
    parts.push_back(token.substr(begin));
    return parts;
}

JWTAuth admin() { return JWTAuth("admin", "admin", "admin"); }

/// The process key is one the tests hold too, so they can sign tokens of any content.
class JWTAuthTest : public ::testing::Test
{
protected:
    // Generating a 2048-bit key is slow, so the tests of this suite share one.
    static void SetUpTestSuite()
    {
        Key = new Poco::Crypto::RSAKey(Poco::Crypto::RSAKey::KL_2048,
                                       Poco::Crypto::RSAKey::EXP_LARGE);
    }

    static void TearDownTestSuite()
    {
        delete Key;
        Key = nullptr;
    }

    // Installs the shared key before each test, which also undoes what the tests that replace or
    // drop the process key leave behind.
    void SetUp() override { JWTAuth::useKeyForTesting(*Key); }

    /// A token of these JSON texts, signed with the process key.
    static std::string signedToken(const std::string& header, const std::string& payload)
    {
        // The signature covers the encoded texts with the full stop between them, not the decoded
        // JSON.
        const std::string input = base64Url(header) + '.' + base64Url(payload);
        Poco::Crypto::RSADigestEngine engine(*Key, "SHA256");
        engine.update(input);
        const auto& signature = engine.signature();
        return input + '.' + base64Url(std::string(signature.begin(), signature.end()));
    }

    // The exp text goes in without added quotes, so the caller chooses the JSON type: "\"123\""
    // gives a string and "123" an integer.
    static std::string payload(const std::string& iss, const std::string& aud,
                               const std::string& exp)
    {
        return "{\"iss\":\"" + iss + "\",\"sub\":\"admin\",\"aud\":\"" + aud
               + "\",\"nme\":\"admin\",\"exp\":" + exp + "}";
    }

    static Poco::Crypto::RSAKey* Key;
};

Poco::Crypto::RSAKey* JWTAuthTest::Key = nullptr;

const std::string Header = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
} // namespace

// Pins the order of the claims and the form of exp, which is a JSON string and not a number.
TEST_F(JWTAuthTest, IssuedTokenCarriesTheExactTexts)
{
    const std::string token = admin().getAccessTokenAt(T);
    const std::vector<std::string> parts = partsOf(token);
    ASSERT_EQ(3u, parts.size()) << token;
    EXPECT_EQ(Header, fromBase64Url(parts[0]));
    EXPECT_EQ("{\"iss\":\"zorv\",\"sub\":\"admin\",\"aud\":\"admin\",\"nme\":\"admin\",\"exp\":\""
                  + std::to_string(T + 1800) + "\"}",
              fromBase64Url(parts[1]));
    // A signature is as long as the key's modulus: 2048 bits are 256 bytes.
    EXPECT_EQ(256u, fromBase64Url(parts[2]).size());
    EXPECT_EQ(std::string::npos, token.find_first_of("=+/"));
    // Deterministic signatures: the same texts sign alike, and the tests' signer agrees.
    EXPECT_EQ(signedToken(fromBase64Url(parts[0]), fromBase64Url(parts[1])), token);
}

// The expiry second itself still counts as valid; refusal starts one second later, at T + 1801.
TEST_F(JWTAuthTest, ValidUntilItsExpirySecond)
{
    const std::string token = admin().getAccessTokenAt(T);
    EXPECT_TRUE(admin().verifyAt(token, T));
    EXPECT_TRUE(admin().verifyAt(token, T + 1800));
    LogCapture capture;
    EXPECT_FALSE(admin().verifyAt(token, T + 1801));
    EXPECT_EQ(1u, capture.count("JWTAuth:verify: JWT expired; curtime:" + std::to_string(T + 1801)
                                + ", exp:" + std::to_string(T + 1800)))
        << capture.all();

    // On the clock: issued now, valid now.
    JWTAuth auth = admin();
    EXPECT_TRUE(admin().verify(auth.getAccessToken()));
}

TEST_F(JWTAuthTest, MalformedTokensAreRefused)
{
    const std::string token = admin().getAccessTokenAt(T);
    const std::vector<std::string> parts = partsOf(token);
    std::string flippedPayload = token;
    // The full stop sits at index parts[0].size(), so this is the fifth payload character.
    // Flipping its lowest bit turns 'c' into 'b', which is still base64url, so the token fails on
    // its signature and not on its form.
    flippedPayload[parts[0].size() + 5] ^= 1;
    std::string flippedSignature = token;
    // Swapping in 'A' or 'B' keeps the text decodable. The position is well before the end because
    // the last of the 342 characters carries only two bits of the signature.
    flippedSignature[token.size() - 10] = flippedSignature[token.size() - 10] == 'A' ? 'B' : 'A';

    struct Case
    {
        const char* what;
        std::string token;
        const char* log;
    };
    // The log texts tell three stages apart: too few parts, a signature that cannot be decoded to
    // the right form, and one that decodes but does not match. In "two parts" the doubled full
    // stop adds no empty third part.
    const Case cases[] = {
        { "empty", "", "JWTAuth: verification failed; Not enough tokens" },
        { "no full stop", "abc", "JWTAuth: verification failed; Not enough tokens" },
        { "two parts", parts[0] + ".." + parts[1],
          "JWTAuth: verification failed; Not enough tokens" },
        { "a payload character changed", flippedPayload, "the signature does not match" },
        { "a signature character changed", flippedSignature, "the signature does not match" },
        { "signature cut short", token.substr(0, token.size() - 4), "the signature is malformed" },
        { "signature not base64url",
          parts[0] + '.' + parts[1] + '.' + parts[2].substr(0, 300) + "+/",
          "the signature is malformed" },
        { "payload swapped in",
          parts[0] + '.' + base64Url(payload("zorv", "admin", "\"99999999999\"")) + '.' + parts[2],
          "the signature does not match" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        EXPECT_FALSE(admin().verifyAt(c.token, T));
        EXPECT_EQ(1u, capture.count(c.log)) << capture.all();
        // Refused before the payload is read.
        EXPECT_FALSE(capture.contains("decoded payload")) << capture.all();
    }

    // Parts after the third, and doubled full stops, do not matter.
    EXPECT_TRUE(admin().verifyAt(token + ".more", T));
    EXPECT_TRUE(admin().verifyAt(parts[0] + ".." + parts[1] + '.' + parts[2], T));
}

// The tokens here carry a correct signature, so the outcome depends on the header and the claims
// alone. An algorithm other than RS256 is refused even so, and broken JSON or an unusable exp ends
// in a logged exception that does not reach the caller.
TEST_F(JWTAuthTest, SignedClaimsAreChecked)
{
    struct Case
    {
        const char* what;
        std::string header;
        std::string payload;
        bool valid;
        const char* log;
    };
    // The two valid rows expire exactly at T, the last second that passes, and the final row one
    // second earlier. exp is accepted both as a string and as an integer.
    const Case cases[] = {
        { "as issued", Header, payload("zorv", "admin", "\"" + std::to_string(T) + "\""), true,
          "" },
        { "exp as a JSON integer", Header, payload("zorv", "admin", std::to_string(T)), true, "" },
        { "another issuer", Header, payload("other", "admin", "\"9999999999\""), false,
          "the issuer or the audience differs" },
        { "another audience", Header, payload("zorv", "users", "\"9999999999\""), false,
          "the issuer or the audience differs" },
        { "no audience", Header, "{\"iss\":\"zorv\",\"exp\":\"9999999999\"}", false,
          "the issuer or the audience differs" },
        { "alg none", "{\"alg\":\"none\",\"typ\":\"JWT\"}",
          payload("zorv", "admin", "\"9999999999\""), false, "the algorithm is not RS256" },
        { "alg HS256", "{\"alg\":\"HS256\",\"typ\":\"JWT\"}",
          payload("zorv", "admin", "\"9999999999\""), false, "the algorithm is not RS256" },
        { "no alg", "{\"typ\":\"JWT\"}", payload("zorv", "admin", "\"9999999999\""), false,
          "the algorithm is not RS256" },
        { "header not JSON", "RS256", payload("zorv", "admin", "\"9999999999\""), false,
          "JWTAuth:verify: Exception: " },
        { "payload not JSON", Header, "exp=9999999999", false, "JWTAuth:verify: Exception: " },
        { "payload a JSON array", Header, "[1]", false, "JWTAuth:verify: Exception: " },
        { "no exp", Header, "{\"iss\":\"zorv\",\"aud\":\"admin\"}", false,
          "JWTAuth:verify: Exception: " },
        { "exp not a number", Header, payload("zorv", "admin", "\"soon\""), false,
          "JWTAuth:verify: Exception: " },
        { "exp expired", Header, payload("zorv", "admin", "\"" + std::to_string(T - 1) + "\""),
          false, "JWT expired" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        EXPECT_EQ(c.valid, admin().verifyAt(signedToken(c.header, c.payload), T));
        // Valid rows have no log text to look for, so only refusals are counted.
        if (!c.valid)
        {
            EXPECT_EQ(1u, capture.count(c.log)) << capture.all();
        }
    }
    LogCapture capture;
    EXPECT_FALSE(admin().verifyAt(signedToken(Header, "{]"), T));
    // Also pins the level: a payload that cannot be parsed is a warning.
    EXPECT_EQ(1u, capture.countLevel("WRN", "JWTAuth:verify: Exception: ")) << capture.all();
}

// Only the third constructor argument is compared when verifying. A token made with other first
// and second arguments passes as long as the audience is the same.
TEST_F(JWTAuthTest, AudienceIsTheVerifiersNameAndSubjectAreNot)
{
    const std::string other = JWTAuth("someone", "something", "admin").getAccessTokenAt(T);
    EXPECT_TRUE(admin().verifyAt(other, T));
    const std::string forUsers = JWTAuth("admin", "admin", "users").getAccessTokenAt(T);
    EXPECT_FALSE(admin().verifyAt(forUsers, T));
    EXPECT_TRUE(JWTAuth("x", "y", "users").verifyAt(forUsers, T));
}

TEST_F(JWTAuthTest, TokensOfAnotherProcessAreRefused)
{
    const std::string token = admin().getAccessTokenAt(T);
    // As after a restart: the process has another key.
    JWTAuth::useKeyForTesting(
        Poco::Crypto::RSAKey(Poco::Crypto::RSAKey::KL_2048, Poco::Crypto::RSAKey::EXP_LARGE));
    LogCapture capture;
    EXPECT_FALSE(admin().verifyAt(token, T));
    EXPECT_EQ(1u, capture.count("the signature does not match")) << capture.all();
    // The new key serves issuing and verifying alike, so only tokens from before the change are
    // lost.
    EXPECT_TRUE(admin().verifyAt(admin().getAccessTokenAt(T), T));
}

// Nothing may carry over between calls on one object: a second token does not spoil the first, and
// the refusal of first + "x" does not affect the next check.
TEST_F(JWTAuthTest, AnInstanceServesSeveralOperations)
{
    JWTAuth auth = admin();
    const std::string first = auth.getAccessTokenAt(T);
    const std::string second = auth.getAccessTokenAt(T + 1);
    EXPECT_TRUE(auth.verifyAt(first, T));
    EXPECT_TRUE(auth.verifyAt(second, T));
    EXPECT_FALSE(auth.verifyAt(first + "x", T));
    EXPECT_TRUE(auth.verifyAt(first, T));
    // A new instance gives the same text for the same time, so earlier use of auth had no
    // influence on its tokens.
    EXPECT_EQ(first, admin().getAccessTokenAt(T));
}

// Each thread builds its own JWTAuth objects, but all of them use the one process key at the same
// time.
TEST_F(JWTAuthTest, ThreadsIssueAndVerifyAtOnce)
{
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < good.size(); ++i)
    {
        threads.emplace_back(
            [&good, i]()
            {
                for (int round = 0; round < 3; ++round)
                {
                    const std::string token = admin().getAccessTokenAt(T + round);
                    // Each thread writes only its own element, so the vector needs no lock; the
                    // joins below make the counts visible before they are compared.
                    good[i] += admin().verifyAt(token, T) ? 1 : 0;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(4, 3), good);
}

// Takes the accepted, the expired and the altered path, since each logs different lines. The
// decoded payload may appear in the log, the signature may not.
TEST_F(JWTAuthTest, NeitherTokenNorSignatureIsLogged)
{
    LogCapture capture;
    const std::string token = admin().getAccessTokenAt(T);
    admin().verifyAt(token, T);
    // 5000 seconds is past the lifetime of 1800, so this call logs the expiry.
    admin().verifyAt(token, T + 5000);
    std::string flipped = token;
    // Index 10 lies in the header, so the signature no longer matches the text.
    flipped[10] ^= 1;
    admin().verifyAt(flipped, T);
    const std::string signature = partsOf(token)[2];
    // Makes sure there are lines to search; with an empty capture the loop would pass without
    // checking anything.
    EXPECT_GT(capture.lines().size(), 4u);
    for (const std::string& line : capture.lines())
    {
        // The first and the last 30 characters are searched separately, so a line holding a
        // shortened signature is noticed too.
        EXPECT_EQ(std::string::npos, line.find(signature.substr(0, 30))) << line;
        EXPECT_EQ(std::string::npos, line.find(signature.substr(signature.size() - 30))) << line;
    }
    EXPECT_TRUE(capture.contains("JWT Payload: {\"iss\":\"zorv\"")) << capture.all();
}

TEST_F(JWTAuthTest, NothingAfterCleanup)
{
    JWTAuth::cleanup();
    // Already the constructor throws once the key is gone, so no instance without a key comes into
    // being.
    EXPECT_THROW(admin(), std::logic_error);
    // Installing a key after cleanup makes issuing and verifying work again.
    JWTAuth::useKeyForTesting(*Key);
    EXPECT_TRUE(admin().verifyAt(admin().getAccessTokenAt(T), T));
}

// formBody keeps the order of the pairs and percent-encodes the values: '&', '=', '/' and '+'
// would otherwise change how the form is read, and a blank becomes %20, not '+'. makeFormPost only
// fills in the request; nothing is sent here.
TEST(OAuthTest, CredentialsGoOnlyInBodiesOverHttps)
{
    const std::string form = OAuth::formBody({ { "client_id", "me" },
                                               { "client_secret", "s&c=r t" },
                                               { "code", "c/1+" } });
    EXPECT_EQ("client_id=me&client_secret=s%26c%3Dr%20t&code=c%2F1%2B", form);

    Poco::Net::HTTPRequest request;
    ASSERT_TRUE(
        OAuth::makeFormPost("https://auth.example:8443/oauth/token?tenant=1", form, request));
    EXPECT_EQ("POST", request.getMethod());
    // The endpoint is split up: path and query go into the request line, host and port into the
    // Host header. The credentials stay in the body and out of the URI.
    EXPECT_EQ("/oauth/token?tenant=1", request.getURI());
    EXPECT_EQ("auth.example:8443", request.getHost());
    EXPECT_EQ(static_cast<std::streamsize>(form.size()), request.getContentLength());
    EXPECT_EQ("application/x-www-form-urlencoded", request.getContentType());

    // Other schemes, a missing scheme or host and text that is no valid URI are all answered with
    // false, not with an exception.
    for (const char* endPoint : { "http://auth.example/token", "ftp://auth.example/token",
                                  "auth.example/token", "", "https:///token", "https://a b/%" })
    {
        Poco::Net::HTTPRequest refused;
        EXPECT_FALSE(OAuth::makeFormPost(endPoint, form, refused)) << endPoint;
    }
}

TEST(OAuthTest, PlainHttpEndpointsGetNothing)
{
    // A listening loopback port: a connection would wait in its backlog.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, which lets the system pick a free one; getsockname then reads
    // it back for the URL.
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, ::listen(listener, 8));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    LogCapture capture;
    // The three secret values share the text SECRET, so one search of the log covers them all.
    OAuth oauth("id", "SECRET-CLIENT", url + "/token", url + "/verify?token=", "SECRET-CODE");
    EXPECT_EQ("", oauth.getAccessToken());
    EXPECT_FALSE(oauth.verify("SECRET-TOKEN"));

    // A real listener makes the check meaningful: a connection attempt would have been queued and
    // accepted here. EAGAIN shows that the queue was empty and that accept did not fail for
    // another reason.
    EXPECT_EQ(-1, ::accept(listener, nullptr, nullptr));
    EXPECT_EQ(EAGAIN, errno);
    ::close(listener);
    // One line each for getAccessToken and verify.
    EXPECT_EQ(2u, capture.count("not https")) << capture.all();
    EXPECT_FALSE(capture.contains("SECRET")) << capture.all();
}
