// The admin login: the "jwt" cookie first, then Basic credentials checked by PAM or against
// the configuration. Nothing secret (password, record, token) is ever logged.
#include "AdminLoginCheck.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <security/pam_appl.h>

#include <Poco/Net/HTTPAuthenticationParams.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/Util/AbstractConfiguration.h>

#include "Auth.hpp"
#include "FileServer.hpp"
#include "HexUtil.hpp"
#include "Log.hpp"
#include "LoginBackoff.hpp"
#include "StringVector.hpp"
#include "ZORVWSD.hpp"

namespace
{
// It starts with a space because it is appended straight after a finished sentence in the log
// messages.
const char* const UseConfigTool = " Use sorvaneconfig to configure the admin password.";

/// Digits only, within the bounds: a count the admin console writes, nothing else.
bool parseIterations(const std::string& text, int& iterations)
{
    // Nine digits stay at or below 999999999, which fits even a 32-bit long, so the loop cannot
    // overflow. Longer text is refused even when leading zeros make its value small.
    if (text.empty() || text.size() > 9)
        return false;
    long value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // Both bounds are inclusive: 10000000 passes, while 0 and 10000001 do not. The output
    // parameter is written only on success.
    if (value < AdminLoginCheck::MinIterations || value > AdminLoginCheck::MaxIterations)
        return false;
    iterations = static_cast<int>(value);
    return true;
}

// The high half of each byte comes first, so 0x0f becomes "0f". matchPbkdf2Record compares this
// text with the key in the record, so the digits must stay lower-case.
std::string lowerHex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 0xf];
    }
    return text;
}

void freeResponses(pam_response* responses, int count)
{
    // Entries that were never answered hold a null resp from calloc, and free ignores null, so a
    // half-filled array can be released too.
    for (int i = 0; i < count; ++i)
        std::free(responses[i].resp);
    std::free(responses);
}

// Checking a cookie and issuing a new token both go through here, so the two use the same
// arguments. Change them in one place only, or issued tokens may stop verifying.
JWTAuth adminAuth() { return JWTAuth("admin", "admin", "admin"); }

bool hasValidCookie(const Poco::Net::HTTPRequest& request)
{
    try
    {
        Poco::Net::NameValueCollection cookies;
        request.getCookies(cookies);
        // get throws when there is no such cookie. The handler below turns that into false, and
        // the caller goes on to the Basic credentials.
        const std::string token = cookies.get("jwt");
        if (adminAuth().verify(token))
        {
            LOG_TRC("JWT token is valid");
            return true;
        }
        LOG_INF("Invalid JWT token, let the administrator re-login");
    }
    catch (const Poco::Exception&)
    {
        LOG_INF("No existing JWT cookie found");
    }
    return false;
}
} // namespace

namespace AdminLoginCheck
{
int pamConversation(int count, const pam_message** messages, pam_response** answer,
                    void* appData)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !answer || !appData)
        return PAM_CONV_ERR;
    // This points at the structure on the stack of isPamAuthOk, which stays alive until pam_end
    // has returned.
    const auto* credentials = static_cast<const PamCredentials*>(appData);
    // PAM takes over the array and releases it with free, so it must come from the C allocator and
    // not from new. The zeroed memory also lets freeResponses run after any number of answers.
    auto* responses = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!responses)
        return PAM_CONV_ERR;
    for (int i = 0; i < count; ++i)
    {
        const std::string* text = nullptr;
        switch (messages[i]->msg_style)
        {
            case PAM_PROMPT_ECHO_OFF:
                text = credentials->password;
                break;
            case PAM_PROMPT_ECHO_ON:
                text = credentials->user;
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                // Goes on to the next message, past the strdup below, where text would still be
                // null. The response keeps its null resp.
                continue;
            default:
                // The array reaches PAM only through the assignment at the end, so on failure
                // everything filled so far has to be released here.
                freeResponses(responses, count);
                return PAM_CONV_ERR;
        }
        // Each answer is a separate copy, as PAM frees it. The copy ends at the first zero byte of
        // the text.
        responses[i].resp = strdup(text->c_str());
        if (!responses[i].resp)
        {
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        }
    }
    *answer = responses;
    return PAM_SUCCESS;
}

