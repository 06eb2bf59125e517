/*
 * Issues and checks RS256 tokens in JWT form, and posts OAuth credentials to https endpoints. The
 * JWTAuth instances share one static RSA key, so a token signed by one can be checked by another
 * until cleanup drops the key. Issuing encodes header and payload and signs the joined text;
 * checking verifies the signature over the received text before any JSON is parsed. Signing and
 * checking reuse the instance's digest engine, so one instance must not serve two threads at once.
 * The OAuth calls build a form body and judge the answer by its status code alone.
 */
#include "Auth.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/RSAKey.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "Log.hpp"
#include "Protocol.hpp"
#include "StringVector.hpp"

namespace
{
// The key is generated, not loaded, so tokens issued before a restart no longer verify after it.
std::unique_ptr<Poco::Crypto::RSAKey> makeKey()
{
    return std::make_unique<Poco::Crypto::RSAKey>(Poco::Crypto::RSAKey::KL_2048,
                                                  Poco::Crypto::RSAKey::EXP_LARGE);
}

// Wall-clock seconds since the epoch, the unit in which exp is both written and compared.
std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string base64(const std::string& bytes)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Zero switches off the encoder's line breaks, which would otherwise end up inside the token.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // close() writes the last incomplete group and its padding; without it the end of the input
    // could be missing from out.
    encoder.close();
    return out.str();
}

void stripPadding(std::string& text)
{
    while (!text.empty() && text.back() == '=')
        text.pop_back();
}

void makeUrlSafe(std::string& text)
{
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
}

std::string base64Url(const std::string& bytes)
{
    std::string text = base64(bytes);
    stripPadding(text);
    makeUrlSafe(text);
    return text;
}

// Returns -1 for any character outside the URL-safe alphabet. That includes '=', '+' and '/', so
// padded or standard Base64 text is refused.
int base64UrlValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

/// Base64url without padding; false for any other character or an impossible length.
bool decodeBase64Url(const std::string& text, std::string& out)
{
    out.clear();
    // Four characters carry three bytes, and a rest of two or three carries one or two. A rest of
    // one holds only 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return false;
    std::uint32_t accumulated = 0;
    int bits = 0;
    for (const char c : text)
    {
        const int value = base64UrlValue(c);
        if (value < 0)
            return false;
        // Older bits simply shift out of the unsigned value; only the lowest "bits" ones are still
        // pending. For "TWE", T and W (19, 22) give 1238 with 12 bits, so 1238 >> 4 = 77 is 'M'
        // and 4 bits stay. E (4) gives 79236 with 10 bits, and 79236 >> 2, masked, is 97, 'a'.
        accumulated = (accumulated << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out += static_cast<char>((accumulated >> bits) & 0xff);
        }
    }
    return true;
}

/// The JSON object in a base64url part; throws the parser's exception for anything else.
Poco::JSON::Object::Ptr decodeObject(const std::string& part, std::string& text)
{
    if (!decodeBase64Url(part, text))
        throw Poco::DataFormatException("invalid base64url");
    Poco::JSON::Parser parser;
    // Valid JSON that is not an object, such as an array, fails in extract rather than in parse.
    // Both throw Poco exceptions, which verifyAt turns into false.
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

bool isString(const Poco::JSON::Object::Ptr& object, const std::string& key,
              const std::string& expected)
{
    // A missing key yields an empty Var, which is not a string, so an absent claim fails like a
    // wrong one. Numbers are refused too, not converted.
    const Poco::Dynamic::Var value = object->get(key);
    return value.isString() && value.toString() == expected;
}

/// "exp" as issued (a string of decimal digits) or as a JSON integer.
std::int64_t expiryOf(const Poco::JSON::Object::Ptr& payload)
{
    const Poco::Dynamic::Var exp = payload->get("exp");
    if (exp.isEmpty())
        throw Poco::NotFoundException("no exp");
    if (exp.isInteger())
        return exp.convert<Poco::Int64>();
    if (!exp.isString())
        throw Poco::DataFormatException("exp is not a number");
    const std::string digits = exp.toString();
    // Eighteen digits stay below 10^18, well within 64 bits, so stoll cannot throw
    // std::out_of_range, which verifyAt's catch of Poco exceptions would let through. The digit
    // test also refuses signs, spaces and trailing text that stoll would accept.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Poco::DataFormatException("exp is not a number");
    return std::stoll(digits);
}

const Poco::Crypto::RSAKey& processKey(const std::unique_ptr<Poco::Crypto::RSAKey>& key)
{
    // std::logic_error is not a Poco exception, so use after cleanup reaches the caller of
    // verifyAt instead of looking like a bad token.
    if (!key)
        throw std::logic_error("JWTAuth used after cleanup.");
    return *key;
}
} // namespace

