#include "PageTemplate.hpp"

#include <cstdio>

#include <Poco/URI.h>

#include "FileServer.hpp"
#include "Log.hpp"

namespace
{
const char* word(bool value)
{
    return value ? "true" : "false";
}

std::string unicodeEscape(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "\\u%04x", value & 0xffff);
    return text;
}

std::string brandingPath(const PageTemplate::Inputs& inputs)
{
    const std::string themeDir =
        inputs.theme == "nextcloud" && inputs.useIntegrationTheme ? "nextcloud/" : "";
    return PageTemplate::escapeHtml(inputs.serviceRoot) + "/vistrel/" + inputs.versionHash + '/'
           + themeDir;
}
} // namespace

namespace PageTemplate
{
Placeholders placeholders(const Inputs& inputs)
{
    std::string requestedMode;
    const std::string uiDefaults =
        FileServerRequestHandler::uiDefaultsToJSON(inputs.uiDefaults, requestedMode);
    const std::string branding = brandingPath(inputs);

    // Tokens and the origin are percent-encoded, which leaves nothing a script string or an
    // attribute could end at; other outside or configured texts are escaped for a script string.
    Placeholders values = {
        { "%SOCKET_PROXY%", word(inputs.proxied) },
        { "%ACCESS_TOKEN%", encodeValue(inputs.accessToken) },
        { "%ACCESS_TOKEN_TTL%",
          std::to_string(inputs.accessToken.empty() ? 0 : tokenLifetime(inputs.accessTokenTtl)) },
        { "%ACCESS_HEADER%", encodeValue(inputs.accessHeader) },
        { "%HOST%", escapeScript(inputs.hostUrl) },
        { "%VERSION%", inputs.versionHash },
        { "%ZORVWSD_VERSION%", "3.1.0" },
        { "%SERVICE_ROOT%", escapeScript(inputs.serviceRoot) },
        { "%UI_DEFAULTS%", uiDefaults },
        { "%POSTMESSAGE_ORIGIN%", encodeValue(inputs.postMessageOrigin) },
        { "%PROTOCOL_DEBUG%", word(inputs.protocolDebug) },
        { "%HEXIFY_URL%", word(inputs.hexifyUrls) },
        { "<!--%BRANDING_CSS%-->",
          "<link rel=\"stylesheet\" href=\"" + branding + "branding.css\">" },
        { "<!--%BRANDING_JS%-->", "<script src=\"" + branding + "branding.js\"></script>" },
        { "<!--%CSS_VARIABLES%-->", FileServerRequestHandler::cssVarsToStyle(inputs.cssVariables) },
        { "<!--%DOCUMENT_SIGNING_DIV%-->",
          inputs.documentSigningUrl.empty() ? "" : "<div id=\"document-signing-bar\"></div>" },
        { "%DOCUMENT_SIGNING_URL%", escapeScript(inputs.documentSigningUrl) },
        { "%QVISTREL_LOGGING%", escapeScript(inputs.vistrelLogging) },
        { "%GROUP_DOWNLOAD_AS%", escapeScript(inputs.groupDownloadAs) },
        { "%OUT_OF_FOCUS_TIMEOUT_SECS%", escapeScript(inputs.outOfFocusTimeoutSecs) },
        { "%IDLE_TIMEOUT_SECS%", escapeScript(inputs.idleTimeoutSecs) },
        { "%ENABLE_WELCOME_MSG%", word(inputs.welcomeEnabled) },
        { "%ENABLE_WELCOME_MSG_BTN%", word(inputs.welcomeButton) },
        { "%USER_INTERFACE_MODE%", userInterfaceMode(inputs.configuredUiMode, requestedMode) },
        { "%UI_RTL_SETTINGS%", isRightToLeft(inputs.lang) ? " dir=\"rtl\" " : "" },
        { "%USE_INTEGRATION_THEME%", word(inputs.useIntegrationTheme) },
        { "%REUSE_COOKIES%", escapeScript(reuseCookies(inputs.cookies)) },
    };
    if (!inputs.frameAncestors.empty())
        values.emplace_back("%FRAME_ANCESTORS%", escapeScript(inputs.frameAncestors));
    return values;
}

std::string fill(std::string page, const Placeholders& placeholders)
{
    for (const auto& [placeholder, value] : placeholders)
    {
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = page.find(placeholder); at != std::string::npos;
             at = page.find(placeholder, from))
        {
            out.append(page, from, at - from).append(value);
            from = at + placeholder.size();
        }
        if (from == 0)
            continue;
        out.append(page, from, std::string::npos);
        page.swap(out);
    }
    return page;
}

