// Finds the values of credential-bearing query parameters in any text: the one scanner behind
// the masking of log lines and the omissions of the command trace file.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Util
{
/// How often a parameter may have been percent-encoded and still be read exactly. A name
/// followed by a deeper encoding is taken as secret up to the next raw delimiter.
constexpr int MaxSecretEncodingDepth = 16;

/// Where one secret value lies in a text: [begin, end), never empty.
struct SecretSpan
{
    std::size_t begin;
    std::size_t end;
};

/// A parameter name whose values are secret (any case).
bool isSecretQueryName(std::string_view name);

/// The values, in text order, of every "access_token", "access_header", "tag" (a clipboard
/// URL's key) and "reuse_cookies" (cookies for the WOPI host) parameter (names in any case)
/// in a text, and every proxy access id (the segment after a raw "/ws/" that another segment
/// follows). A value's "=" is plain or percent-encoded up to MaxSecretEncodingDepth times,
/// also inside other values (a document URL nested in a path or a query, the query of
/// a WOPISrc nested in that). A name counts at the start of the text or after a separator
/// ("?", "&", "=", a blank, a quote, a bracket, or an encoded "?", "&" or "="), so that
/// "my_access_token" or a path segment ".../access_token=1" are not taken. A value ends at a
/// raw "&", "#", quote or angle bracket, at a "&" encoded fewer times than its "=" (the end
/// of its own query or of an enclosing one), and for a token also at a blank or line end
/// (header lines of "access_header" hold blanks).
std::vector<SecretSpan> findSecretQueryValues(std::string_view text);
} // namespace Util
