/*
 * Breaks a request URI into the parts that routing needs. Both constructors set the flags and the
 * URI, then call processURI, which decodes the query, splits the path and derives the named fields
 * in that order, since the later steps read the earlier results. For paths under "zorv" the
 * document URI is decoded and the "/ws" tail supplies session, command and serial; other paths
 * keep the raw URI as their document. A decoding error leaves the constructor as an exception, so
 * no half-parsed object exists.
 */
#include "RequestDetails.hpp"

#include <sstream>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "Exceptions.hpp"
#include "Log.hpp"
#include "QuerySecrets.hpp"

namespace
{
bool isSecretParam(const std::string& name)
{
    return Util::isSecretQueryName(name);
}

std::string decoded(const std::string& text)
{
    std::string result;
    // The false keeps '+' as a plus sign. A '%' not followed by two hex digits makes the library
    // throw.
    Poco::URI::decode(text, result, false);
    return result;
}

/// The query of uri, decoded once by the URI library and once more here; the first
/// occurrence of a name wins.
std::map<std::string, std::string> getParams(const std::string& uri)
{
    std::map<std::string, std::string> result;
    for (const auto& param : Poco::URI(uri).getQueryParameters())
    {
        // Because of the second decoding, a literal percent sign must arrive encoded twice:
        // "%2525" becomes "%25" in the library and "%" here.
        const std::string name = decoded(param.first);
        const std::string value = decoded(param.second);
        // Both forms of the name are tested, so a secret name that was itself encoded twice does
        // not get its value logged.
        if (isSecretParam(param.first) || isSecretParam(name))
            LOG_TRC("Decoding param [" << param.first << "] -> [" << name << "].");
        else
            // A value may hold a URL with its own token (a WOPISrc's query).
            LOG_TRC("Decoding param [" << param.first << "] = ["
                                       << Util::hideSecretQueryValues(param.second) << "] -> ["
                                       << name << "] = [" << Util::hideSecretQueryValues(value)
                                       << "].");
        // emplace leaves an existing entry alone, which is what makes the first occurrence win.
        result.emplace(name, value);
    }
    return result;
}

/// Cut at every '/' and '?', empty pieces skipped; the tokens point into uri.
StringVector splitPath(const std::string& uri)
{
    std::vector<StringToken> tokens;
    std::size_t start = 0;
    while (start < uri.size())
    {
        std::size_t end = uri.find_first_of("/?", start);
        if (end == std::string::npos)
            end = uri.size();
        // Offsets and lengths are stored, not text: "/zorv/ws?x=1" gives (1,4), (6,2) and (9,3),
        // that is "zorv", "ws" and "x=1".
        if (end > start)
            tokens.emplace_back(start, end - start);
        start = end + 1;
    }
    return StringVector(uri, std::move(tokens));
}

/// Where the older form of a document URI ends in the text after the type.
std::size_t legacyDocumentEnd(const std::string& rest, std::size_t lastWs)
{
    // The last "/ws?" belongs to the document here, along with its query up to the next '/' or
    // '?'. In "doc/ws?WOPISrc=x&compat=/ws" it is found at 3, the search resumes at 7 and stops at
    // 24, which keeps "doc/ws?WOPISrc=x&compat=".
    const std::size_t wsQuery = rest.rfind("/ws?");
    if (wsQuery != std::string::npos)
    {
        const std::size_t end = rest.find_first_of("/?", wsQuery + 4);
        return end == std::string::npos ? rest.size() : end;
    }
    if (lastWs != std::string::npos)
        return lastWs;
    // A slash anywhere is preferred to a question mark: "doc?a=b/c" ends at 7, not at 3.
    std::size_t end = rest.find('/');
    if (end == std::string::npos)
        end = rest.find('?');
    return end == std::string::npos ? rest.size() : end;
}
} // namespace

RequestDetails::RequestDetails(Poco::Net::HTTPRequest& request, const std::string& serviceRoot)
    : _isGet(false)
    , _isHead(false)
    , _isProxy(false)
    , _isWebSocket(false)
    , _isMobile(false)
{
    // This refers to the request's own string, which setURI below replaces, so the stripped copy
    // must be taken first. With the root "/office", "/office/zorv/x" becomes "/zorv/x" in both
    // places.
    const std::string& uri = request.getURI();
    if (uri.size() < serviceRoot.size() || uri.compare(0, serviceRoot.size(), serviceRoot) != 0)
        throw BadRequestException("The request does not start with prefix: " + serviceRoot);

    _uriString = uri.substr(serviceRoot.size());
    request.setURI(_uriString);

    _isGet = request.getMethod() == "GET";
    _isHead = request.getMethod() == "HEAD";

    const auto proxy = request.find("ProxyPrefix");
    // The header's presence alone marks a proxied request, even if its value is empty.
    _isProxy = proxy != request.end();
    if (_isProxy)
        _proxyPrefix = proxy->second;

    // The comparison ignores case but covers the whole value; a missing header counts as empty and
    // does not match.
    _isWebSocket = Poco::icompare(request.get("Upgrade", ""), "websocket") == 0;
    _hostUntrusted = request.get("Host", "");

    processURI();
}