bool constantTimeEquals(const std::string& a, const std::string& b)
{
    // Digests of equal length, so neither length nor content shows in the time taken.
    unsigned char da[SHA512_DIGEST_LENGTH];
    unsigned char db[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA512(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    // The sizes are compared only once the digests agree, so a length mismatch takes no shorter
    // path.
    return CRYPTO_memcmp(da, db, sizeof(da)) == 0 && a.size() == b.size();
}

RecordMatch matchPbkdf2Record(const std::string& record, const std::string& password)
{
    const StringVector parts = Util::tokenize(record, '.');
    std::vector<unsigned char> salt;
    int iterations = 0;
    // A record needs exactly five parts, a salt that decodes and a count within the limits.
    // BadFormat is kept apart from NoMatch so that isConfigAuthOk can report a mistake in the
    // configuration rather than a wrong password.
    if (parts.size() != 5 || parts[0] != "pbkdf2" || parts[1] != "sha512"
        || !Util::dataFromHexString(parts[3], salt) || !parseIterations(parts[2], iterations))
        return RecordMatch::BadFormat;

    const std::string expected = parts[4];
    // The key in the record decides how many bytes are derived: 128 hex digits ask for 64 bytes.
    // An odd length cannot match, since 5 digits give 2 bytes and these print as 4 digits.
    std::vector<unsigned char> derived(expected.size() / 2);
    // The password's bytes up to its first zero byte, as a C string would end it.
    const std::size_t length = std::strlen(password.c_str());
    // A key too short for one byte is refused before any derivation. Without this check an empty
    // key would equal the empty text of an empty derivation, and any password would match.
    if (derived.empty()
        || PKCS5_PBKDF2_HMAC(password.c_str(), static_cast<int>(length), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha512(),
                             static_cast<int>(derived.size()), derived.data())
               != 1)
        return RecordMatch::NoMatch;
    // The comparison is between texts, so a key written in upper-case digits does not match.
    return constantTimeEquals(lowerHex(derived), expected) ? RecordMatch::Match
                                                           : RecordMatch::NoMatch;
}

bool isConfigAuthOk(const Poco::Util::AbstractConfiguration& config, const std::string& user,
                    const std::string& password)
{
    const std::string configUser = config.getString("admin_console.username", "");
    // An empty configured name refuses everyone, whatever name and password were sent.
    if (configUser.empty())
    {
        LOG_ERR("Admin Console username missing, admin console disabled.");
        return false;
    }
    if (!constantTimeEquals(user, configUser))
    {
        LOG_ERR("Admin Console wrong username.");
        return false;
    }

    // The presence of the setting decides, not its content. Once it exists, an empty or malformed
    // record denies access and never falls back to the plain password below.
    if (config.has("admin_console.secure_password"))
    {
        const std::string record = config.getString("admin_console.secure_password", "");
        if (record.empty())
        {
            LOG_ERR("Admin Console secure password is empty, denying access." << UseConfigTool);
            return false;
        }
        const RecordMatch match = matchPbkdf2Record(record, password);
        if (match == RecordMatch::BadFormat)
        {
            LOG_ERR("Incorrect format detected for secure_password in config file."
                    << UseConfigTool);
            return false;
        }
        return match == RecordMatch::Match;
    }

    const std::string configPassword = config.getString("admin_console.password", "");
    // An empty configured password would otherwise equal an empty given one. isAdminLoggedIn
    // refuses empty passwords itself, but this function can also be called without it.
    if (configPassword.empty())
    {
        LOG_ERR("Admin Console password is empty, denying access." << UseConfigTool);
        return false;
    }
    return constantTimeEquals(password, configPassword);
}

bool isPamAuthOk(const std::string& user, const std::string& password)
{
    // Only pointers to the arguments are stored, so both strings must outlive the PAM session.
    // They do, because the session begins and ends inside this call.
    PamCredentials credentials { &user, &password };
    const pam_conv conversation { &pamConversation, &credentials };
    pam_handle_t* handle = nullptr;
    int status = pam_start("sorvane", user.c_str(), &conversation, &handle);
    if (status != PAM_SUCCESS)
    {
        // A failed pam_start leaves no usable handle, so pam_end is not called on this path.
        LOG_ERR("pam_start returned " << status);
        return false;
    }

    bool ok = false;
    status = pam_authenticate(handle, 0);
    if (status == PAM_SUCCESS)
    {
        // An expired or locked account proves its password but may not log in.
        status = pam_acct_mgmt(handle, 0);
        if (status == PAM_SUCCESS)
        {
            LOG_INF("PAM authentication success for user \"" << user << "\".");
            ok = true;
        }
        else
            LOG_ERR("pam_acct_mgmt returned " << status << " for user \"" << user << "\".");
    }
    else if (status == PAM_AUTH_ERR)
        LOG_ERR("PAM authentication failure for user \"" << user << "\".");
    else
        LOG_ERR("pam_authenticate returned " << status);

    // status holds the result of the last PAM call, which pam_end passes on to the modules'
    // cleanup. The login is already decided in ok, so a failure here only gives a warning.
    const int endStatus = pam_end(handle, status);
    if (endStatus != PAM_SUCCESS)
        LOG_WRN("pam_end returned " << endStatus);
    return ok;
}

std::string jwtCookie(const std::string& token, const std::string& serviceRoot, bool secure)
{
    Poco::Net::HTTPCookie cookie("jwt", token);
    // The browser returns the cookie only for addresses below this path: a service root of
    // "/office" gives "/office/vistrel/dist/". No lifetime is set, so the cookie ends with the
    // browser session.
    cookie.setPath(serviceRoot + "/vistrel/dist/");
    cookie.setSecure(secure);
    // Not HttpOnly: the console's script reads the token to authenticate its WebSocket.
    cookie.setSameSite(Poco::Net::HTTPCookie::SAME_SITE_STRICT);
    return cookie.toString();
}

std::string plainPasswordWarning(const Poco::Util::AbstractConfiguration& config)
{
    // A secure_password that is present but empty also silences the warning, because
    // isConfigAuthOk then ignores the plain password altogether.
    if (config.has("admin_console.secure_password")
        || config.getString("admin_console.password", "").empty())
        return std::string();
    return "The admin console password is stored in plain text; set "
           "admin_console.secure_password with sorvaneconfig instead.";
}
} // namespace AdminLoginCheck

bool FileServerRequestHandler::isAdminLoggedIn(const Poco::Net::HTTPRequest& request,
                                               Poco::Net::HTTPResponse& response)
{
    // The empty address turns the back-off off in the overload below.
    return isAdminLoggedIn(request, response, std::string());
}

bool FileServerRequestHandler::isAdminLoggedIn(const Poco::Net::HTTPRequest& request,
                                               Poco::Net::HTTPResponse& response,
                                               const std::string& clientAddress)
{
    // A valid cookie ends the check at once: no credentials are read, the back-off is not
    // consulted and no new cookie is issued, so the token is not renewed by use.
    if (hasValidCookie(request))
        return true;

    // No Authorization header, or another scheme, raises NotAuthenticatedException.
    const Poco::Net::HTTPBasicCredentials credentials(request);
    const std::string& user = credentials.getUsername();
    const std::string& password = credentials.getPassword();
    // This returns before the back-off is touched, so an incomplete attempt does not count as a
    // failure.
    if (user.empty() || password.empty())
    {
        LOG_WRN("An attempt to log into Admin Console without username or password.");
        return false;
    }

    // Callers that do not know the peer share no back-off; the file server always knows it.
    LoginBackoff& backoff = LoginBackoff::instance();
    const bool throttled = !clientAddress.empty();
    if (throttled)
    {
        // The wait is checked before the password, so an address held back causes no PAM call or
        // key derivation. Even correct credentials are refused until the wait is over, and the
        // refused attempt is not recorded as another failure.
        const auto wait = backoff.waitFor(clientAddress, LoginBackoff::Clock::now());
        if (wait.count() > 0)
        {
            LOG_WRN("Admin Console login refused: too many failures from this address, "
                    "next try in "
                    << wait.count() << " ms.");
            return false;
        }
    }

    // PAM is used unless the configuration turns it off.
    const bool ok = ZORVWSD::getConfigValue<bool>("admin_console.enable_pam", true)
                        ? AdminLoginCheck::isPamAuthOk(user, password)
                        : isConfigAuthMatch(user, password);
    // Every checked attempt must be reported, or the back-off would neither grow nor reset. The
    // clock is read again for a failure because the check itself may have taken a while.
    if (throttled)
    {
        if (ok)
            backoff.succeeded(clientAddress);
        else
            backoff.failed(clientAddress, LoginBackoff::Clock::now());
    }
    if (!ok)
        return false;

    // A token is issued only after credentials were checked. The cookie is marked Secure when TLS
    // is used here or ends in front of the server, since in both cases the browser speaks HTTPS.
    const std::string token = adminAuth().getAccessToken();
    response.add("Set-Cookie", AdminLoginCheck::jwtCookie(
                                   token, ZORVWSD::ServiceRoot,
                                   ZORVWSD::SSLEnabled.get() || ZORVWSD::SSLTermination.get()));
    return true;
}

bool FileServerRequestHandler::isConfigAuthMatch(const std::string& user,
                                                 const std::string& password)
{
    return AdminLoginCheck::isConfigAuthOk(Poco::Util::Application::instance().config(), user,
                                           password);
}
