#include "PageSecurity.hpp"

#include <cctype>

#include "Log.hpp"

namespace
{
constexpr int DefaultMaxAge = 1000;

bool isHostNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool isIPv6Char(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

bool allOf(const std::string& text, bool (*accept)(char))
{
    for (char c : text)
        if (!accept(c))
            return false;
    return !text.empty();
}

/// A whole decimal int, blanks around it allowed.
bool parseInt(const std::string& text, int& value)
{
    try
    {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return text.find_first_not_of(" \t", used) == std::string::npos;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace

namespace PageSecurity
{
std::string sourceHost(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']'
        && allOf(host.substr(1, host.size() - 2), isIPv6Char))
        return host;
    if (host.find(':') != std::string::npos)
        return allOf(host, isIPv6Char) ? '[' + host + ']' : std::string();
    return allOf(host, isHostNameChar) ? host : std::string();
}

std::string frameAncestors(const std::string& configured, const std::string& serverHost,
                           const std::string& wopiHost,
                           const std::function<bool(const std::string&)>& allowedWopiHost)
{
    std::string list = configured;
    const std::string server = sourceHost(serverHost);
    if (!server.empty() && server != configured)
        list += ' ' + server + ":*";

    if (!wopiHost.empty() && wopiHost != serverHost && wopiHost != configured)
    {
        const std::string wopi = sourceHost(wopiHost);
        // Any query could name a WOPISrc: only a host we would talk to may frame the page.
        if (!wopi.empty() && allowedWopiHost && allowedWopiHost(wopiHost))
        {
            list += ' ' + wopi + ":*";
            LOG_TRC("Picking frame ancestor from WOPISrc: " << wopi);
        }
        else
            LOG_WRN("WOPISrc host is no allowed WOPI host; not a frame ancestor.");
    }

    if (list.empty())
        LOG_TRC("Denied all frame ancestors");
    else
        LOG_TRC("Allowed frame ancestors: " << list);
    return list;
}

std::string contentSecurityPolicy(const std::string& documentSigningUrl, const std::string& hostUrl,
                                  const std::string& frameAncestors)
{
    const std::string framePart =
        frameAncestors.empty()
            ? std::string("img-src 'self' data: none;")
            : "img-src 'self' data: " + frameAncestors + "; frame-ancestors " + frameAncestors;
    return "Content-Security-Policy: default-src 'none'; frame-src 'self' blob: "
           + documentSigningUrl + "; connect-src 'self' " + hostUrl
           + "; script-src 'unsafe-inline' 'self'; style-src 'self' 'unsafe-inline'; "
             "font-src 'self' data:; object-src 'self' blob:; "
           + framePart + "\r\n";
}

std::string publicKeyPins(bool tls, const PinSettings& settings)
{
    if (!tls || !settings.enabled)
        return std::string();

    std::string text;
    for (const std::string& pin : settings.pins)
        if (!pin.empty())
            text += "pin-sha256=\"" + pin + "\"; ";
    if (text.empty())
        return std::string();

    if (settings.maxAgeEnabled)
    {
        int maxAge = DefaultMaxAge;
        if (!settings.maxAge.empty() && !parseInt(settings.maxAge, maxAge))
        {
            LOG_WRN("Invalid value of HPKP's max-age directive found in config file. Defaulting to "
                    << DefaultMaxAge);
            maxAge = DefaultMaxAge;
        }
        text += "max-age=" + std::to_string(maxAge) + "; ";
    }
    if (settings.reportUriEnabled && !settings.reportUri.empty())
        text += "report-uri=" + settings.reportUri + "; ";

    return (settings.reportOnly ? "Public-Key-Pins-Report-Only: " : "Public-Key-Pins: ") + text
           + "\r\n";
}
} // namespace PageSecurity
