// The WOPI discovery document, rewritten once at start-up to point at this server.
#pragma once

#include <string>
#include <unordered_set>

namespace Discovery
{
/// Stands for the server's public URL until a request fills it in.
constexpr const char* ServerUriPlaceholder = "%SRV_URI%";

/// The discovery XML with every action's "urlsrc" set to the editor page (or, below the
/// "Capabilities" app, the capabilities document) and every "favIconUrl" placed below the
/// client base. The "ext" of each "edit" action goes into editExtensions, of each
/// "view_comment" action into viewCommentExtensions. Throws on malformed XML.
std::string rewrite(const std::string& xml, const std::string& versionHash,
                    const std::string& pageName, std::unordered_set<std::string>& editExtensions,
                    std::unordered_set<std::string>& viewCommentExtensions);
} // namespace Discovery
