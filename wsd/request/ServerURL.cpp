/*
 * Works out the scheme, authority and path prefix for URLs that lead back to this server. init
 * first fills them from the configuration or from the host in the request, then lets a well-formed
 * proxy prefix replace them. isValidAuthority stands between the request's host and those fields,
 * leaning on the character and port checks above it.
 */
#include "ServerURL.hpp"

#include <cctype>

#include "Log.hpp"
#include "ZORVWSD.hpp"

namespace
{
bool isHostNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool isIPv6LiteralChar(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

bool isValidPort(const std::string& port)
{
    // Five digits at most keep std::stoi inside the range of int, so it cannot throw on overflow:
    // 99999 converts and is then refused by the comparison below.
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return std::stoi(port) <= 65535;
}
} // namespace

bool ServerURL::isValidAuthority(const std::string& authority)
{
    std::string host = authority;
    std::string port;
    bool hasPort = false;
    if (!host.empty() && host[0] == '[')
    {
        const std::size_t close = host.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        for (std::size_t i = 1; i < close; ++i)
            if (!isIPv6LiteralChar(host[i]))
                return false;
        if (close + 1 < host.size())
        {
            if (host[close + 1] != ':')
                return false;
            // Remembered apart from the text, so that a colon with nothing after it is refused
            // instead of passing as no port.
            hasPort = true;
            port = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
    }
    else
    {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos)
        {
            hasPort = true;
            port = host.substr(colon + 1);
            host.resize(colon);
        }
        if (host.empty())
            return false;
        for (char c : host)
            if (!isHostNameChar(c))
                return false;
    }
    return !hasPort || isValidPort(port);
}

void ServerURL::init(const std::string& host, const std::string& proxyPrefix)
{
    _pathPrefix = ZORVWSD::ServiceRoot;
    _ssl = ZORVWSD::SSLEnabled.get() || ZORVWSD::SSLTermination.get();
    _webSocketScheme = true;

    if (!ZORVWSD::ServerName.empty())
        _schemeAuthority = ZORVWSD::ServerName;
    else if (isValidAuthority(host))
        _schemeAuthority = host;
    else
    {
        // The request's Host is outside input: never let it shape URLs sent to browsers.
        _schemeAuthority = "localhost:" + std::to_string(ZORVWSD::getClientPortNumber());
        LOG_WRN("Invalid host [" << host << "] in request, using " << _schemeAuthority);
    }

    if (proxyPrefix.empty())
        return;

    // A prefix that fails either test below leaves the values chosen above in force.
    const std::size_t pos = proxyPrefix.find("://");
    if (pos == std::string::npos)
    {
        LOG_ERR("No http[s]:// in unusual proxy prefix '" << proxyPrefix << '\'');
        return;
    }

    // The slash after the host is required, since the path prefix starts there. With scheme https,
    // host h and path /x/y, pos is 5 and hostEnd is 9, which leaves one character of authority and
    // /x/y as the prefix.
    const std::size_t hostEnd = proxyPrefix.find('/', pos + 3);
    if (hostEnd == std::string::npos)
    {
        LOG_ERR("Unusual proxy prefix '" << proxyPrefix << '\'');
        return;
    }

    _webSocketScheme = false;
    _ssl = proxyPrefix.compare(0, pos + 3, "http://") != 0;
    _schemeAuthority = proxyPrefix.substr(pos + 3, hostEnd - pos - 3);
    _pathPrefix = proxyPrefix.substr(hostEnd);
}
