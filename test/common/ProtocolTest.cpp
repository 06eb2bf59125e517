/*
 * Pins how numbers, strings and keywords are read from "name=value" tokens, token lists and whole
 * messages, and how versions and abbreviated messages are formed. Most tests are tables, with one
 * row per rule and SCOPED_TRACE naming the row that failed. Output variables start with a marker
 * value, so the tests see not only whether a call succeeded but also whether a failed call left
 * the output alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Protocol.hpp"

namespace
{
// No row expects this as a parsed number, so finding it afterwards proves that the output was not
// written, which a start value of 0 could not show.
constexpr int Untouched = 777;
} // namespace

TEST(ProtocolTest, I32FromString)
{
    // Leading blanks, a sign and trailing text are accepted, so "12px" gives 12; without a digit
    // at the start the call fails. 4294967297 is 2^32 + 1 and would turn into 1 if only the low 32
    // bits were kept.
    const struct
    {
        std::string text;
        std::int32_t value;
        bool success;
    } cases[] = {
        { "42", 42, true },
        { "  -17", -17, true },
        { "+5", 5, true },
        { "12px", 12, true },
        { "2147483647", 2147483647, true },
        { "-2147483648", INT32_MIN, true },
        // Out of 32-bit range must fail, never wrap to the low bits.
        { "2147483648", 0, false },
        { "-2147483649", 0, false },
        { "4294967297", 0, false },
        { "99999999999999999999", 0, false },
        { "", 0, false },
        { "-", 0, false },
        { "px12", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto result = Util::i32FromString(c.text);
        EXPECT_EQ(c.success, result.second);
        // The number is compared on success only; what the pair holds after a failure is left
        // open.
        if (c.success)
        {
            EXPECT_EQ(c.value, result.first);
        }
    }
}

TEST(ProtocolTest, I32FromStringIgnoresEarlierErrno)
{
    // The C number functions set errno on overflow but do not clear it on success. An ERANGE left
    // from before would make a good "7" look out of range.
    errno = ERANGE;
    EXPECT_EQ(std::make_pair(std::int32_t(7), true), Util::i32FromString("7"));
}

TEST(ProtocolTest, GetTokenInteger)
{
    // There are two kinds of failure. Text without digits, as in "part=x", fails but writes 0,
    // while an empty value, another name or a number out of range leaves the output as it was.
    // Names are case-sensitive and must match in full.
    const struct
    {
        std::string token;
        bool success;
        int value; // expected output afterwards
    } cases[] = {
        { "part=3", true, 3 },
        { "part=-3", true, -3 },
        { "part=12px", true, 12 },
        { "part= 4", true, 4 },
        { "part=2147483647", true, 2147483647 },
        { "part=-2147483648", true, INT32_MIN },
        { "part=x", false, 0 },
        { "part=", false, Untouched },
        { "part", false, Untouched },
        { "partx=3", false, Untouched },
        { "Part=3", false, Untouched },
        { "par=3", false, Untouched },
        { "xpart=3", false, Untouched },
        // Out of range: refused, output kept.
        { "part=4294967297", false, Untouched },
        { "part=2147483648", false, Untouched },
        { "part=-2147483649", false, Untouched },
        { "part=99999999999999999999", false, Untouched },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.token);
        int value = Untouched;
        // The name goes in as a std::string here and as a literal below, so both ways of calling
        // are held to the same row.
        EXPECT_EQ(c.success, ZORVProtocol::getTokenInteger(c.token, std::string("part"), value));
        EXPECT_EQ(c.value, value);

        // The literal-name form follows the same rules.
        int literal = Untouched;
        EXPECT_EQ(c.success, ZORVProtocol::getTokenInteger(c.token, "part", literal));
        EXPECT_EQ(c.value, literal);
    }
}

TEST(ProtocolTest, GetTokenIntegerLiteralNameLengths)
{
    // The names are 1, 5, 8 and 14 characters long, since the literal form must find the '=' at
    // the right place for each length.
    int value = 0;
    EXPECT_TRUE(ZORVProtocol::getTokenInteger("x=1", "x", value));
    EXPECT_EQ(1, value);
    EXPECT_TRUE(ZORVProtocol::getTokenInteger("width=256", "width", value));
    EXPECT_EQ(256, value);
    EXPECT_TRUE(ZORVProtocol::getTokenInteger("tileposx=-5", "tileposx", value));
    EXPECT_EQ(-5, value);
    EXPECT_TRUE(ZORVProtocol::getTokenInteger("tilewidthtwips=3840", "tilewidthtwips", value));
    EXPECT_EQ(3840, value);
}

TEST(ProtocolTest, GetTokenUnsigned)
{
    // Each token is read in both widths. 4294967295 is the largest 32-bit value; 4294967297 fits
    // only 64 bits, and 18446744073709551616 is one too large even there.
    const struct
    {
        std::string token;
        bool success32;
        std::uint32_t value32;
        bool success64;
        std::uint64_t value64;
    } cases[] = {
        { "n=5", true, 5, true, 5 },
        { "n=4294967295", true, 4294967295u, true, 4294967295u },
        { "n=4294967297", false, 9, true, 4294967297ull },
        { "n=18446744073709551615", false, 9, true, 18446744073709551615ull },
        { "n=18446744073709551616", false, 9, false, 9 },
        // A negative number is not an unsigned value (the library would negate it).
        { "n=-1", false, 9, false, 9 },
        { "n= -4", false, 9, false, 9 },
        { "n=-0", true, 0, true, 0 },
        { "n=7kb", true, 7, true, 7 },
        { "n=k", false, 0, false, 0 },
        { "n=", false, 9, false, 9 },
        { "m=5", false, 9, false, 9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.token);
        // Outputs start at 9. A refused value leaves the 9, but "n=k", which has no digits, leaves
        // 0 in both widths.
        std::uint32_t value32 = 9;
        EXPECT_EQ(c.success32, ZORVProtocol::getTokenUInt32(c.token, "n", value32));
        EXPECT_EQ(c.value32, value32);

        std::uint64_t value64 = 9;
        EXPECT_EQ(c.success64, ZORVProtocol::getTokenUInt64(c.token, "n", value64));
        EXPECT_EQ(c.value64, value64);
    }
}

TEST(ProtocolTest, GetTokenString)
{
    // The value is everything after the first '=', so the second one in the address stays part of
    // it. An empty value counts as found and clears the output, whereas a token without '='
    // changes nothing.
    const struct
    {
        std::string token;
        bool success;
        std::string value;
    } cases[] = {
        { "url=http://x/y?a=b", true, "http://x/y?a=b" },
        { "url=", true, "" },
        { "url", false, "unchanged" },
        { "urlx=1", false, "unchanged" },
        { "URL=1", false, "unchanged" },
        { "ur=1", false, "unchanged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.token);
        std::string value = "unchanged";
        EXPECT_EQ(c.success, ZORVProtocol::getTokenString(c.token, "url", value));
        EXPECT_EQ(c.value, value);
    }
}

TEST(ProtocolTest, GetTokenKeyword)
{
    const std::map<std::string, int> map{ { "bold", 1 }, { "italic", 2 }, { "", 3 } };
    // Quotes are removed only as a pair, so 'bold' matches but a single opening quote does not.
    // The rest must equal a key exactly: "Bold" and "bolder" are refused and the output is kept.
    const struct
    {
        std::string token;
        bool success;
        int value;
    } cases[] = {
        { "kind=bold", true, 1 },
        { "kind='bold'", true, 1 },
        { "kind=italic", true, 2 },
        { "kind=''", true, 3 },
        { "kind=Bold", false, Untouched },
        { "kind='bold", false, Untouched },
        { "kind=bolder", false, Untouched },
        { "kind='", false, Untouched },
        { "kinds=bold", false, Untouched },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.token);
        int value = Untouched;
        EXPECT_EQ(c.success, ZORVProtocol::getTokenKeyword(c.token, "kind", map, value));
        EXPECT_EQ(c.value, value);
    }
}

TEST(ProtocolTest, TokenListFormsUseFirstMatch)
{
    // The name comes up more than once, to show which token wins. For part it is the first one
    // that parses: "part=x" is passed over, 4 is taken and 5 is never reached.
    const StringVector tokens = Util::tokenize("cmd part=x part=4 part=5 url=a url=b kind=on", ' ');

    int part = Untouched;
    EXPECT_TRUE(ZORVProtocol::getTokenInteger(tokens, "part", part));
    EXPECT_EQ(4, part);

    std::string url;
    EXPECT_TRUE(ZORVProtocol::getTokenString(tokens, "url", url));
    EXPECT_EQ("a", url);

    const std::map<std::string, int> map{ { "on", 1 } };
    int kind = Untouched;
    EXPECT_TRUE(ZORVProtocol::getTokenKeyword(tokens, "kind", map, kind));
    EXPECT_EQ(1, kind);

    // When no token has the name, the output keeps its marker; an empty list is simply a failure.
    int missing = Untouched;
    EXPECT_FALSE(ZORVProtocol::getTokenInteger(tokens, "width", missing));
    EXPECT_EQ(Untouched, missing);
    EXPECT_FALSE(ZORVProtocol::getTokenInteger(StringVector(), "part", missing));
}

TEST(ProtocolTest, GetTokenStringFromMessage)
{
    // The name must open the message or follow a separator, so "xid=1 id=2" gives 2, not 1. The
    // value ends at a blank or line break. An empty value is found in "id= b" but refused when
    // "id=" ends the message.
    const struct
    {
        std::string message;
        std::string name;
        bool success;
        std::string value;
    } cases[] = {
        { "x=1 id=7 y", "id", true, "7" },
        { "id=7", "id", true, "7" },
        { "xid=7", "id", false, "" },
        { "id 7", "id", false, "" },
        { "xid=1 id=2", "id", true, "2" },
        { "a id=line\nid=next", "id", true, "line" },
        { "a id= b", "id", true, "" },
        { "id=", "id", false, "" },
        { "id", "id", false, "" },
        { "x=1 ids=7", "id", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        std::string value;
        EXPECT_EQ(c.success, ZORVProtocol::getTokenStringFromMessage(c.message, c.name, value));
        EXPECT_EQ(c.value, value);
    }
}

TEST(ProtocolTest, GetTokenKeywordFromMessage)
{
    const std::map<std::string, int> map{ { "save", 1 }, { "close", 2 } };
    int value = Untouched;
    // The quotes around the keyword are removed here as well, so 'close' maps to 2.
    EXPECT_TRUE(
        ZORVProtocol::getTokenKeywordFromMessage("cmd a=1 kind='close'", "kind", map, value));
    EXPECT_EQ(2, value);

    // Only the first line is read.
    value = Untouched;
    EXPECT_FALSE(ZORVProtocol::getTokenKeywordFromMessage("cmd\nkind=save", "kind", map, value));
    EXPECT_EQ(Untouched, value);
}

TEST(ProtocolTest, ParseVersion)
{
    // A missing number is -1 and a missing patch is empty. Separators at the front are skipped, so
    // "..3.4" is 3 and 4. The patch must follow a '-': "1.2.3" has none, and "1.2-3-4" gives only
    // "3".
    const struct
    {
        std::string text;
        int major;
        int minor;
        std::string patch;
    } cases[] = {
        { "0.1", 0, 1, "" },   { "6.4-2", 6, 4, "2" },     { "7", 7, -1, "" },
        { "", -1, -1, "" },    { "1.2.3", 1, 2, "" },      { "1.2-3-4", 1, 2, "3" },
        { "..3.4", 3, 4, "" }, { "10.20-beta", 10, 20, "beta" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::make_tuple(c.major, c.minor, c.patch), ZORVProtocol::ParseVersion(c.text));
    }
}

TEST(ProtocolTest, ParseVersionThrowsOnBadNumbers)
{
    // Callers must expect exceptions: text that is no number throws invalid_argument, and one too
    // large for int throws out_of_range. 4294967296 is 2^32 and must not wrap to 0.
    EXPECT_THROW(ZORVProtocol::ParseVersion("x.1"), std::invalid_argument);
    EXPECT_THROW(ZORVProtocol::ParseVersion("1.y"), std::invalid_argument);
    EXPECT_THROW(ZORVProtocol::ParseVersion("4294967296.1"), std::out_of_range);
}

TEST(ProtocolTest, AbbreviatedMessageStringForm)
{
    // 502 characters still pass whole, while 600 are cut to 501 plus dots. A line break as the
    // last character is kept, but one with text after it ends the output there. An empty message
    // gives just the dots.
    const std::string long600(600, 'a');
    const std::string long502(502, 'b');
    const struct
    {
        std::string message;
        std::string expected;
    } cases[] = {
        { "", "..." },
        { "short", "short" },
        { "line\n", "line\n" },
        { "line\nmore", "line..." },
        { "\nmore", "..." },
        { long502, long502 },
        { long600, std::string(501, 'a') + "..." },
        { std::string(550, 'c') + "\nx", std::string(501, 'c') + "..." },
    };

    for (const auto& c : cases)
    {
        // Only the first 20 characters go into the trace, so a failing long row stays readable.
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(c.expected, ZORVProtocol::getAbbreviatedMessage(c.message));
    }
}

TEST(ProtocolTest, AbbreviatedMessagePointerForm)
{
    const std::string long600(600, 'a');
    // This form has its own limits: it shows at most 500 characters and drops a final line break.
    // At 501 characters one is lost without dots; the dots begin at 502.
    const struct
    {
        std::string message;
        std::string expected;
    } cases[] = {
        { "short", "short" },
        { "line\n", "line" },
        { "line\nmore", "line..." },
        { std::string(501, 'b'), std::string(500, 'b') },
        { std::string(502, 'b'), std::string(500, 'b') + "..." },
        { long600, std::string(500, 'a') + "..." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(c.expected, ZORVProtocol::getAbbreviatedMessage(
                                  c.message.data(), static_cast<int>(c.message.size())));
    }

    // A null pointer gives an empty string whatever the length says, and so does a zero or
    // negative length with valid text. No dots are added, unlike the string form for an empty
    // message.
    EXPECT_EQ("", ZORVProtocol::getAbbreviatedMessage(nullptr, 10));
    EXPECT_EQ("", ZORVProtocol::getAbbreviatedMessage("abc", 0));
    EXPECT_EQ("", ZORVProtocol::getAbbreviatedMessage("abc", -1));
}
