// The admin login's checks: Basic credentials against the configured password, its PBKDF2
// record or PAM, and the "jwt" cookie that spares later requests the credentials.
#pragma once

#include <string>

struct pam_message;
struct pam_response;

namespace Poco
{
namespace Util
{
class AbstractConfiguration;
} // namespace Util
} // namespace Poco

// Thread: any; stateless, every call reads the configuration afresh.
namespace AdminLoginCheck
{
enum class RecordMatch
{
    Match,
    NoMatch,
    BadFormat
};

/// Iteration counts a record may ask for; beyond them a login would burn the CPU.
constexpr int MinIterations = 1;
constexpr int MaxIterations = 10000000;

/// Checks a password against "pbkdf2.sha512.<iterations>.<salt hex>.<key lower-case hex>".
RecordMatch matchPbkdf2Record(const std::string& record, const std::string& password);

/// Equal bytes, in time that depends on neither text's content or length.
bool constantTimeEquals(const std::string& a, const std::string& b);

/// The configured user name and password (or its record) against the given ones.
bool isConfigAuthOk(const Poco::Util::AbstractConfiguration& config, const std::string& user,
                    const std::string& password);

/// What the PAM conversation answers with.
struct PamCredentials
{
    const std::string* user;
    const std::string* password;
};

/// The PAM conversation: a password prompt gets the password, a visible prompt the user name,
/// messages nothing; any other style, or a failed allocation, is PAM_CONV_ERR.
int pamConversation(int count, const pam_message** messages, pam_response** answer,
                    void* credentials);

/// The PAM service "sorvane": authentication, then the account's state.
bool isPamAuthOk(const std::string& user, const std::string& password);

/// The Set-Cookie value carrying the admin token.
std::string jwtCookie(const std::string& token, const std::string& serviceRoot, bool secure);

/// A warning for the start-up log when the configuration holds only a plain-text password;
/// empty otherwise.
std::string plainPasswordWarning(const Poco::Util::AbstractConfiguration& config);
} // namespace AdminLoginCheck
