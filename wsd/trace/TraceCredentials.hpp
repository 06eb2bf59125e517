// Keeps the secrets of client traffic out of the command trace file.
#pragma once

#include <optional>
#include <string>

namespace TraceCredentials
{
/// The data with secret values left out: the value of every "password=" item on the first
/// line of a "load" or "loadwithpassword" command, and the values of the URL parameters
/// "access_token" and "access_header" as Util::findSecretQueryValues finds them (the scanner
/// that masks them in log lines), plain or percent-encoded to any depth. Nothing when
/// the data holds nothing to hide, so that the common case copies nothing.
std::optional<std::string> hide(const std::string& data);
} // namespace TraceCredentials
