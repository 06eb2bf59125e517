#include "DocumentUri.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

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

/// A query piece as the URI library reads it: '+' is a blank, then percent-decoded.
std::string decodedQueryPiece(std::string raw)
{
    std::replace(raw.begin(), raw.end(), '+', ' ');
    std::string decoded;
    Poco::URI::decode(raw, decoded);
    return decoded;
}

/// The access token decoded twice with its '+' kept: a Base64 token holds '+', never a blank.
std::string decodedToken(const std::string& raw)
{
    std::string once;
    Poco::URI::decode(raw, once);
    std::string twice;
    Poco::URI::decode(once, twice);
    return twice;
}

/// The query's pairs as the URI library reads them, but for the access token's.
Poco::URI::QueryParameters queryParameters(const std::string& rawQuery)
{
    Poco::URI::QueryParameters params;
    std::size_t begin = 0;
    while (begin < rawQuery.size())
    {
        std::size_t end = rawQuery.find('&', begin);
        if (end == std::string::npos)
            end = rawQuery.size();
        const std::size_t equals = std::min(rawQuery.find('=', begin), end);
        std::string name = decodedQueryPiece(rawQuery.substr(begin, equals - begin));
        const std::string raw
            = equals < end ? rawQuery.substr(equals + 1, end - equals - 1) : std::string();
        std::string value = name == "access_token" ? decodedToken(raw) : decodedQueryPiece(raw);
        params.emplace_back(std::move(name), std::move(value));
        begin = end + 1;
    }
    return params;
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

    uriPublic.setQueryParameters(queryParameters(uriPublic.getRawQuery()));
    return uriPublic;
}

std::string docKey(const Poco::URI& uri)
{
    std::string path;
    Poco::URI::encode(uri.getPath(), "", path);
    return toLower(uri.getScheme()) + "://" + authorityOf(uri) + path;
}
} // namespace DocumentUri
