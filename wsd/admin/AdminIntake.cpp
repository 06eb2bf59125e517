#include "AdminIntake.hpp"

#include <algorithm>
#include <array>

namespace
{
/// Commands whose arguments are secrets: a password, a token, or configuration values (which
/// hold passwords of their own).
constexpr std::array<const char*, 6> SecretCommands{ "auth",
                                                     "isConfigAuthOk",
                                                     "setAdminPassword",
                                                     "ensureSSLPasswordConfirm",
                                                     "setSSLSecurePassword",
                                                     "setConfig" };

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string firstWord(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = text.find_first_of(" \n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
} // namespace

namespace AdminIntake
{
std::string commandLine(const std::vector<char>& payload)
{
    return std::string(payload.begin(), std::find(payload.begin(), payload.end(), '\n'));
}

StringVector tokens(const std::string& line) { return Util::tokenize(line, ' '); }

std::string loggable(const std::string& text)
{
    static const std::string KeyPassword = "PrivateKeyPassword:";
    if (startsWith(text, KeyPassword))
        return KeyPassword;

    const std::string word = firstWord(text);
    // A configuration answer is "settings" and a JSON object of configuration values.
    if (word == "settings" && text.find('{') != std::string::npos)
        return word;
    for (const char* secret : SecretCommands)
        if (word == secret)
            return word;
    return text;
}
} // namespace AdminIntake
