// The security header fields of the web-client page: who may frame it, its
// Content-Security-Policy and the optional public-key pinning. Pure.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace PageSecurity
{
/// A host as a CSP source: a plain host name as it is, an IPv6 address in brackets; empty for
/// anything else (blanks, ';', quotes or other bytes that could add a directive).
std::string sourceHost(const std::string& host);

/// The frame-ancestor list: the configured sources, then the server's host and the WOPI host
/// with ":*", each when it differs from those before it. The WOPI host counts only when it is
/// a plain host and allowedWopiHost accepts it. Empty configuration gives a leading blank.
std::string frameAncestors(const std::string& configured, const std::string& serverHost,
                           const std::string& wopiHost,
                           const std::function<bool(const std::string&)>& allowedWopiHost);

/// The whole "Content-Security-Policy: ..." line with its CRLF.
std::string contentSecurityPolicy(const std::string& documentSigningUrl, const std::string& hostUrl,
                                  const std::string& frameAncestors);

// Thread: any; a value.
struct PinSettings
{
    bool enabled = false;
    std::vector<std::string> pins;
    bool maxAgeEnabled = true;
    /// The configured text; empty when not configured.
    std::string maxAge;
    bool reportUriEnabled = false;
    std::string reportUri;
    bool reportOnly = false;
};

/// The "Public-Key-Pins[-Report-Only]: ..." line with its CRLF, or empty: only over TLS (on or
/// terminated), with pinning enabled and at least one non-empty pin.
std::string publicKeyPins(bool tls, const PinSettings& settings);
} // namespace PageSecurity
