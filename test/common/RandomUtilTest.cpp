/*
 * Checks the conversion between numbers and hexadecimal ids, the random text and byte generators,
 * and the ids counted up within a process. Ids have fixed expected texts in tables, while random
 * output can only be held to its length, its alphabet and not repeating itself. The generator
 * tests therefore share one helper and three alphabets. The remaining tests depend on nothing but
 * the functions they call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <unistd.h>

#include "RandomUtil.hpp"

namespace
{
// An empty text passes with any alphabet, so callers compare the length separately.
bool allOf(const std::string& text, const std::string& alphabet)
{
    return text.find_first_not_of(alphabet) == std::string::npos;
}

const std::string HexDigits = "0123456789abcdef";
// Without '=', so a padded result fails as holding a foreign character.
const std::string Base64Chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Neither '+' nor '/' is here: a '/' in a file name would split it into a directory and a name.
const std::string FilenameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
} // namespace

TEST(RandomUtilTest, EncodeIdPadsToMinimumWidth)
{
    const struct
    {
        std::uint64_t number;
        // The least number of digits, filled with zeros in front: 255 is "ff", so width 4 gives
        // "00ff".
        int padding;
        const char* expected;
    } cases[] = {
        { 255, 4, "00ff" },
        { 0, 0, "0" },
        { 0, 3, "000" },
        { 10, 3, "00a" },
        { 291, 2, "123" }, // the width is a minimum, never a cut
        { 4096, 3, "1000" },
        { UINT64_MAX, 0, "ffffffffffffffff" },
        { 0xabcdef, 8, "00abcdef" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::encodeId(c.number, c.padding))
            << c.number << " width " << c.padding;
}

TEST(RandomUtilTest, DecodeIdReadsHexadecimal)
{
    // Text that can't be read gives 0, which a caller can't tell from a real id of zero. The last
    // entry has 17 digits, one more than 64 bits can hold.
    const struct
    {
        const char* text;
        std::uint64_t expected;
    } cases[] = {
        { "ff", 255 },
        { "FF", 255 },
        { "00ff", 255 },
        { "1000", 4096 },
        { "ffffffffffffffff", UINT64_MAX },
        { "zz", 0 },
        { "", 0 },
        { "-1", 0 },
        { "10000000000000000", 0 }, // more than 64 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::decodeId(c.text)) << '"' << c.text << '"';
}

TEST(RandomUtilTest, EncodeIdRoundTrips)
{
    // Width 20 is more than the 16 digits of a 64-bit number, so decoding has to accept surplus
    // leading zeros.
    for (const std::uint64_t number : { std::uint64_t(0), std::uint64_t(1), std::uint64_t(0xfff),
                                        std::uint64_t(1) << 63, UINT64_MAX })
        for (const int padding : { 0, 3, 20 })
            EXPECT_EQ(number, Util::decodeId(Util::encodeId(number, padding)));
}

TEST(RandomUtilTest, RandomTextsHaveLengthAndAlphabet)
{
    // Lengths 1 and 5 fill neither whole pairs of hex digits nor whole groups of four Base64
    // characters, so the result must be cut to the exact length.
    const std::size_t lengths[] = { 0, 1, 5, 8, 16, 100, 1000 };
    for (const std::size_t length : lengths)
    {
        const std::string hex = Util::rng::getHexString(length);
        EXPECT_EQ(length, hex.size());
        EXPECT_TRUE(allOf(hex, HexDigits)) << hex;

        const std::string hard = Util::rng::getHardRandomHexString(length);
        EXPECT_EQ(length, hard.size());
        EXPECT_TRUE(allOf(hard, HexDigits)) << hard;

        // No line breaks or padding, however long.
        const std::string b64 = Util::rng::getB64String(length);
        EXPECT_EQ(length, b64.size());
        EXPECT_TRUE(allOf(b64, Base64Chars)) << b64;

        const std::string name = Util::rng::getFilename(length);
        EXPECT_EQ(length, name.size());
        EXPECT_TRUE(allOf(name, FilenameChars)) << name;
    }
}

TEST(RandomUtilTest, RandomTextsDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i)
    {
        seen.insert(Util::rng::getHexString(32));
        seen.insert(Util::rng::getHardRandomHexString(32));
        seen.insert(Util::rng::getFilename(32));
    }
    // 20 rounds of three texts; the set drops duplicates, so a text shared between two generators
    // would show as well.
    EXPECT_EQ(60u, seen.size());

    std::set<unsigned> numbers;
    for (int i = 0; i < 20; ++i)
        numbers.insert(Util::rng::getNext());
    Util::rng::reseed();
    for (int i = 0; i < 20; ++i)
        numbers.insert(Util::rng::getNext());
    // Of 40 draws a few may coincide by chance, but a reseed that started the same sequence again
    // would leave only about 20 distinct numbers.
    EXPECT_GT(numbers.size(), 30u);
}

TEST(RandomUtilTest, GetBytesGivesTheCountAsked)
{
    EXPECT_TRUE(Util::rng::getBytes(0).empty());
    const std::vector<char> bytes = Util::rng::getBytes(4096);
    // Must stop here on failure, since the next check reads bytes[0].
    ASSERT_EQ(4096u, bytes.size());
    // 4096 random bytes all equal to one value would mean nothing was read.
    EXPECT_FALSE(std::all_of(bytes.begin(), bytes.end(), [&](char c) { return c == bytes[0]; }));
}

TEST(RandomUtilTest, UniqueIdCountsUpWithinTheProcess)
{
    const std::string first = Util::UniqueId();
    const std::string second = Util::UniqueId();
    const std::string pid = std::to_string(::getpid()) + '/';
    ASSERT_EQ(0u, first.find(pid)) << first;
    ASSERT_EQ(0u, second.find(pid)) << second;
    // The ids look like "4711/7" and "4711/8": same process, counter one higher. This holds only
    // while no other thread takes an id between the two calls.
    EXPECT_EQ(std::stoul(first.substr(pid.size())) + 1, std::stoul(second.substr(pid.size())));
}
