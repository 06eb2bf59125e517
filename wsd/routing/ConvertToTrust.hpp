// The decision whether a client may ask for conversions, from its peer address and the
// addresses a proxy says the request came through.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ConvertToTrust
{
/// More forwarded addresses than this are refused unread.
constexpr std::size_t MaxForwarded = 16;

/// Whether one literal address is trusted.
using Trusted = std::function<bool(const std::string& address)>;

// Thread: any; a value.
struct Verdict
{
    bool allowed;
    /// The address that was refused (the peer's, or one forwarded item); empty when allowed.
    std::string refused;
};

/// Only the peer address can admit a request: it must be trusted as it stands. The
/// "X-Forwarded-For" value (forwarded, when the header is present) can only narrow that: each
/// item, blanks stripped, must be a literal IP address that is trusted too; names are never
/// resolved and the Host header plays no part.
Verdict judge(const std::string& peer, const std::string* forwarded, const Trusted& trusted);

/// A literal IPv4 or IPv6 address.
bool isLiteralAddress(const std::string& text);
} // namespace ConvertToTrust
