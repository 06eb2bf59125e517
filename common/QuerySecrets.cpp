#include "QuerySecrets.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace
{
struct SecretName
{
    std::string_view name;
    /// Tokens hold no blanks: a blank ends one. Header lines do.
    bool blankEnds;
};

/// "tag" is the key of a view's clipboard URL; "reuse_cookies" the cookies sent to the host.
constexpr SecretName SecretNames[] = { { "access_token", true },
                                       { "access_header", false },
                                       { "tag", true },
                                       { "reuse_cookies", true } };

/// The proxy transport's path: ".../ws/<access id>/<command>/<serial>".
constexpr std::string_view ProxySegment = "/ws/";

/// One percent-encoded character: "%", depth times "25", two hexadecimal digits.
struct Encoded
{
    char digits[2]; ///< Lower case.
    int depth;
    std::size_t length;
    /// More than MaxSecretEncodingDepth levels: the character is not read.
    bool tooDeep;
};

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool matchesAt(std::string_view text, std::size_t pos, std::string_view what)
{
    if (pos + what.size() > text.size())
        return false;
    for (std::size_t i = 0; i < what.size(); ++i)
    {
        if (lower(text[pos + i]) != what[i])
            return false;
    }
    return true;
}

bool isPair25(std::string_view text, std::size_t pos)
{
    return pos + 2 <= text.size() && text[pos] == '2' && text[pos + 1] == '5';
}

/// Reads the encoded character at pos; false when there is none.
bool readEncoded(std::string_view text, std::size_t pos, Encoded& out)
{
    if (pos >= text.size() || text[pos] != '%')
        return false;
    std::size_t next = pos + 1;
    int depth = 0;
    while (isPair25(text, next) && depth <= Util::MaxSecretEncodingDepth)
    {
        next += 2;
        ++depth;
    }
    if (depth > Util::MaxSecretEncodingDepth)
    {
        out = Encoded{ { '\0', '\0' }, depth, next - pos, true };
        return true;
    }
    if (next + 2 <= text.size() && isHex(text[next]) && isHex(text[next + 1]))
    {
        out = Encoded{ { lower(text[next]), lower(text[next + 1]) }, depth, next + 2 - pos, false };
        return true;
    }
    if (depth == 0)
        return false;
    // The last "25" is the character itself: an encoded '%'.
    out = Encoded{ { '2', '5' }, depth - 1, next - pos, false };
    return true;
}

bool encodes(const Encoded& encoded, const char* digits)
{
    return !encoded.tooDeep && encoded.digits[0] == digits[0] && encoded.digits[1] == digits[1];
}

/// True when an encoded '?', '&' or '=' ends just before pos.
bool encodedSeparatorBefore(std::string_view text, std::size_t pos)
{
    if (pos < 3)
        return false;
    const char a = lower(text[pos - 2]);
    const char b = lower(text[pos - 1]);
    const bool separator = (a == '3' && (b == 'f' || b == 'd')) || (a == '2' && b == '6');
    if (!separator)
        return false;
    std::size_t at = pos - 2;
    for (int depth = 0; depth <= Util::MaxSecretEncodingDepth; ++depth)
    {
        if (text[at - 1] == '%')
            return true;
        if (at < 3 || text[at - 2] != '2' || text[at - 1] != '5')
            return false;
        at -= 2;
    }
    return false;
}

bool separatorBefore(std::string_view text, std::size_t pos)
{
    static constexpr char separators[] = "?&=;, \t\r\n\"'<>([";
    if (pos == 0)
        return true;
    if (std::memchr(separators, text[pos - 1], sizeof(separators) - 1) != nullptr)
        return true;
    return encodedSeparatorBefore(text, pos);
}

/// Where a value that starts at begin, after an '=' encoded level - 1 times (level 0: a
/// plain '='), ends.
std::size_t valueEnd(std::string_view text, std::size_t begin, int level, bool blankEnds)
{
    // Only what a URL never holds raw ends a value: "'" does not, as encodeURIComponent leaves it.
    static constexpr char delimiters[] = "&#\"<>";
    static constexpr char blanks[] = " \t\r\n";
    std::size_t pos = begin;
    while (pos < text.size())
    {
        const char c = text[pos];
        if (std::memchr(delimiters, c, sizeof(delimiters) - 1) != nullptr)
            return pos;
        if (blankEnds && std::memchr(blanks, c, sizeof(blanks) - 1) != nullptr)
            return pos;
        // An encoded value lies inside one path segment or query of the outer URL, as the
        // server itself splits it: a plain '/' or '?' ends that, and the value with it.
        if (level > 0 && level <= Util::MaxSecretEncodingDepth && (c == '/' || c == '?'))
            return pos;
        Encoded encoded;
        if (c == '%' && readEncoded(text, pos, encoded))
        {
            if (encodes(encoded, "26") && encoded.depth < level)
                return pos;
            // Each encoded character is read once: the scan stays linear.
            pos += encoded.length;
            continue;
        }
        ++pos;
    }
    return pos;
}
bool startsSecretName(char c)
{
    for (const SecretName& secret : SecretNames)
        if (secret.name[0] == c)
            return true;
    return false;
}

/// Where the access id of a proxy path at pos ends, or npos when none starts there: a
/// non-empty segment after "/ws/" that another segment follows.
std::size_t proxyAccessEnd(std::string_view text, std::size_t pos)
{
    if (text.compare(pos, ProxySegment.size(), ProxySegment) != 0)
        return std::string::npos;
    const std::size_t begin = pos + ProxySegment.size();
    std::size_t end = begin;
    static constexpr char ends[] = "/?#&\"'<> \t\r\n";
    while (end < text.size() && std::memchr(ends, text[end], sizeof(ends) - 1) == nullptr)
        ++end;
    return end > begin && end < text.size() && text[end] == '/' ? end : std::string::npos;
}
} // namespace

