// Readers of name=value protocol tokens, the version parser and log-line shortening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "StringVector.hpp"

namespace Util
{
/// Base-10 conversion: leading white space and a sign accepted, trailing non-digits ignored.
/// Fails when there is no digit or the number does not fit in 32 signed bits.
std::pair<std::int32_t, bool> i32FromString(const std::string& input);
} // namespace Util

namespace ZORVProtocol
{
/// Integer readers of "name=value" tokens. True when the token is name=, and the value has
/// a digit and fits the output type. With no digit the output is set to 0; when the
/// token does not match or the value is out of range it is left unchanged.
bool getTokenInteger(const std::string& token, const std::string& name, int& value);
bool getTokenUInt64(const std::string& token, const std::string& name, std::uint64_t& value);
bool getTokenUInt32(const std::string& token, const std::string& name, std::uint32_t& value);

/// Fixed-name form for literals: avoids building a string for the name.
template <std::size_t N>
bool getTokenInteger(const std::string& token, const char (&name)[N], int& value);

/// The value after "name=", possibly empty.
bool getTokenString(const std::string& token, const std::string& name, std::string& value);

/// The value after "name=" (single quotes around it dropped) looked up in map.
bool getTokenKeyword(const std::string& token, const std::string& name,
                     const std::map<std::string, int>& map, int& value);

/// The forms over a token list use the first token that reads successfully.
bool getTokenInteger(const StringVector& tokens, const std::string& name, int& value);
bool getTokenString(const StringVector& tokens, const std::string& name, std::string& value);
bool getTokenKeyword(const StringVector& tokens, const std::string& name,
                     const std::map<std::string, int>& map, int& value);

/// Finds name=value anywhere in an untokenised message: the name starts the message or
/// follows a blank; the value ends at a blank, a newline or the end.
bool getTokenStringFromMessage(const std::string& message, const std::string& name,
                               std::string& value);

/// getTokenKeyword over the blank-separated first line of message.
bool getTokenKeywordFromMessage(const std::string& message, const std::string& name,
                                const std::map<std::string, int>& map, int& value);

/// "major.minor-patch" as (major, minor, patch); missing numbers are -1, a missing patch is
/// empty. Throws std::invalid_argument or std::out_of_range for a bad number.
std::tuple<int, int, std::string> ParseVersion(const std::string& version);

/// The message whole when it is one short line, else its first line (at most 501 bytes)
/// followed by "...".
std::string getAbbreviatedMessage(const std::string& message);

/// The first line (at most 500 bytes) of the data, followed by "..." when data was cut.
std::string getAbbreviatedMessage(const char* message, int length);

namespace detail
{
/// Integer reader over the name's bytes; the other forms forward here.
bool getTokenInteger(const std::string& token, const char* name, std::size_t nameLen,
                     int& value);
} // namespace detail

template <std::size_t N>
bool getTokenInteger(const std::string& token, const char (&name)[N], int& value)
{
    static_assert(N > 1, "the name must not be empty");
    // A character array may hold a shorter name than its size.
    return detail::getTokenInteger(token, name, ::strnlen(name, N), value);
}
} // namespace ZORVProtocol