// Made before main, so that a failure stops the start.
std::unique_ptr<Poco::Crypto::RSAKey> JWTAuth::_key = makeKey();

JWTAuth::JWTAuth(const std::string& name, const std::string& sub, const std::string& aud)
    : _alg("RS256")
    , _typ("JWT")
    , _iss("zorv")
    , _name(name)
    , _sub(sub)
    , _aud(aud)
    , _digestEngine(processKey(_key), "SHA256")
{
}

const std::string JWTAuth::createHeader()
{
    const std::string header = "{\"alg\":\"" + _alg + "\",\"typ\":\"" + _typ + "\"}";
    LOG_INF("JWT Header: " << header);
    return base64(header);
}

const std::string JWTAuth::createPayload() { return createPayload(nowSeconds()); }

const std::string JWTAuth::createPayload(std::int64_t now)
{
    // exp is written in quotes, which is why expiryOf has to accept a string as well as an
    // integer.
    const std::string payload = "{\"iss\":\"" + _iss + "\",\"sub\":\"" + _sub + "\",\"aud\":\"" +
                                _aud + "\",\"nme\":\"" + _name + "\",\"exp\":\"" +
                                std::to_string(now + ExpirySeconds) + "\"}";
    LOG_INF("JWT Payload: " << payload);
    return base64(payload);
}

std::string JWTAuth::sign(const std::string& input)
{
    // Clears input left over from an earlier signature or check on the same engine.
    _digestEngine.reset();
    _digestEngine.update(input);
    // The digest is a reference into the engine, so its bytes are copied out before the next
    // reset.
    const Poco::DigestEngine::Digest& signature = _digestEngine.signature();
    return std::string(signature.begin(), signature.end());
}

const std::string JWTAuth::getAccessToken() { return getAccessTokenAt(nowSeconds()); }

const std::string JWTAuth::getAccessTokenAt(std::int64_t now)
{
    std::string header = createHeader();
    std::string payload = createPayload(now);
    // createHeader and createPayload return standard, padded Base64. It is made URL-safe here,
    // before signing, because the signature covers the final text.
    stripPadding(header);
    stripPadding(payload);
    LOG_INF("Encoded JWT header: " << header);
    LOG_INF("Encoded JWT payload: " << payload);
    makeUrlSafe(header);
    makeUrlSafe(payload);

    // verifyAt rebuilds exactly this text from the first two parts, so neither may change once it
    // is signed.
    const std::string input = header + '.' + payload;
    return input + '.' + base64Url(sign(input));
}

bool JWTAuth::verify(const std::string& token) { return verifyAt(token, nowSeconds()); }

bool JWTAuth::verifyAdminAuthToken(const std::string& authToken)
{
    std::string jwtToken;
    ZORVProtocol::getTokenString(authToken, "jwt", jwtToken);
    // Of these three arguments only the audience affects the check: verifyAt compares iss and aud,
    // not sub or nme.
    JWTAuth authAgent("admin", "admin", "admin");
    return !jwtToken.empty() && authAgent.verify(jwtToken);
}

bool JWTAuth::verifyAt(const std::string& token, std::int64_t now)
{
    const StringVector parts = Util::tokenize(token, '.');
    // The accesses to parts[0] to parts[2] below rely on this check.
    if (parts.size() < 3)
    {
        LOG_INF("JWTAuth: verification failed; Not enough tokens");
        return false;
    }

    try
    {
        std::string signature;
        // An RSA signature is as long as the modulus: 256 bytes for the 2048-bit key from makeKey,
        // or 342 characters in the token. Taking the size from the current key keeps the test
        // right for a key of another size set by useKeyForTesting.
        const std::size_t keyBytes = processKey(_key).modulus().size();
        if (!decodeBase64Url(parts[2], signature) || signature.size() != keyBytes)
        {
            LOG_INF("JWTAuth: verification failed; the signature is malformed");
            return false;
        }
        _digestEngine.reset();
        // The text is hashed as received, not decoded and encoded again, so any changed character
        // makes the check fail.
        _digestEngine.update(parts[0] + '.' + parts[1]);
        if (!_digestEngine.verify(Poco::DigestEngine::Digest(signature.begin(), signature.end())))
        {
            LOG_INF("JWTAuth: verification failed; the signature does not match");
            return false;
        }

        std::string headerText;
        // The engine is fixed to RSA with SHA-256, so the header cannot select another algorithm;
        // it only has to name the one already used.
        if (!isString(decodeObject(parts[0], headerText), "alg", _alg))
        {
            LOG_INF("JWTAuth: verification failed; the algorithm is not " << _alg);
            return false;
        }

        std::string payloadText;
        const Poco::JSON::Object::Ptr payload = decodeObject(parts[1], payloadText);
        LOG_INF("JWTAuth:verify: decoded payload: " << payloadText);
        if (!isString(payload, "iss", _iss) || !isString(payload, "aud", _aud))
        {
            LOG_INF("JWTAuth: verification failed; the issuer or the audience differs");
            return false;
        }

        const std::int64_t exp = expiryOf(payload);
        // The second named by exp still counts: with exp 1000 a token passes at 1000 and fails at
        // 1001.
        if (exp < now)
        {
            LOG_INF("JWTAuth:verify: JWT expired; curtime:" << now << ", exp:" << exp);
            return false;
        }
    }
    catch (const Poco::Exception& ex)
    {
        LOG_WRN("JWTAuth:verify: Exception: " << ex.displayText());
        return false;
    }
    return true;
}

