/*
 * Checks a matcher that accepts or refuses a text by lists of allowed and denied regular
 * expressions. A denial wins over an allow entry and over the default, whatever the order of the
 * calls. Expressions have to cover the whole text, and one that doesn't compile still matches its
 * own literal text. Each test builds its own matcher, so no entries carry over.
 */
#include <gtest/gtest.h>

#include <string>

#include "RegexListMatcher.hpp"

namespace
{
struct Case
{
    const char* subject;
    bool expected;
};

void expectMatches(const Util::RegexListMatcher& matcher, std::initializer_list<Case> cases)
{
    // The subject is printed in quotes so that a failure on the empty text can be recognised.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, matcher.match(c.subject)) << '"' << c.subject << '"';
}
} // namespace

TEST(RegexListMatcherTest, AllowListWithDenyExceptions)
{
    Util::RegexListMatcher matcher;
    EXPECT_FALSE(matcher.allowByDefault());
    matcher.allow("host[0-9]+");
    // "host13" also fits the allowed expression, so its refusal shows that the denial takes
    // precedence.
    matcher.deny("host13");
    // In Perl-style expressions '$' also matches before a final newline, so anchoring with it
    // alone would let "host1\n" through.
    expectMatches(matcher, {
                               { "host1", true },
                               { "HOST1", true }, // case-insensitive
                               { "host13", false },
                               { "myhost1", false }, // must cover the whole text
                               { "host1x", false },
                               { "host1\n", false },
                               { "", false },
                           });
}

TEST(RegexListMatcherTest, AllowByDefaultRefusesOnlyDenied)
{
    Util::RegexListMatcher matcher(true);
    // ".*" may be empty, so "TILE" is refused too, while "mytile" stays accepted because the match
    // must start at the first character.
    matcher.deny("tile.*");
    expectMatches(matcher, {
                               { "key type=input", true },
                               { "", true },
                               { "tilecombine part=0", false },
                               { "TILE", false },
                               { "mytile", true },
                           });
}

TEST(RegexListMatcherTest, EmptyMatcherWithoutDefaultRefusesEverything)
{
    Util::RegexListMatcher matcher;
    expectMatches(matcher, { { "anything", false }, { "", false } });
}

TEST(RegexListMatcherTest, DenyTakesEntryOutOfAllowList)
{
    Util::RegexListMatcher matcher;
    matcher.allow("example.com");
    EXPECT_TRUE(matcher.match("example.com"));
    matcher.deny("example.com");
    EXPECT_FALSE(matcher.match("example.com"));
    // Allowing again does not undo the denial.
    matcher.allow("example.com");
    EXPECT_FALSE(matcher.match("example.com"));
    matcher.clear();
    // Together with the last check this shows that clear() empties both lists: a kept allow entry
    // would match here, a kept denial would still refuse below.
    EXPECT_FALSE(matcher.match("example.com"));
    matcher.allow("example.com");
    EXPECT_TRUE(matcher.match("example.com"));
}

TEST(RegexListMatcherTest, InvalidExpressionsMatchOnlyLiterally)
{
    Util::RegexListMatcher matcher;
    matcher.allow("a(b");
    // Invalid alone, but put between parentheses for anchoring it becomes "(x)(y)", which is valid
    // and would match "xy".
    matcher.allow("x)(y");
    expectMatches(matcher, {
                               { "a(b", true },
                               { "A(B", false }, // the literal test is exact
                               { "ab", false },
                               { "x)(y", true },
                               { "xy", false },
                           });
}

TEST(RegexListMatcherTest, WholeTextMatchTriesEveryAlternative)
{
    Util::RegexListMatcher matcher;
    // The first alternative already matches the start of "host1". Comparing the length of that
    // match, 4 of 5 characters, would refuse the text, so the end has to be part of the match for
    // the second alternative to be tried.
    matcher.allow("host|host1");
    // "\Q" makes everything after it literal up to an "\E", which is absent here. An end anchor
    // simply appended would be taken as literal text and "a.b" would no longer match.
    matcher.allow("\\Qa.b");
    matcher.allow("192\\.168\\.0\\.[0-9]{1,3}");
    expectMatches(matcher, {
                               { "host", true },
                               { "host1", true },
                               { "host12", false },
                               { "a.b", true },
                               { "axb", false },
                               { "192.168.0.12", true },
                               { "192.168.0.1234", false },
                               { "10.192.168.0.1", false },
                           });
}
