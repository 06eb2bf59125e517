/*
 * Reads typed values out of name=value text and shortens messages for display. The integer readers
 * find the value with integerValue, convert it with toSigned or toUnsigned, and store the number
 * only after its range check; a value without digits stores 0. The token-list forms try the
 * single-token form on one token after another until one succeeds, while the message forms search
 * the raw text or tokenise it first. No state is kept between calls, and failure shows in the
 * return value, except in ParseVersion, which lets exceptions through.
 */
#include "Protocol.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace
{
/// The outcome of one base-10 conversion.
template <typename T> struct Conversion
{
    // Kept apart because callers treat the failures differently: no digits sets their output to 0,
    // out of range leaves it unchanged.
    T value = 0;
    bool digits = false;
    bool inRange = false;
};

Conversion<long long> toSigned(const char* text)
{
    Conversion<long long> result;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would make a good
    // number look out of range.
    errno = 0;
    result.value = std::strtoll(text, &end, 10);
    // end stays at text when nothing was converted, as for "abc"; for "12abc" it stops at 'a' and
    // the value 12 counts.
    result.digits = end != text;
    result.inRange = errno != ERANGE;
    return result;
}

Conversion<unsigned long long> toUnsigned(const char* text)
{
    Conversion<unsigned long long> result;
    char* end = nullptr;
    errno = 0;
    result.value = std::strtoull(text, &end, 10);
    result.digits = end != text;
    result.inRange = errno != ERANGE;

    // The library negates a value after "-"; only "-0" is an unsigned number.
    const char* pos = text;
    // strtoull skips the same white space itself, so the sign it saw is the first character after
    // it.
    while (std::isspace(static_cast<unsigned char>(*pos)))
        ++pos;
    // "-1" converts to the largest unsigned value without ERANGE, so only the sign gives it away.
    if (*pos == '-' && result.value != 0)
        result.inRange = false;

    return result;
}

bool fitsInt32(long long value)
{
    return value >= std::numeric_limits<std::int32_t>::min()
           && value <= std::numeric_limits<std::int32_t>::max();
}

/// The value of "name=value" (at least one value byte required), or null.
const char* integerValue(const std::string& token, const char* name, std::size_t nameLen)
{
    // The size test comes first, so token[nameLen] is within the token. With name "id", "id=" has
    // 3 bytes, not more than 2 + 1, and counts as no match: the output stays unchanged, whereas
    // "id=x" matches and sets it to 0.
    if (token.size() <= nameLen + 1 || token.compare(0, nameLen, name, nameLen) != 0
        || token[nameLen] != '=')
        return nullptr;

    // Points into the token's own buffer: valid only while the token lives unmodified, and
    // zero-terminated as the conversions need.
    return token.c_str() + nameLen + 1;
}

/// Applies the unsigned reading rules for an output whose largest value is max.
template <typename T>
bool readUnsigned(const std::string& token, const std::string& name, T& value)
{
    const char* text = integerValue(token, name.data(), name.size());
    if (text == nullptr)
        return false;

    const Conversion<unsigned long long> conv = toUnsigned(text);
    if (!conv.digits)
    {
        value = 0;
        return false;
    }

    // inRange covers overflow of 64 bits, the comparison that of a narrower T: for 32 bits
    // 4294967295 passes and 4294967296 does not.
    if (!conv.inRange || conv.value > std::numeric_limits<T>::max())
        return false;

    value = static_cast<T>(conv.value);
    return true;
}
} // namespace

namespace Util
{
std::pair<std::int32_t, bool> i32FromString(const std::string& input)
{
    const Conversion<long long> conv = toSigned(input.c_str());
    // The number is range-checked before the narrowing cast: "2147483648" gives (0, false), while
    // " -42xyz" gives (-42, true).
    if (!conv.digits || !conv.inRange || !fitsInt32(conv.value))
        return std::make_pair(0, false);

    return std::make_pair(static_cast<std::int32_t>(conv.value), true);
}
} // namespace Util

