// Raw protocol bytes (socket buffers, queued payloads) with their secrets hidden as log lines
// hide them, for the diagnostics that show such bytes.
#pragma once

#include <string>
#include <vector>

namespace Util
{
/// Header names whose values are credentials ("Authorization", "Proxy-Authorization",
/// "Cookie"), in any case.
bool isSecretHeaderName(const std::string& name);

/// The bytes with the value of every secret header line masked, every URL-like word passed
/// through FileUtil::anonymizeUrl and every other word through Util::hideSecretQueryValues;
/// separators and all other bytes are kept.
std::vector<char> hideSecretsInBytes(const std::vector<char>& bytes);

/// A protocol message (a client command, a kit line) as a log line shows it: abbreviated as
/// ZORVProtocol::getAbbreviatedMessage does, then its password items and every secret the
/// query scanner finds hidden. An empty message stays empty.
std::string loggableMessage(const std::string& message);
std::string loggableMessage(const char* message, int length);

/// The first line of a protocol message with the value of every "password=" item that starts a
/// word hidden up to the next blank (load lines carry the document password).
std::string hidePasswordItems(const std::string& text);
} // namespace Util
