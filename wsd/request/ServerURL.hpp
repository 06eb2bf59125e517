// How the outside world reaches this server: scheme, authority and path prefix of the URLs
// sent to browsers, also behind a reverse proxy.
#pragma once

#include <string>

// Thread: any; a value.
class ServerURL
{
public:
    /// host: the host the request named; proxyPrefix: its "ProxyPrefix", empty when none.
    explicit ServerURL(const std::string& host = std::string(),
                       const std::string& proxyPrefix = std::string())
    {
        init(host, proxyPrefix);
    }

    void init(const std::string& host, const std::string& proxyPrefix);

    std::string pathPrefix() const { return _pathPrefix; }

    std::string webSocketUrl() const
    {
        return std::string(_webSocketScheme ? "ws" : "http") + (_ssl ? "s" : "") + "://"
               + _schemeAuthority;
    }

    /// path begins with "/".
    std::string endpointUrl(const std::string& path) const
    {
        return std::string("http") + (_ssl ? "s" : "") + "://" + _schemeAuthority + _pathPrefix
               + path;
    }

    /// host[:port]: a name or address, no blanks, control characters, user part or path.
    static bool isValidAuthority(const std::string& authority);

private:
    bool _ssl = false;
    bool _webSocketScheme = true;
    std::string _schemeAuthority;
    std::string _pathPrefix;
};