namespace ZORVProtocol
{
namespace detail
{
bool getTokenInteger(const std::string& token, const char* name, std::size_t nameLen,
                     int& value)
{
    const char* text = integerValue(token, name, nameLen);
    if (text == nullptr)
        return false;

    const Conversion<long long> conv = toSigned(text);
    if (!conv.digits)
    {
        value = 0;
        return false;
    }

    if (!conv.inRange || !fitsInt32(conv.value))
        return false;

    value = static_cast<int>(conv.value);
    return true;
}
} // namespace detail

bool getTokenInteger(const std::string& token, const std::string& name, int& value)
{
    return detail::getTokenInteger(token, name.data(), name.size(), value);
}

bool getTokenUInt64(const std::string& token, const std::string& name, std::uint64_t& value)
{
    return readUnsigned(token, name, value);
}

bool getTokenUInt32(const std::string& token, const std::string& name, std::uint32_t& value)
{
    return readUnsigned(token, name, value);
}

bool getTokenString(const std::string& token, const std::string& name, std::string& value)
{
    // One byte less is required than in integerValue, so "id=" matches here and yields an empty
    // string.
    if (token.size() < name.size() + 1 || token.compare(0, name.size(), name) != 0
        || token[name.size()] != '=')
        return false;

    value = token.substr(name.size() + 1);
    return true;
}

bool getTokenKeyword(const std::string& token, const std::string& name,
                     const std::map<std::string, int>& map, int& value)
{
    // Read into a local so that value changes only when the keyword is found in the map.
    std::string text;
    if (!getTokenString(token, name, text))
        return false;

    // The size test keeps a lone quote from serving as both the opening and the closing one.
    // 'view' has 6 bytes, so 4 are kept from index 1.
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        text = text.substr(1, text.size() - 2);

    const auto it = map.find(text);
    if (it == map.end())
        return false;

    value = it->second;
    return true;
}

bool getTokenInteger(const StringVector& tokens, const std::string& name, int& value)
{
    // any_of stops at the first success. A token such as "id=x" fails but still sets value to 0 on
    // the way, so value may have changed even when the result is false.
    return std::any_of(tokens.begin(), tokens.end(), [&](const StringToken& token)
                       { return getTokenInteger(tokens.getParam(token), name, value); });
}

bool getTokenString(const StringVector& tokens, const std::string& name, std::string& value)
{
    return std::any_of(tokens.begin(), tokens.end(), [&](const StringToken& token)
                       { return getTokenString(tokens.getParam(token), name, value); });
}

bool getTokenKeyword(const StringVector& tokens, const std::string& name,
                     const std::map<std::string, int>& map, int& value)
{
    return std::any_of(tokens.begin(), tokens.end(), [&](const StringToken& token)
                       { return getTokenKeyword(tokens.getParam(token), name, map, value); });
}

bool getTokenStringFromMessage(const std::string& message, const std::string& name,
                               std::string& value)
{
    if (name.empty() || message.size() <= name.size() + 1)
        return false;

    // A hit inside a longer name is passed over and the search resumes one byte later: for "id" in
    // "myid=1 id=2" the hit at 2 follows 'y' and is skipped, the one at 7 gives "2". A name
    // straight after a newline does not match either.
    for (std::size_t pos = message.find(name); pos != std::string::npos;
         pos = message.find(name, pos + 1))
    {
        const std::size_t after = pos + name.size();
        if ((pos == 0 || message[pos - 1] == ' ') && after < message.size()
            && message[after] == '=')
        {
            const std::size_t start = after + 1;
            const std::size_t end = message.find_first_of(" \n", start);
            value = message.substr(start, end == std::string::npos ? end : end - start);
            return true;
        }
    }

    return false;
}

bool getTokenKeywordFromMessage(const std::string& message, const std::string& name,
                                const std::map<std::string, int>& map, int& value)
{
    return getTokenKeyword(Util::tokenize(message, ' '), name, map, value);
}

// Only the first two dot-separated pieces are read, and the patch comes from the second: "7.2-rc1"
// gives (7, 2, "rc1"), but "7-rc1" gives (7, -1, "") because stoi stops at the '-'.
std::tuple<int, int, std::string> ParseVersion(const std::string& version)
{
    int major = -1;
    int minor = -1;
    std::string patch;

    const StringVector pieces = Util::tokenize(version, '.');
    if (pieces.size() > 0)
        major = std::stoi(pieces[0]);

    if (pieces.size() > 1)
    {
        const StringVector minorPatch = Util::tokenize(pieces[1], '-');
        if (minorPatch.size() > 0)
            minor = std::stoi(minorPatch[0]);
        if (minorPatch.size() > 1)
            patch = minorPatch[1];
    }

    return std::make_tuple(major, minor, patch);
}

std::string getAbbreviatedMessage(const std::string& message)
{
    constexpr std::size_t Window = 501;

    if (message.empty())
        return "...";

    const std::size_t limit = std::min(message.size(), Window);
    std::size_t len = message.find('\n');
    if (len == std::string::npos || len > limit)
        len = limit;

    // The subtraction cannot wrap, as an empty message has already returned. One byte beyond len
    // does not count as a cut: "abc\n" comes back whole with its newline, "abc\nd" becomes
    // "abc...".
    if (len >= message.size() - 1)
        return message;

    return message.substr(0, len) + "...";
}

std::string getAbbreviatedMessage(const char* message, int length)
{
    constexpr int Window = 500;

    // Must precede the cast to size_t, which would turn a negative length into a huge one.
    if (message == nullptr || length <= 0)
        return std::string();

    const std::size_t limit = static_cast<std::size_t>(std::min(length, Window));
    // Looks at no more than limit bytes, so the data needs no terminating zero.
    const void* newline = std::memchr(message, '\n', limit);
    const std::size_t len
        = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - message) : limit;

    std::string result(message, len);
    // A final newline alone adds no dots: "abc\n" with length 4 gives "abc", here without the
    // newline, and "abc\nd" gives "abc...".
    if (static_cast<long>(len) < static_cast<long>(length) - 1)
        result += "...";

    return result;
}
} // namespace ZORVProtocol
