// The credentials a client session hands to its document's storage: an access token or a block
// of header lines, taken from the document URI and added to storage URLs and requests.
#pragma once

#include <string>

#include <Poco/URI.h>

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: any; a value, not changed after create.
class Authorization
{
public:
    enum class Type
    {
        NONE,
        TOKEN,
        HEADER
    };

    Authorization(Type type, const std::string& data)
        : _type(type)
        , _data(data)
    {
    }

    /// From the document URI's raw query, each value decoded once ('+' stays '+'). A credential
    /// with a malformed escape, or a token holding control characters, throws
    /// BadRequestException with a fixed text (URI::getQueryParameters would throw a syntax
    /// error that quotes the token).
    static Authorization create(const Poco::URI& uri);

    /// From query pairs that a reader has already decoded: they are not decoded again. The
    /// first "access_token" wins; "access_header" values are joined in order.
    static Authorization create(const Poco::URI::QueryParameters& queryParams);

    Type getType() const { return _type; }

    /// Sets (or adds) the URI's "access_token" parameter to the token; the rest of the query
    /// stays as it was, byte for byte. Only for TOKEN.
    void authorizeURI(Poco::URI& uri) const;

    /// Adds the credentials to the request's headers; throws BadRequestException for NONE.
    /// Header lines that would set framing, hop-by-hop or protocol headers, or that hold
    /// control characters, are skipped.
    void authorizeRequest(Poco::Net::HTTPRequest& request) const;

    /// True when an access_header line may set this header: a valid name that is not a framing,
    /// hop-by-hop, proxy, X-WOPI-* or X-ZORV-* header.
    static bool isAllowedHeaderName(const std::string& name);

private:
    Type _type;
    /// TOKEN: the access token; HEADER: the header lines; NONE: empty. A secret: never logged.
    std::string _data;
};
