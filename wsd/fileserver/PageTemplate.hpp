// The values the web-client page's placeholders get for one request, the filling itself and
// the page's header text. Pure but for the presets' memos and log lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PageTemplate
{
// Thread: any; a value.
struct Inputs
{
    // From the request.
    bool proxied = false;
    std::string accessToken;
    std::string accessTokenTtl;
    std::string accessHeader;
    std::string uiDefaults;
    std::string cssVariables;
    std::string postMessageOrigin;
    std::string theme;
    std::string lang;
    std::vector<std::pair<std::string, std::string>> cookies;
    /// ws[s]:// or http[s]:// and the public authority.
    std::string hostUrl;
    std::string serviceRoot;
    // From the configuration and the build.
    std::string versionHash;
    bool protocolDebug = false;
    bool hexifyUrls = false;
    std::string documentSigningUrl;
    std::string vistrelLogging = "false";
    std::string groupDownloadAs = "false";
    std::string outOfFocusTimeoutSecs = "120";
    std::string idleTimeoutSecs = "900";
    bool welcomeEnabled = false;
    bool welcomeButton = false;
    std::string configuredUiMode = "compact";
    bool useIntegrationTheme = false;
    /// The frame-ancestor list (PageSecurity::frameAncestors).
    std::string frameAncestors;
};

using Placeholders = std::vector<std::pair<std::string, std::string>>;

/// Each placeholder and its value, in the order they are replaced. A placeholder that keeps
/// its place in the page (an empty frame-ancestor list) is left out.
Placeholders placeholders(const Inputs& inputs);

/// Replaces every occurrence of each placeholder, in order.
std::string fill(std::string page, const Placeholders& placeholders);

/// Milliseconds since 1970 when the token expires; 0 for text that is no number.
std::uint64_t tokenLifetime(const std::string& text);

/// The configured mode unless it is none of the known words; then the host's, else notebookbar.
std::string userInterfaceMode(const std::string& configured, const std::string& requested);

bool isRightToLeft(const std::string& lang);

/// name=value of each cookie joined by ':'; the admin login ("jwt") is never handed on.
std::string reuseCookies(const std::vector<std::pair<std::string, std::string>>& cookies);

/// Percent-encoding with the apostrophe reserved too, for tokens and origins.
std::string encodeValue(const std::string& value);

/// For a single- or double-quoted script string inside the page: quotes, backslashes, markup
/// characters, control characters and line separators as \xHH or \uHHHH.
std::string escapeScript(const std::string& value);

/// For an attribute value or element text: & < > " ' as character references.
std::string escapeHtml(const std::string& value);

/// The header text up to (not including) the blank line: the fixed fields, then the policy
/// and pinning lines as given (each with its CRLF).
std::string headerText(const std::string& date, const std::string& versionHash,
                       std::size_t contentLength, const std::string& policyLine,
                       const std::string& pinsLine);
} // namespace PageTemplate
