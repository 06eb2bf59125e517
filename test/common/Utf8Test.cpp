// UTF-8 as RFC 3629 has it: the check over whole texts and over pieces cut anywhere, the repair
// a browser would make, and cutting between characters.
#include <gtest/gtest.h>

#include "Utf8.hpp"

namespace
{
const struct
{
    const char* name;
    std::string bytes;
    bool valid;
} Texts[] = {
    { "empty", "", true },
    { "ascii", "removesession 12", true },
    { "two bytes", "caf\xc3\xa9", true },
    { "three bytes", "\xe2\x82\xac", true },
    { "four bytes", "\xf0\x9f\x98\x80", true },
    { "the last code point", "\xf4\x8f\xbf\xbf", true },
    { "nul", std::string("a\0b", 3), true },
    { "overlong slash in two", "\xc0\xaf", false },
    { "overlong C1", "\xc1\xbf", false },
    { "overlong in three", "\xe0\x80\xaf", false },
    { "overlong in four", "\xf0\x80\x80\xaf", false },
    { "high surrogate", "\xed\xa0\x80", false },
    { "low surrogate", "\xed\xbf\xbf", false },
    { "surrogate pair", "\xed\xa0\xbd\xed\xb8\x80", false },
    { "above U+10FFFF", "\xf4\x90\x80\x80", false },
    { "lead F5", "\xf5\x80\x80\x80", false },
    { "byte FF", "a\xff", false },
    { "lone continuation", "\x80", false },
    { "truncated two", "caf\xc3", false },
    { "truncated three", "\xe2\x82", false },
    { "truncated four", "\xf0\x9f\x98", false },
    { "lead then ascii", "\xe2x\xac", false },
    // Runs of ASCII longer than a word, with what follows them at every alignment.
    { "long ascii", "lastmodtime: 2027-01-01T00:00:00.000000Z", true },
    { "long ascii then two bytes", "0123456789abcdef caf\xc3\xa9", true },
    { "two bytes then long ascii", "\xc3\xa9" "0123456789abcdefgh", true },
    { "long ascii then byte FF", "0123456789abcdef\xff", false },
    { "word of ascii then continuation", "01234567\x80", false },
    { "long ascii then truncated", "0123456789abcdefg\xe2\x82", false },
    { "bad byte inside a long run", "0123456789\xfe" "abcdefghijklmnop", false },
    { "lead, a word of ascii, then its continuations", "\xe2" "01234567" "\x82\xac", false },
};
} // namespace

TEST(Utf8Test, WholeTexts)
{
    for (const auto& t : Texts)
        EXPECT_EQ(t.valid, Utf8::isValid(t.bytes)) << t.name;
}

TEST(Utf8Test, PiecesCutAnywhereGiveTheSameAnswer)
{
    for (const auto& t : Texts)
    {
        const std::string text = "x" + t.bytes + "\xc3\xa9";
        for (std::size_t cut1 = 0; cut1 <= text.size(); ++cut1)
            for (std::size_t cut2 = cut1; cut2 <= text.size(); ++cut2)
            {
                Utf8::Validator validator;
                const bool fed = validator.feed(text.data(), cut1)
                                 && validator.feed(text.data() + cut1, cut2 - cut1)
                                 && validator.feed(text.data() + cut2, text.size() - cut2);
                EXPECT_EQ(t.valid, fed && validator.complete())
                    << t.name << " cut at " << cut1 << ", " << cut2;
            }
    }
}

TEST(Utf8Test, AnUnfinishedCharacterIsNotCompleteUntilItEnds)
{
    Utf8::Validator validator;
    EXPECT_TRUE(validator.feed("a\xf0\x9f", 3));
    EXPECT_FALSE(validator.complete());
    EXPECT_TRUE(validator.feed("\x98", 1));
    EXPECT_FALSE(validator.complete());
    EXPECT_TRUE(validator.feed("\x80", 1));
    EXPECT_TRUE(validator.complete());
    // Invalid stays invalid, whatever follows.
    EXPECT_FALSE(validator.feed("\xc0", 1));
    EXPECT_FALSE(validator.feed("a", 1));
    EXPECT_FALSE(validator.complete());
    validator.reset();
    EXPECT_TRUE(validator.complete());
}

TEST(Utf8Test, RepairReplacesEachMaximalInvalidSubpart)
{
    const std::string R = "\xef\xbf\xbd";
    const struct
    {
        std::string bytes;
        std::string repaired;
    } cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "cmd=\xff\xfe", "cmd=" + R + R },
        { "\xc0\xaf", R + R },
        { "\xed\xa0\x80", R + R + R },
        { "\xe2\x82", R },
        { "\xe2\x82x", R + "x" },
        { "\xf0\x9f\x98", R },
        { "\xf4\x90\x80\x80", R + R + R + R },
        { "a\x80" "b", "a" + R + "b" },
    };
    for (const auto& c : cases)
    {
        const std::string out = Utf8::repaired(c.bytes);
        EXPECT_EQ(c.repaired, out) << c.bytes;
        EXPECT_TRUE(Utf8::isValid(out)) << c.bytes;
    }
}

TEST(Utf8Test, CuttingKeepsWholeCharacters)
{
    const std::string euro = "\xe2\x82\xac";
    const struct
    {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        { "short", 10, "short" },
        { "exact", 5, "exact" },
        { "abcdef", 3, "abc" },
        { "ab" + euro, 3, "ab" },
        { "ab" + euro, 4, "ab" },
        { "ab" + euro, 5, "ab" + euro },
        { "a\xf0\x9f\x98\x80" "b", 4, "a" },
        { "a\xf0\x9f\x98\x80" "b", 5, "a\xf0\x9f\x98\x80" },
        { euro, 0, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.cut, Utf8::cut(c.text, c.max)) << c.text << " to " << c.max;
        EXPECT_TRUE(Utf8::isValid(Utf8::cut(c.text, c.max)));
    }
}

TEST(Utf8Test, CharacterLengthIsZeroWhereNoWholeValidCharacterBegins)
{
    const struct
    {
        std::string text;
        std::size_t at;
        std::size_t length;
    } cases[] = {
        { "a", 0, 1 },
        { "x\xc3\xa9", 1, 2 },
        { "\xe2\x82\xac", 0, 3 },
        { "\xf0\x9f\x98\x80", 0, 4 },
        { "\xe2\x82\xac", 1, 0 },     // a continuation byte
        { "\xe2\x82", 0, 0 },         // cut at the end
        { "\xc0\xaf", 0, 0 },         // overlong
        { "\xe0\x80\xaf", 0, 0 },     // overlong
        { "\xed\xa0\x80", 0, 0 },     // a surrogate
        { "\xf4\x90\x80\x80", 0, 0 }, // beyond U+10FFFF
        { "\xe2" "ab", 0, 0 },
        { "\xff", 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.length, Utf8::characterLength(c.text, c.at)) << c.text << " at " << c.at;
}
