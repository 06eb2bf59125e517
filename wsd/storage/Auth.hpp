// Authentication agents: the admin console's self-issued JWTs (RS256 with a key made when the
// process starts and never stored), and an OAuth client that nothing uses yet.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <Poco/Crypto/RSADigestEngine.h>

namespace Poco
{
namespace Crypto
{
class RSAKey;
} // namespace Crypto
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: the thread that made it; one operation per instance.
class AuthBase
{
public:
    virtual ~AuthBase() = default;

    virtual const std::string getAccessToken() = 0;
    virtual bool verify(const std::string& token) = 0;
};

/// Tokens are "header.payload.signature", each part base64url without padding. A token is
/// valid in the process that issued it, for the audience it names, until its expiry second.
// Thread: the thread that made it; the process key is made before main and only read until
// cleanup, after the server's threads have ended.
class JWTAuth : public AuthBase
{
public:
    /// Seconds from issue to expiry.
    static constexpr std::int64_t ExpirySeconds = 1800;

    JWTAuth(const std::string& name, const std::string& sub, const std::string& aud);

    /// A token that expires ExpirySeconds from now.
    const std::string getAccessToken() override;

    /// True for a token signed with this process's key (checked with its public half), with
    /// header alg "RS256", iss "zorv", aud this instance's audience, and exp not before now.
    bool verify(const std::string& token) override;

    /// The second token of an admin connection's "auth" command, "jwt=<token>", holds a
    /// valid admin token: the one check of the admin console and the module admin sockets.
    static bool verifyAdminAuthToken(const std::string& authToken);

    /// The same with "now" given in seconds since the Unix epoch.
    const std::string getAccessTokenAt(std::int64_t nowSeconds);
    bool verifyAt(const std::string& token, std::int64_t nowSeconds);

    /// Standard Base64 of the header and payload JSON texts (the expiry counted from now).
    const std::string createHeader();
    const std::string createPayload();
    const std::string createPayload(std::int64_t nowSeconds);

    /// Releases the process key; afterwards no token can be issued or verified.
    static void cleanup();

    /// Test hook: the process key becomes the key (a restarted server has another one).
    static void useKeyForTesting(const Poco::Crypto::RSAKey& key);

private:
    std::string sign(const std::string& input);

    const std::string _alg;
    const std::string _typ;
    const std::string _iss;
    const std::string _name;
    const std::string _sub;
    const std::string _aud;
    Poco::Crypto::RSADigestEngine _digestEngine;

    static std::unique_ptr<Poco::Crypto::RSAKey> _key;
};

/// A client of an outside OAuth authorization server. Only over https, with the client secret,
/// the code and tokens in request bodies, never in a URL; neither is logged.
// Thread: the thread that made it.
class OAuth : public AuthBase
{
public:
    OAuth(const std::string& clientId, const std::string& clientSecret,
          const std::string& tokenEndPoint, const std::string& authVerifyUrl,
          const std::string& authorizationCode);

    /// Asks for a token with the authorization code; the answer is read but no token is
    /// taken from it, so the result is empty.
    const std::string getAccessToken() override;

    /// Asks the verification endpoint about the token; true on 200 OK.
    bool verify(const std::string& token) override;

    /// The POST to an https endpoint with the form fields as its body; false (and nothing
    /// made) for any other scheme.
    static bool makeFormPost(const std::string& endPoint, const std::string& form,
                             Poco::Net::HTTPRequest& request);

    /// "name=value" pairs joined by '&', each part percent-encoded.
    static std::string
    formBody(const std::initializer_list<std::pair<std::string, std::string>>& fields);

private:
    /// The status of the POST, or 0 when it was refused or failed.
    int post(const std::string& endPoint, const std::string& form);

    const std::string _clientId;
    const std::string _clientSecret;
    const std::string _tokenEndPoint;
    const std::string _authVerifyUrl;
    const std::string _authorizationCode;
};