std::uint64_t tokenLifetime(const std::string& text)
{
    if (text.empty())
    {
        LOG_INF("WOPI host did not pass optional access_token_ttl");
        return 0;
    }
    try
    {
        return std::stoull(text);
    }
    catch (const std::exception&)
    {
        LOG_ERR("access_token_ttl must be represented as the number of milliseconds since "
                "January 1, 1970 UTC, when the token will expire");
        return 0;
    }
}

std::string userInterfaceMode(const std::string& configured, const std::string& requested)
{
    std::string mode = configured;
    if (mode == "compact")
        mode = "classic";
    else if (mode == "tabbed")
        mode = "notebookbar";
    if (mode != "classic" && mode != "notebookbar" && !requested.empty())
        mode = requested;
    return mode == "classic" ? mode : "notebookbar";
}

bool isRightToLeft(const std::string& lang)
{
    static const char* const prefixes[] = { "ar",  "arc", "dv", "fa", "ha", "he",
                                            "khw", "ks",  "ku", "ps", "ur", "yi" };
    for (const char* prefix : prefixes)
        if (lang.compare(0, std::char_traits<char>::length(prefix), prefix) == 0)
            return true;
    return false;
}

std::string reuseCookies(const std::vector<std::pair<std::string, std::string>>& cookies)
{
    std::string joined;
    std::string names;
    for (const auto& [name, value] : cookies)
    {
        // The admin login is this server's own; the page's script never needs it.
        if (name == "jwt")
            continue;
        if (!joined.empty())
            joined += ':';
        joined += name + '=' + value;
        names += (names.empty() ? "" : " ") + name;
    }
    if (!joined.empty())
        LOG_DBG("Captured cookies: " << names);
    return joined;
}

std::string encodeValue(const std::string& value)
{
    std::string encoded;
    Poco::URI::encode(value, "'", encoded);
    return encoded;
}

std::string escapeScript(const std::string& value)
{
    static const std::string special = "\\'\"<>&`";
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(value[i]);
        // U+2028 and U+2029 end a line inside a script string.
        if (byte == 0xe2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80
            && (static_cast<unsigned char>(value[i + 2]) & 0xfe) == 0xa8)
        {
            out += unicodeEscape(0x2028 + (static_cast<unsigned char>(value[i + 2]) - 0xa8));
            i += 2;
        }
        else if (byte < 0x20 || byte == 0x7f || special.find(value[i]) != std::string::npos)
            out += unicodeEscape(byte);
        else
            out += value[i];
    }
    return out;
}

std::string escapeHtml(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value)
    {
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string headerText(const std::string& date, const std::string& versionHash,
                       std::size_t contentLength, const std::string& policyLine,
                       const std::string& pinsLine)
{
    return "HTTP/1.1 200 OK\r\nDate: " + date + "\r\nLast-Modified: " + date
           + "\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nCache-Control:max-age=11059200\r\nETag: "
             "\""
           + versionHash + "\"\r\nContent-Length: " + std::to_string(contentLength)
           + "\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
             "X-XSS-Protection: 1; mode=block\r\nReferrer-Policy: no-referrer\r\n"
           + policyLine + pinsLine;
}
} // namespace PageTemplate
