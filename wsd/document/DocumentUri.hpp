// What a document URI of a request becomes in the broker: its public URI and its registry key.
#pragma once

#include <string>

#include <Poco/URI.h>

namespace DocumentUri
{
/// Decoded once, normalised when relative or "file", and with each "access_token" value decoded
/// once more, its '+' kept; throws std::runtime_error "Invalid URI." when it has no path.
Poco::URI sanitize(const std::string& uri);

/// The registry key: the scheme, "://", the lower-case host with its port (none for a file URI)
/// and the percent-encoded path. Two hosts, or a host and local storage, never share a key.
std::string docKey(const Poco::URI& uri);
} // namespace DocumentUri
