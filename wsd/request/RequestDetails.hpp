// The parsed URL of one client request: flags, path segments, decoded query parameters and
// the named fields every route decision reads. Built once, never changed, freely copied.
#pragma once

#include <map>
#include <string>

#include "StringVector.hpp"

namespace Poco
{
namespace Net
{
class HTTPRequest;
}
} // namespace Poco

// Thread: any; a value.
class RequestDetails
{
public:
    enum class Field
    {
        Type,
        DocumentURI,
        LegacyDocumentURI,
        WOPISrc,
        Compat,
        SessionId,
        Command,
        Serial
    };

    /// Strips the service root from the request (its URI is rewritten to match) and parses
    /// what is left. Throws BadRequestException when the root does not prefix the URI, and
    /// the URI library's syntax error when the URI cannot be decoded.
    RequestDetails(Poco::Net::HTTPRequest& request, const std::string& serviceRoot);
    /// A bare URI with no request behind it: a GET, nothing stripped.
    explicit RequestDetails(const std::string& mobileURI);
    RequestDetails(const RequestDetails& other) = default;

    const std::string& getURI() const { return _uriString; }

    bool isGet() const { return _isGet; }
    bool isHead() const { return _isHead; }
    bool isProxy() const { return _isProxy; }
    bool isWebSocket() const { return _isWebSocket; }
    bool isMobile() const { return _isMobile; }

    const std::string& getProxyPrefix() const { return _proxyPrefix; }
    /// The Host header as sent; never verified.
    const std::string& getHostUntrusted() const { return _hostUntrusted; }

    const StringVector& getPathSegments() const { return _pathSegs; }

    /// The decoded query parameter, or empty.
    std::string getParam(const std::string& name) const;
    /// The named field, or empty when it was not found.
    std::string getField(Field field) const;
    /// An absent field equals only the null or empty text.
    bool equals(Field field, const char* text) const;

    /// The log form; credential values of the URI are masked.
    std::string toString() const;

private:
    void processURI();

    bool _isGet : 1;
    bool _isHead : 1;
    bool _isProxy : 1;
    bool _isWebSocket : 1;
    bool _isMobile : 1;
    std::string _uriString;
    std::string _proxyPrefix;
    std::string _hostUntrusted;
    StringVector _pathSegs;
    std::map<std::string, std::string> _params;
    std::map<Field, std::string> _fields;
};
