/*
 * Checks how the admin console's script is guarded by a configured user name and password. Each
 * test starts a server with its own login settings through startWith(), requests the script with
 * Basic credentials or a cookie, and compares the answer with the fixed 401 head or a 200. A
 * successful login hands out a token in a cookie, which jwtOf() takes out so that its parts can be
 * decoded and the token sent back. The server's log is searched as well, both for the reasons of
 * refusals and for secrets that must not be there.
 */
#include <ctime>
#include <sstream>

#include <Poco/Base64Decoder.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "StringVector.hpp"
#include "WebClientFixture.hpp"

using routing_e2e::body;
using routing_e2e::header;
using webclient_e2e::Hash;
using webclient_e2e::headWithoutDates;

namespace
{
const std::string Script = Hash.empty() ? "" : "/vistrel/" + Hash + "/admin-bundle.js";
// hashlib.pbkdf2_hmac('sha512', b'secret', bytes.fromhex('a1b2c3d4e5f60718'), 1000, 64)
const std::string Record = "pbkdf2.sha512.1000.a1b2c3d4e5f60718."
                           "d730d581788b499af1c136c04f62a35aa66631386b38b891700e137c0c36dce1"
                           "bc277517af32dbde2aa66027155e64c80cc8663b8a795c55397be34af5a3eee7";
// Compared as a whole after headWithoutDates() has put DATE in place of the changing value, so an
// additional header in a refusal, such as a cookie, fails the test too.
const std::string Unauthorized
    = "HTTP/1.1 401\r\nContent-Type: text/html charset=UTF-8\r\nDate: DATE\r\nUser-Agent: "
      "ZORVWSD WOPI Agent 3.1.0\r\nWWW-authenticate: Basic realm=\"online\"\r\n\r\n";

using routing_e2e::basic;

// Token parts use the URL alphabet and carry no padding; the decoder has to be told both.
std::string fromBase64Url(const std::string& text)
{
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in, Poco::BASE64_URL_ENCODING | Poco::BASE64_NO_PADDING);
    return std::string(std::istreambuf_iterator<char>(decoder), {});
}

Poco::JSON::Object::Ptr json(const std::string& text)
{
    // Throws when the text is malformed or not an object, which fails the calling test.
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

/// The token of the first Set-Cookie line, which must be the admin cookie; secure whenever
/// TLS is on or terminated in front of the server (the default).
std::string jwtOf(const std::string& answer, bool secure = true)
{
    const std::string cookie = header(answer, "Set-Cookie");
    EXPECT_EQ(0u, cookie.find("jwt=")) << answer;
    EXPECT_NE(std::string::npos, cookie.find("; path=/vistrel/dist/; SameSite=Strict")) << cookie;
    EXPECT_EQ(secure, cookie.find("; secure") != std::string::npos) << cookie;
    EXPECT_EQ(std::string::npos, cookie.find("HttpOnly")) << cookie;
    const std::size_t end = cookie.find(';');
    // Skips the 4 characters of "jwt=" and stops before the first semicolon: for "jwt=abc; path"
    // the end is 7 and the 3 characters "abc" remain.
    return cookie.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

class AdminLogin : public WebClientServer
{
protected:
    // The login elements land inside admin_console after the user name, while the second argument
    // goes in front of that element, for settings outside it. PAM is switched off, so the
    // configured password decides.
    void startWith(const std::string& login, const std::string& more = std::string())
    {
        startServer(more + "<admin_console><enable>true</enable><enable_pam>false</enable_pam>"
                        "<username>admin</username>"
                        + login + "</admin_console>",
                    { { "admin-bundle.js", "admin" } });
    }
};
} // namespace

TEST_F(AdminLogin, BasicCredentialsGetACookieThatLogsInAlone)
{
    // A password no checkout path holds: the log is searched for it.
    const std::string Password = "pw-7Qz2-unlogged";
    startWith("<password>" + Password + "</password>");
    EXPECT_NE(std::string::npos, log().find("stored in plain text"));

    const std::string refused = ask(get(Script));
    EXPECT_EQ(Unauthorized, headWithoutDates(refused));
    EXPECT_EQ("", body(refused));

    // Taken before the request, so the expiry can be bracketed: half an hour after some moment
    // between this one and the check. A request sent at 1000 and checked at 1002 allows 2800 to
    // 2802.
    const std::time_t before = std::time(nullptr);
    const std::string answer = ask(get(Script, basic("admin", Password)));
    ASSERT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_EQ("admin", body(answer));
    EXPECT_EQ("", header(answer, "Cache-Control"));
    EXPECT_EQ("", header(answer, "ETag"));

    const std::string token = jwtOf(answer);
    const StringVector parts = Util::tokenize(token, '.');
    ASSERT_EQ(3u, parts.size()) << token;
    EXPECT_EQ(std::string::npos, token.find_first_of("+/=")) << token;
    EXPECT_EQ("RS256", json(fromBase64Url(parts[0]))->getValue<std::string>("alg"));
    const Poco::JSON::Object::Ptr payload = json(fromBase64Url(parts[1]));
    EXPECT_EQ("zorv", payload->getValue<std::string>("iss"));
    EXPECT_EQ("admin", payload->getValue<std::string>("sub"));
    EXPECT_EQ("admin", payload->getValue<std::string>("aud"));
    const std::int64_t exp = payload->getValue<std::int64_t>("exp");
    EXPECT_LE(before + 1800, exp);
    EXPECT_GE(std::time(nullptr) + 1800, exp);

    // The cookie is enough without credentials, and no new one is issued for it.
    const std::string again = ask(get(Script, "Cookie: jwt=" + token + "\r\n"));
    EXPECT_EQ(0u, again.find("HTTP/1.1 200 OK\r\n")) << again;
    EXPECT_EQ("", header(again, "Set-Cookie"));

    std::string forged = token;
    // The last character of unpadded base64 may hold bits that decoding discards, so changing it
    // could leave the signature as it was. The one before it counts in full.
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Unauthorized, headWithoutDates(ask(get(Script, "Cookie: jwt=" + forged + "\r\n"))));
    // A bad cookie does not block a login: the credentials sent with it still count and earn a new
    // token.
    const std::string renewed
        = ask(get(Script, "Cookie: jwt=" + forged + "\r\n" + basic("admin", Password)));
    EXPECT_EQ(0u, renewed.find("HTTP/1.1 200 OK\r\n")) << renewed;
    EXPECT_EQ(3u, Util::tokenize(jwtOf(renewed), '.').size());
    EXPECT_NE(std::string::npos, log().find("Invalid JWT token, let the administrator re-login"));

    // The signature part, from the last dot on, must not be logged, as it is what completes a
    // usable token.
    EXPECT_EQ(std::string::npos, log().find(token.substr(token.rfind('.'))));
    EXPECT_EQ(std::string::npos, log().find(Password));
}