// Afterwards constructing a JWTAuth, or calling verifyAt with at least three parts, throws from
// processKey.
void JWTAuth::cleanup() { _key.reset(); }

void JWTAuth::useKeyForTesting(const Poco::Crypto::RSAKey& key)
{
    // Call this before building the instances that should use the key, because existing digest
    // engines are not rebuilt.
    _key = std::make_unique<Poco::Crypto::RSAKey>(key);
}

OAuth::OAuth(const std::string& clientId, const std::string& clientSecret,
             const std::string& tokenEndPoint, const std::string& authVerifyUrl,
             const std::string& authorizationCode)
    : _clientId(clientId)
    , _clientSecret(clientSecret)
    , _tokenEndPoint(tokenEndPoint)
    , _authVerifyUrl(authVerifyUrl)
    , _authorizationCode(authorizationCode)
{
}

std::string
OAuth::formBody(const std::initializer_list<std::pair<std::string, std::string>>& fields)
{
    // These characters are percent-encoded in names and values, so that data cannot be taken for
    // form syntax: the field "code" with value "a&b=c" becomes code=a%26b%3Dc. URI::encode appends
    // to body, so the pieces build up in order.
    static const std::string reserved = "!#$&'()*+,/:;=?@[]";
    std::string body;
    for (const auto& field : fields)
    {
        if (!body.empty())
            body += '&';
        Poco::URI::encode(field.first, reserved, body);
        body += '=';
        Poco::URI::encode(field.second, reserved, body);
    }
    return body;
}

bool OAuth::makeFormPost(const std::string& endPoint, const std::string& form,
                         Poco::Net::HTTPRequest& request)
{
    Poco::URI uri;
    try
    {
        uri = Poco::URI(endPoint);
    }
    catch (const Poco::SyntaxException&)
    {
        return false;
    }
    // The request is filled in only past this point, so a refused endpoint leaves it untouched.
    if (uri.getScheme() != "https" || uri.getHost().empty())
        return false;

    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    // Only path and query go into the request line; host and port travel in the Host header.
    request.setURI(uri.getPathEtc());
    request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost(), uri.getPort());
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(form.size()));
    return true;
}

// Returns the HTTP status, or 0 when the endpoint was refused or the request failed. No HTTP
// status is 0, so verify reads both cases as a rejected token.
int OAuth::post(const std::string& endPoint, const std::string& form)
{
    Poco::Net::HTTPRequest request;
    if (!makeFormPost(endPoint, form, request))
    {
        LOG_ERR("OAuth: refusing to send credentials to an endpoint that is not https.");
        return 0;
    }
    try
    {
        const Poco::URI uri(endPoint);
        // The last argument loads the default CA certificates. With VERIFY_STRICT, a server whose
        // certificate cannot be verified makes the request throw, which ends in the catch below
        // and a result of 0.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                   Poco::Net::Context::VERIFY_STRICT, 9, true);
        Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), context);
        // Must write the same string whose size makeFormPost put into Content-Length, or the
        // server would wait for more or cut the body short.
        session.sendRequest(request) << form;
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        LOG_INF("Status: " << static_cast<int>(response.getStatus()) << ' '
                           << response.getReason());
        // The answer may carry tokens: read, never logged.
        Poco::NullOutputStream discard;
        Poco::StreamCopier::copyStream(body, discard);
        return response.getStatus();
    }
    catch (const Poco::Exception& ex)
    {
        LOG_ERR("OAuth: request failed: " << ex.displayText());
    }
    return 0;
}

const std::string OAuth::getAccessToken()
{
    post(_tokenEndPoint, formBody({ { "client_id", _clientId },
                                    { "client_secret", _clientSecret },
                                    { "grant_type", "authorization_code" },
                                    { "code", _authorizationCode } }));
    return std::string();
}

bool OAuth::verify(const std::string& token)
{
    LOG_DBG("OAuth: verifying a token.");
    // Only status 200 means valid; another success code such as 204, or a redirect, gives false.
    return post(_authVerifyUrl, formBody({ { "token", token } })) ==
           Poco::Net::HTTPResponse::HTTP_OK;
}
