// Text and URL helpers shared by every subsystem; stateless, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Util
{
/// (base, file name, extension, query) of a document URL. The base keeps its trailing '/',
/// the extension its leading '.', the query its leading '?'.
std::tuple<std::string, std::string, std::string, std::string> splitUrl(const std::string& url);

/// The file name of a URL, without directory, extension or query.
std::string getFilenameFromURL(const std::string& url);

/// Non-empty and letters only.
bool isValidURIScheme(const std::string& scheme);

/// Non-empty and only letters, digits and "-.:[]_".
bool isValidURIHost(const std::string& host);

/// Every occurrence of from replaced by to; replacements are not searched again.
std::string replace(std::string text, const std::string& from, const std::string& to);

/// Drops one trailing newline and joins the lines with " / ", to fit one log line.
std::string formatLinesForLog(const std::string& text);

/// A byte count with binary unit prefixes, e.g. "1.5 kiB".
std::string getHumanizedBytes(std::uint64_t bytes);

/// Position of the first occurrence of text in bytes, or std::string::npos.
std::size_t findInVector(const std::vector<char>& bytes, const char* text);

/// Splits each entry at its first delimiter into key and value; later keys win.
std::map<std::string, std::string> stringVectorToMap(const std::vector<std::string>& entries,
                                                     char delimiter);

/// The members of a flat JSON object as texts. Throws on invalid JSON, a non-object or a null.
std::map<std::string, std::string> JsonToMap(const std::string& json);

/// Creates a private (0700) directory root/zorv-XXXXXXXXXXXXXXXX and returns its path.
/// An empty root is taken from TMPDIR, TEMP or TMP, else /tmp. Returns the root on failure.
std::string createRandomTmpDir(std::string root = std::string());
} // namespace Util
