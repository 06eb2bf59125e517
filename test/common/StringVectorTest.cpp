/*
 * Splits sample texts with Util::tokenize and Util::tokenizeAnyOf, then checks the tokens, the
 * text the StringVector keeps and what it does with an index past its end. The shared case table
 * runs through both tokenize overloads, so a row added there covers the std::string form and the
 * pointer-and-size form at once. tokensOf turns a result into plain strings, which lets a failed
 * comparison print the tokens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringVector.hpp"

namespace
{
std::vector<std::string> tokensOf(const StringVector& vector)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < vector.size(); ++i)
        result.push_back(vector[i]);
    return result;
}

struct TokenizeCase
{
    // Held as std::string so that the length survives a NUL: "a\0b c" is built from 5 bytes and
    // must give the 3-byte token "a\0b" and then "c".
    std::string text;
    char delimiter;
    std::vector<std::string> tokens;
};

// Runs of delimiters give no empty tokens, and the first newline ends the scan, so "\nabc" has no
// tokens at all. Tab and carriage return count as ordinary characters.
const TokenizeCase TokenizeCases[] = {
    { "load url=x part=3\nmore data", ' ', { "load", "url=x", "part=3" } },
    { "  a   b  ", ' ', { "a", "b" } },
    { "\nabc", ' ', {} },
    { "abc", ' ', { "abc" } },
    { "a\tb\rc d", ' ', { "a\tb\rc", "d" } },
    { "one,,two,", ',', { "one", "two" } },
    { "   ", ' ', {} },
    { "last\n", ' ', { "last" } },
    { std::string("a\0b c", 5), ' ', { std::string("a\0b", 3), "c" } },
};
} // namespace

TEST(StringVectorTest, TokenizeSplitsFirstLineOnly)
{
    for (const TokenizeCase& c : TokenizeCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tokens, tokensOf(Util::tokenize(c.text, c.delimiter)));
        EXPECT_EQ(c.tokens, tokensOf(Util::tokenize(c.text.data(), c.text.size(), c.delimiter)));
    }
}

TEST(StringVectorTest, TokenizeKeepsWholeText)
{
    const std::string text = "load url=x part=3\nmore data";
    const StringVector fromString = Util::tokenize(text, ' ');
    EXPECT_EQ(text, fromString.getString());
    // The first line holds three tokens, so 5 and 3 are both past the end; reading there gives an
    // empty string and does not throw.
    EXPECT_EQ("", fromString[5]);
    EXPECT_EQ("", fromString[3]);

    const StringVector fromData = Util::tokenize(text.data(), text.size(), ' ');
    EXPECT_EQ(text, fromData.getString());
}

TEST(StringVectorTest, TokenizeStopsAtGivenSize)
{
    const char data[] = "abc def ghi";
    // Six bytes cover "abc de", so the second token is cut short.
    EXPECT_EQ((std::vector<std::string>{ "abc", "de" }), tokensOf(Util::tokenize(data, 6, ' ')));
}

TEST(StringVectorTest, TokenizeEmptyInputs)
{
    EXPECT_TRUE(Util::tokenize(nullptr, 5, ' ').empty());
    EXPECT_TRUE(Util::tokenize("abc", 0, ' ').empty());
    EXPECT_EQ("", Util::tokenize("\0abc", 4, ' ').getString());
    EXPECT_TRUE(Util::tokenize(std::string(), ' ').empty());

    // A leading NUL keeps the text but gives no tokens.
    const std::string nul("\0abc", 4);
    const StringVector vector = Util::tokenize(nul, ' ');
    EXPECT_TRUE(vector.empty());
    EXPECT_EQ(nul, vector.getString());
}

TEST(StringVectorTest, TokenizeAnyOf)
{
    const struct
    {
        std::string text;
        // A set of single characters, not one long separator. Unlike tokenize, spaces around a
        // token are trimmed and a newline does not end the scan.
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        { "a, b ,,c ", ",", { "a", "b", "c" } },
        { "   ", ",", {} },
        { "", ",", {} },
        { "x;y,z", ",;", { "x", "y", "z" } },
        { "line one\nline two", "\n", { "line one", "line two" } },
        { "a\nb,c", ",", { "a\nb", "c" } },
        { " , ,", ",", {} },
        { "no delimiters here", "", { "no delimiters here" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const StringVector vector = Util::tokenizeAnyOf(c.text, c.delimiters);
        EXPECT_EQ(c.tokens, tokensOf(vector));
        // For texts without tokens the test leaves open what getString returns.
        if (!c.tokens.empty())
        {
            EXPECT_EQ(c.text, vector.getString());
        }
    }
}

TEST(StringVectorTest, TokenizeAnyOfDoesNotSplitOnNul)
{
    const std::string text("a\0b,c", 5);
    EXPECT_EQ((std::vector<std::string>{ std::string("a\0b", 3), "c" }),
              tokensOf(Util::tokenizeAnyOf(text, ",")));
}

TEST(StringVectorTest, Equals)
{
    const StringVector first = Util::tokenize("tile: part=0 width=256", ' ');
    const StringVector second = Util::tokenize("x part=0 part=01 tile", ' ');

    EXPECT_TRUE(first.equals(0, "tile:"));
    // The whole token must match, colon and case included; a prefix is not enough.
    EXPECT_FALSE(first.equals(0, "tile"));
    EXPECT_FALSE(first.equals(0, "tile: "));
    EXPECT_FALSE(first.equals(0, "Tile:"));
    EXPECT_FALSE(first.equals(3, ""));
    EXPECT_FALSE(first.equals(3, "tile:"));

    EXPECT_TRUE(first.equals(1, second, 1));
    // Compares "part=0" with "part=01", where one is a prefix of the other.
    EXPECT_FALSE(first.equals(1, second, 2));
    EXPECT_FALSE(first.equals(0, second, 3));
    EXPECT_FALSE(first.equals(1, second, 4));
    EXPECT_FALSE(first.equals(5, second, 1));
}

TEST(StringVectorTest, ToStringVectorKeepsEachStringWhole)
{
    // The space inside the first string must not split it, and the empty entry must keep its
    // place.
    const std::vector<std::string> strings = { "--name=a b", "", "x" };
    const StringVector vector = Util::toStringVector(strings);
    EXPECT_EQ(strings, tokensOf(vector));
    EXPECT_TRUE(Util::toStringVector({}).empty());
}
