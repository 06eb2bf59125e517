#include "DocumentUri.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace
{
std::string toLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// host:port, with brackets around an IPv6 host; the port is the scheme's default when the
/// URI gives none, so "host" and "host:443" of https are one key.
std::string authorityOf(const Poco::URI& uri)
{
    std::string host = toLower(uri.getHost());
    if (host.empty())
        return std::string();
    if (host.find(':') != std::string::npos)
        host = '[' + host + ']';
    const unsigned short port = uri.getPort();
    return port ? host + ':' + std::to_string(port) : host;
}
} // namespace

namespace DocumentUri
{
Poco::URI sanitize(const std::string& uri)
{
    std::string decoded;
    Poco::URI::decode(uri, decoded);
    Poco::URI uriPublic(decoded);

    if (uriPublic.isRelative() || uriPublic.getScheme() == "file")
        uriPublic.normalize();

    if (uriPublic.getPath().empty())
        throw std::runtime_error("Invalid URI.");

    Poco::URI::QueryParameters params = uriPublic.getQueryParameters();
    for (auto& param : params)
    {
        if (param.first == "access_token")
        {
            std::string token;
            Poco::URI::decode(param.second, token);
            param.second = token;
        }
    }
    uriPublic.setQueryParameters(params);
    return uriPublic;
}

std::string docKey(const Poco::URI& uri)
{
    std::string path;
    Poco::URI::encode(uri.getPath(), "", path);
    return toLower(uri.getScheme()) + "://" + authorityOf(uri) + path;
}
} // namespace DocumentUri