RequestDetails::RequestDetails(const std::string& mobileURI)
    : _isGet(true)
    , _isHead(false)
    , _isProxy(false)
    , _isWebSocket(false)
    , _isMobile(true)
    , _uriString(mobileURI)
{
    processURI();
}

void RequestDetails::processURI()
{
    _params = getParams(_uriString);

    // An empty URI leaves no segments and so takes the branch for paths outside "zorv" below.
    if (!_uriString.empty())
        _pathSegs = splitPath(_uriString);

    // The type is the text before the first slash after an optional leading one: "/zorv/doc/ws"
    // gives "zorv". Without such a slash it runs to the end, query included.
    const std::size_t typeStart = (!_uriString.empty() && _uriString[0] == '/') ? 1 : 0;
    const std::size_t typeEnd = _uriString.find('/', typeStart);
    _fields[Field::Type] = _uriString.substr(typeStart, typeEnd == std::string::npos
                                                            ? std::string::npos
                                                            : typeEnd - typeStart);

    const std::string rest
        = typeEnd == std::string::npos ? _uriString : _uriString.substr(typeEnd + 1);
    // The last "/ws" is wanted because a "compat=/ws" in the query may follow an earlier "/ws?";
    // the session parts then come after the later one.
    const std::size_t lastWs = rest.rfind("/ws");

    if (_pathSegs.empty() || !_pathSegs.equals(0, "zorv"))
    {
        _fields[Field::DocumentURI] = _uriString;
        _fields[Field::LegacyDocumentURI] = _uriString;
    }
    else
    {
        _fields[Field::LegacyDocumentURI]
            = decoded(rest.substr(0, legacyDocumentEnd(rest, lastWs)));
        const std::string document = decoded(rest.substr(0, rest.find_first_of("/?")));
        _fields[Field::DocumentURI] = document;
        // A document URI the URI library cannot read fails the request here.
        getParams(document);
    }

    // Stored even when empty, unlike Compat, which stays absent. getField cannot tell the two
    // apart, but equals with a null text can.
    _fields[Field::WOPISrc] = getParam("WOPISrc");

    const std::string compat = getParam("compat");
    if (!compat.empty())
        _fields[Field::Compat] = compat;

    if (lastWs != std::string::npos)
    {
        // The parts are positional, so a short tail simply leaves the later fields absent.
        const StringVector tokens = Util::tokenize(rest.substr(lastWs), '/');
        if (tokens.size() > 1)
            _fields[Field::SessionId] = tokens[1];
        if (tokens.size() > 2)
            _fields[Field::Command] = tokens[2];
        if (tokens.size() > 3)
            _fields[Field::Serial] = tokens[3];
    }
}

std::string RequestDetails::getParam(const std::string& name) const
{
    const auto it = _params.find(name);
    return it == _params.end() ? std::string() : it->second;
}

std::string RequestDetails::getField(Field field) const
{
    const auto it = _fields.find(field);
    return it == _fields.end() ? std::string() : it->second;
}

// A field that is stored but empty equals "" and not null, while an absent one equals both.
bool RequestDetails::equals(Field field, const char* text) const
{
    const auto it = _fields.find(field);
    if (it == _fields.end())
        return !text || !*text;
    return text && it->second == text;
}

std::string RequestDetails::toString() const
{
    // Masking comes first and everything printed from the URI uses this copy, so new log output
    // here should be built from it and not from _uriString or _params.
    const std::string uri = Util::hideSecretQueryValues(_uriString);
    // A secret value may hold '/' or '?' and so run over several segments: list the segments
    // of the masked URI, never the pieces of a value.
    const StringVector segments = splitPath(uri);
    std::ostringstream oss;
    oss << uri << ' ' << (_isGet ? "G" : "") << (_isHead ? "H" : "") << (_isProxy ? "Proxy" : "")
        << (_isWebSocket ? "WebSocket" : "") << ", host: " << _hostUntrusted
        << ", path: " << segments.size();
    for (std::size_t i = 0; i < segments.size(); ++i)
        oss << "\n[" << i << "] '" << segments[i] << '\'';
    oss << "\nfull URI: " << uri;
    return oss.str();
}
