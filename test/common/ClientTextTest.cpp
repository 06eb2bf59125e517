// Outside texts for clients: one line, valid UTF-8, cut only between characters.
#include <gtest/gtest.h>

#include <string>

#include "ClientText.hpp"

TEST(ClientTextTest, TextsBecomeOneLineOfValidUtf8)
{
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string fffd = "\xEF\xBF\xBD";
    // A control character or line separator becomes one blank however many bytes it takes: CR LF
    // gives two blanks, the two bytes C2 85 give one. Bytes that form no valid character are
    // replaced one by one, so E0 80 AF yields three replacements, not one.
    const struct
    {
        std::string text;
        std::string line;
    } cases[] = {
        { "Ann Lee", "Ann Lee" },
        { "Ann\r\nLee\tX\x7F", "Ann  Lee X " },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" },
        { "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d\xC2\x9F" "e", "a b c d e" },
        { "a\xFF" "b", "a" + fffd + "b" },
        { "\xC3", fffd },                                   // cut inside a character
        { "\xC0\xAF", fffd + fffd },                        // overlong '/'
        { "\xE0\x80\xAF", fffd + fffd + fffd },             // overlong '/'
        { "\xED\xA0\x80", fffd + fffd + fffd },             // a surrogate
        { "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd },  // above U+10FFFF
        { "\x80x", fffd + "x" },
        { std::string("a\0b", 3), "a b" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The limit of 1000 is far above the longest case, so no cut can hide a wrong conversion.
        EXPECT_EQ(c.line, ClientText::oneLine(c.text, 1000));
    }
}

TEST(ClientTextTest, LongTextsAreCutBetweenCharacters)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // max counts bytes of the result. "ab" and the euro sign need 5, so 3 and 4 both leave "ab".
    const struct
    {
        std::string text;
        std::size_t max;
        std::string line;
    } cases[] = {
        { "abcdef", 3, "abc" },
        { "ab" + euro, 3, "ab" },
        { "ab" + euro, 4, "ab" },
        { "ab" + euro, 5, "ab" + euro },
        { euro + euro, 5, euro },
        { "a\xFF", 3, "a" },  // the replacement is three bytes too
        { "a\xFF", 4, "a\xEF\xBF\xBD" },
        { "abc", 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text + " to " + std::to_string(c.max));
        EXPECT_EQ(c.line, ClientText::oneLine(c.text, c.max));
    }
}