namespace Util
{
bool isSecretQueryName(std::string_view name)
{
    for (const SecretName& secret : SecretNames)
        if (name.size() == secret.name.size() && matchesAt(name, 0, secret.name))
            return true;
    return false;
}

std::vector<SecretSpan> findSecretQueryValues(std::string_view text)
{
    std::vector<SecretSpan> spans;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        const std::size_t accessEnd = proxyAccessEnd(text, pos);
        if (accessEnd != std::string::npos)
        {
            spans.push_back(SecretSpan{ pos + ProxySegment.size(), accessEnd });
            pos = accessEnd;
            continue;
        }

        if (!startsSecretName(lower(text[pos])) || !separatorBefore(text, pos))
        {
            ++pos;
            continue;
        }

        const SecretName* found = nullptr;
        for (const SecretName& secret : SecretNames)
        {
            if (matchesAt(text, pos, secret.name))
                found = &secret;
        }
        if (!found)
        {
            ++pos;
            continue;
        }

        const std::size_t afterName = pos + found->name.size();
        std::size_t begin = afterName;
        int level = -1;
        Encoded encoded;
        if (afterName < text.size() && text[afterName] == '=')
        {
            level = 0;
            begin = afterName + 1;
        }
        else if (readEncoded(text, afterName, encoded))
        {
            if (encoded.tooDeep)
                level = MaxSecretEncodingDepth + 1;
            else if (encodes(encoded, "3d"))
            {
                level = encoded.depth + 1;
                begin = afterName + encoded.length;
            }
        }

        if (level < 0)
        {
            // Another name that merely starts the same, such as "access_token_ttl".
            pos = afterName;
            continue;
        }

        const std::size_t end = valueEnd(text, begin, level, found->blankEnds);
        if (end > begin)
            spans.push_back(SecretSpan{ begin, end });
        pos = end;
    }
    return spans;
}
} // namespace Util
