// Stable, salted stand-ins for user names and file names in logs.
#pragma once

#include <cstdint>
#include <string>

namespace Util
{
/// The salt used when the configuration gives none.
constexpr std::uint64_t DefaultAnonymizationSalt = 47102658;

/// "#<counter>#<salted hash>#" for a text; the same text always gets the same form.
std::string anonymize(const std::string& text, std::uint64_t salt);

/// Hides the file name of a URL (not its extension) and the values of secret query parameters.
std::string anonymizeUrl(const std::string& url, std::uint64_t salt);

/// Records a known form for a text; ignored when either is empty.
void mapAnonymized(const std::string& plain, const std::string& anonymized);

/// The salted 64-bit hash of a text that anonymised forms carry.
std::uint64_t anonymizationHash(const std::string& text, std::uint64_t salt);

/// Replaces the values of credential-bearing query parameters ("access_token",
/// "access_header"), also in URLs nested in a query and percent-encoded to any depth, with
/// "<hidden>" (see Util::findSecretQueryValues).
std::string hideSecretQueryValues(const std::string& url);
} // namespace Util
