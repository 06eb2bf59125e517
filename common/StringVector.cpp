/*
 * Splits text into tokens that are stored as offset and length beside one owned string, so a token
 * has no bytes of its own. The functions in Util compute the table first and then hand string and
 * table together to the constructor; lookups by index check the table and read from the string.
 * The offsets hold because the string is stored with exactly the bytes they were computed for.
 */
#include "StringVector.hpp"

#include <cstring>

namespace
{
/// Most protocol lines have fewer tokens than this.
constexpr std::size_t ReservedTokens = 16;

/// Tokens of the first line of data[0, size).
std::vector<StringToken> tokenizeFirstLine(const char* data, std::size_t size, char delimiter)
{
    std::vector<StringToken> tokens;
    tokens.reserve(ReservedTokens);

    std::size_t start = 0;
    std::size_t pos = 0;
    for (; pos < size && data[pos] != '\n'; ++pos)
    {
        if (data[pos] == delimiter)
        {
            // A delimiter at the start or right after another gives pos == start and no token: "a
            // b" split on a blank gives (0,1) and (3,1).
            if (pos > start)
                tokens.emplace_back(start, pos - start);
            start = pos + 1;
        }
    }

    // The last token has no delimiter after it; it ends at the newline or at size.
    if (pos > start)
        tokens.emplace_back(start, pos - start);

    return tokens;
}

bool isDelimiter(char ch, const char* delimiters)
{
    // strchr would also match the terminating NUL.
    return ch != '\0' && std::strchr(delimiters, ch) != nullptr;
}
} // namespace

StringVector::StringVector(std::string string, std::vector<StringToken> tokens)
    : _string(std::move(string))
    , _tokens(std::move(tokens))
{
}

std::string StringVector::operator[](std::size_t index) const
{
    if (index >= _tokens.size())
        return std::string();

    return getParam(_tokens[index]);
}

bool StringVector::equals(std::size_t index, const char* text) const
{
    if (index >= _tokens.size() || text == nullptr)
        return false;

    const StringToken& token = _tokens[index];
    return _string.compare(token._index, token._length, text) == 0;
}

bool StringVector::equals(std::size_t index, const StringVector& other,
                          std::size_t otherIndex) const
{
    if (index >= _tokens.size() || otherIndex >= other._tokens.size())
        return false;

    const StringToken& token = _tokens[index];
    const StringToken& otherToken = other._tokens[otherIndex];
    return token._length == otherToken._length
           && _string.compare(token._index, token._length, other._string, otherToken._index,
                              otherToken._length)
                  == 0;
}

namespace Util
{
StringVector tokenize(const char* data, std::size_t size, char delimiter)
{
    if (data == nullptr || size == 0 || data[0] == '\0')
        return StringVector();

    std::vector<StringToken> tokens = tokenizeFirstLine(data, size, delimiter);
    return StringVector(std::string(data, size), std::move(tokens));
}

StringVector tokenize(std::string text, char delimiter)
{
    if (text.empty())
        return StringVector();

    if (text[0] == '\0')
        return StringVector(std::move(text), std::vector<StringToken>());

    // The table is computed before text is moved. It holds offsets, not pointers, so it stays
    // right when the bytes change owner.
    std::vector<StringToken> tokens = tokenizeFirstLine(text.data(), text.size(), delimiter);
    return StringVector(std::move(text), std::move(tokens));
}

StringVector tokenizeAnyOf(const std::string& text, const char* delimiters)
{
    std::size_t len = text.size();
    while (len > 0 && text[len - 1] == ' ')
        --len;

    if (len == 0)
        return StringVector();

    std::vector<StringToken> tokens;
    tokens.reserve(ReservedTokens);

    std::size_t pos = 0;
    while (pos < len)
    {
        while (pos < len && text[pos] == ' ')
            ++pos;
        if (pos >= len)
            break;

        std::size_t delim = pos;
        while (delim < len && !isDelimiter(text[delim], delimiters))
            ++delim;

        // Blanks inside a token stay: for "a b ; c" split on ';', delim stops at 4, last goes back
        // to 3, and the tokens are (0,3) and (6,1).
        std::size_t last = delim;
        while (last > pos && text[last - 1] == ' ')
            --last;

        if (last > pos)
            tokens.emplace_back(pos, last - pos);

        pos = delim + 1;
    }

    return StringVector(text, std::move(tokens));
}

StringVector toStringVector(const std::vector<std::string>& strings)
{
    std::string all;
    std::vector<StringToken> tokens;
    for (const std::string& string : strings)
    {
        // The offset is taken before the string is appended. An empty string still gets a token,
        // of length 0, so that indexes match the input: "ab", "", "c" give (0,2), (2,0), (2,1).
        tokens.emplace_back(all.size(), string.size());
        all += string;
    }
    return StringVector(std::move(all), std::move(tokens));
}
} // namespace Util
