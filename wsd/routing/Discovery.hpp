// The WOPI discovery document: rewritten once at start-up to point at this server, then
// filled with the server's public URL for each request.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Discovery
{
/// Stands for the server's public URL until a request fills it in.
constexpr const char* ServerUriPlaceholder = "%SRV_URI%";

using Attributes = std::vector<std::pair<std::string, std::string>>;

/// The discovery XML with every action's "urlsrc" set to the editor page (or, below the
/// "Capabilities" app, the capabilities document) and every "favIconUrl" placed below the
/// client base. The "ext" of each "edit" action goes into editExtensions, of each
/// "view_comment" action into viewCommentExtensions. A non-empty proofKey becomes a
/// "proof-key" element, the root's last child. Throws on malformed XML.
std::string rewrite(const std::string& xml, const std::string& versionHash,
                    const std::string& pageName, std::unordered_set<std::string>& editExtensions,
                    std::unordered_set<std::string>& viewCommentExtensions,
                    const Attributes& proofKey = Attributes());

/// What decides the public URL of one discovery answer.
// Thread: any; a value.
struct UrlInputs
{
    bool ssl = false;
    /// "server_name"; wins over the request's Host when set.
    std::string serverName;
    /// The request's Host, unverified.
    std::string hostUntrusted;
    /// Where the connection arrived (host:port), for a Host that is no valid host[:port].
    std::string localAddress;
    std::string serviceRoot;
    bool isProxy = false;
    std::string proxyPrefix;
};

/// Scheme, host and service root; a proxied request's prefix instead, whole.
std::string serverUrl(const UrlInputs& inputs);

/// The document with every placeholder replaced by the XML-escaped URL, left to right.
std::string fillServerUri(const std::string& document, const std::string& url);

/// &, <, >, " and ' as entities.
std::string xmlEscape(const std::string& text);
} // namespace Discovery
