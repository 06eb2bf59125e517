// A protocol line split into tokens: one string and the positions of its tokens.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

/// One token of a StringVector: where it starts in the string and how long it is.
// Thread: any; a value.
struct StringToken
{
    std::size_t _index = 0;
    std::size_t _length = 0;

    StringToken() = default;
    StringToken(std::size_t index, std::size_t length)
        : _index(index)
        , _length(length)
    {
    }
};

/// A string and a table of non-empty tokens into it; tokens are offsets, never copies.
// Thread: any; a value.
class StringVector
{
public:
    StringVector() = default;
    StringVector(std::string string, std::vector<StringToken> tokens);

    /// The token's bytes, or an empty string when index is not below size().
    std::string operator[](std::size_t index) const;

    /// True when the token at index exists and is exactly text.
    bool equals(std::size_t index, const char* text) const;
    /// True when both tokens exist and have the same bytes.
    bool equals(std::size_t index, const StringVector& other, std::size_t otherIndex) const;

    std::size_t size() const { return _tokens.size(); }
    bool empty() const { return _tokens.empty(); }

    /// The bytes of a token of this vector.
    std::string getParam(const StringToken& token) const
    {
        return _string.substr(token._index, token._length);
    }

    /// The whole text, including anything after the tokenised line.
    const std::string& getString() const { return _string; }
    const std::vector<StringToken>& getTokens() const { return _tokens; }

    std::vector<StringToken>::const_iterator begin() const { return _tokens.begin(); }
    std::vector<StringToken>::const_iterator end() const { return _tokens.end(); }

private:
    std::string _string;
    std::vector<StringToken> _tokens;
};

namespace Util
{
/// Splits the first line of data on delimiter; empty tokens are skipped. Copies the data.
StringVector tokenize(const char* data, std::size_t size, char delimiter);

/// Splits the first line of text on delimiter; the vector takes the text over.
StringVector tokenize(std::string text, char delimiter = ' ');

/// Splits the whole text on any of the delimiters (a NUL-terminated set), trimming blanks
/// around each token and dropping empty ones.
StringVector tokenizeAnyOf(const std::string& text, const char* delimiters);

/// One token for each string, in order, so that a token may hold blanks (an argument list).
StringVector toStringVector(const std::vector<std::string>& strings);
} // namespace Util