TEST_F(AdminLogin, WrongAndEmptyCredentialsAreRefusedWithTheirReasons)
{
    startWith("<password>secret</password>");
    // The client gets the same 401 in every case; the reason shows up only in the log.
    const struct
    {
        std::string user;
        std::string password;
        std::string logLine;
    } cases[] = {
        { "admin", "", "An attempt to log into Admin Console without username or password." },
        { "", "secret", "An attempt to log into Admin Console without username or password." },
        { "root", "secret", "Admin Console wrong username." },
        { "admin", "wrong", "FileServerRequestHandler::NotAuthenticated: " },
    };
    for (const auto& c : cases)
    {
        const std::string answer = ask(get(Script, basic(c.user, c.password)));
        EXPECT_EQ(Unauthorized, headWithoutDates(answer)) << c.user << ':' << c.password;
        EXPECT_EQ("", header(answer, "Set-Cookie"));
        EXPECT_NE(std::string::npos, log().find(c.logLine)) << c.logLine;
    }
    // Searched with the closing quote, because the bare word also occurs in the server's own
    // "wrong username" message.
    EXPECT_EQ(std::string::npos, log().find("wrong\""));
}

TEST_F(AdminLogin, PasswordRecordLogsInAndAMalformedOneRefuses)
{
    // Both kinds of password are configured, and the record wins: "secret" logs in, "plain" is
    // refused, and the plain text warning stays away. With termination off the cookie must not be
    // marked secure, hence the false below.
    startWith("<secure_password>" + Record + "</secure_password><password>plain</password>",
              "<ssl><termination>false</termination></ssl>");
    EXPECT_EQ(std::string::npos, log().find("stored in plain text"));
    const std::string answer = ask(get(Script, basic("admin", "secret")));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_EQ(3u, Util::tokenize(jwtOf(answer, false), '.').size());
    EXPECT_EQ(Unauthorized, headWithoutDates(ask(get(Script, basic("admin", "plain")))));
    // The digest starts at index 36, after 19 characters of method and count, 16 of salt and a
    // dot, so this looks for nearly all of it.
    EXPECT_EQ(std::string::npos, log().find(Record.substr(40)));
}

TEST_F(AdminLogin, ACpuBurningIterationCountIsAnIncorrectFormat)
{
    // Two billion iterations would keep the server computing for a single request; the record is
    // refused as badly formed instead.
    startWith("<secure_password>pbkdf2.sha512.2000000000.a1b2.00</secure_password>");
    EXPECT_EQ(Unauthorized, headWithoutDates(ask(get(Script, basic("admin", "secret")))));
    EXPECT_NE(std::string::npos,
              log().find("Incorrect format detected for secure_password in config file."
                         " Use sorvaneconfig to configure the admin password."));
}

TEST_F(AdminLogin, RepeatedFailuresHoldTheAddressBackEvenWithTheRightPassword)
{
    startWith("<password>secret</password>");
    // Four failures are enough. The next request has the right password and still gets the
    // ordinary 401, so only the log tells the two refusals apart.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Unauthorized, headWithoutDates(ask(get(Script, basic("admin", "guess")))));
    EXPECT_EQ(Unauthorized, headWithoutDates(ask(get(Script, basic("admin", "secret")))));
    EXPECT_NE(std::string::npos, log().find("Admin Console login refused: too many failures"));
}
