/*
 * Hashes fixed byte patterns in one call and in pieces, and demands the same pair of 64-bit halves
 * from both. Two tables tie the low 32 bits to known values; the other tests compare results with
 * each other over splits, alignments, seeds and repeated Final calls. Many lengths lie next to 96
 * and 192, the block and buffer sizes of SpookyHash, where the code changes its path. A streamed
 * hash runs through Init, then Update for each piece, then Final.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "SpookyHash.hpp"

namespace
{
using Hash = std::pair<std::uint64_t, std::uint64_t>;

/// The input of the published test: byte i is i + 128.
std::vector<unsigned char> testBytes(std::size_t length)
{
    // Byte 127 is 255 and byte 128 wraps to 0, so the pattern repeats every 256 bytes.
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i + 128);
    return bytes;
}

Hash oneShot(const unsigned char* data, std::size_t length, std::uint64_t seed1,
             std::uint64_t seed2)
{
    // The same two variables carry the seeds in and the hash out, so they must be set before each
    // call.
    Hash hash(seed1, seed2);
    SpookyHash::Hash128(data, length, &hash.first, &hash.second);
    return hash;
}

/// Hashes data in pieces of the given sizes (the last piece takes the rest).
Hash incremental(const unsigned char* data, std::size_t length, std::uint64_t seed1,
                 std::uint64_t seed2, const std::vector<std::size_t>& pieces)
{
    SpookyHash state;
    state.Init(seed1, seed2);
    std::size_t pos = 0;
    for (std::size_t piece : pieces)
    {
        // Cut to what is left, so one list of pieces serves any length. For 191 bytes the sizes
        // 95, 97, 96 become 95, 96, 0: Update is also called with no bytes and must then change
        // nothing.
        piece = std::min(piece, length - pos);
        state.Update(data + pos, piece);
        pos += piece;
    }
    state.Update(data + pos, length - pos);

    // Output only; here the seeds went in through Init.
    Hash hash;
    state.Final(&hash.first, &hash.second);
    return hash;
}

/// Low 32 bits of the first half, seeds 0 and 0, for lengths 0 to 47 of testBytes.
const std::uint32_t Published[] = {
    0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf, 0x8223b279, 0x5bcb315e, 0x53fe88a1, 0xf9f1a233,
    0xee193982, 0x54f86f29, 0xc8772d36, 0x9ed60886, 0x5f23d1da, 0x1ed9f474, 0xf2ef0c89, 0x83ec01f9,
    0xf274736c, 0x7e9ac0df, 0xc7aed250, 0xb1015811, 0xe23470f5, 0x48ac20c4, 0xe2ab3cd5, 0x608f8363,
    0xd0639e68, 0xc4e8e7ab, 0x863c7c5b, 0x4ea63579, 0x99ae8622, 0x170c658b, 0x149ba493, 0x027bca7c,
    0xe5cfc8b6, 0xce01d9d7, 0x11103330, 0x5d1f5ed4, 0xca720ecb, 0xef408aec, 0x733b90ec, 0x855737a6,
    0x9856c65f, 0x647411f7, 0x50777c74, 0xf0f1a8b7, 0x9d7e55a5, 0xc68dd371, 0xfc1af2cc, 0x75728d0a,
};

/// The same for lengths 192 to 207 (the long hash), from an independent reference computation.
const std::uint32_t LongHash[] = {
    0x77e012bd, 0x2d05114c, 0xaecf2ddd, 0xb2a2b4aa, 0xb9429546, 0x55dce815, 0xc89138f8, 0x46dcae20,
    0x1f6f7162, 0x0c557ebc, 0x5b996932, 0xafbbe7e2, 0xd2bd5f62, 0xff475b9f, 0x9cec7108, 0xeaddcffb,
};
} // namespace

TEST(SpookyHashTest, KnownValuesOneShotAndIncremental)
{
    const std::vector<unsigned char> bytes = testBytes(512);
    const auto check = [&](std::size_t length, std::uint32_t expected)
    {
        SCOPED_TRACE(length);
        EXPECT_EQ(expected, static_cast<std::uint32_t>(oneShot(bytes.data(), length, 0, 0).first));
        EXPECT_EQ(expected,
                  static_cast<std::uint32_t>(incremental(bytes.data(), length, 0, 0, {}).first));
        // Uneven pieces leave the buffer partly filled between calls. A length of 10 is fed as 1,
        // 7 and 2 bytes, then twice nothing.
        EXPECT_EQ(expected, static_cast<std::uint32_t>(
                                incremental(bytes.data(), length, 0, 0, { 1, 7, 16 }).first));

        // The short variant alone gives the same for short messages.
        if (length < SpookyHash::BufSize)
        {
            Hash hash(0, 0);
            SpookyHash::Short(bytes.data(), length, &hash.first, &hash.second);
            EXPECT_EQ(expected, static_cast<std::uint32_t>(hash.first));
        }
    };

    // The index is the message length, so the first entry belongs to the empty message.
    for (std::size_t length = 0; length < std::size(Published); ++length)
        check(length, Published[length]);
    // Index 0 stands for 192 bytes and index 15 for 207, all past the limit of the short variant.
    for (std::size_t i = 0; i < std::size(LongHash); ++i)
        check(192 + i, LongHash[i]);
}

TEST(SpookyHashTest, IncrementalMatchesOneShotAtEverySplit)
{
    const std::vector<unsigned char> bytes = testBytes(700);
    // Multiples of 16, 32 and 96 together with their neighbours, where a block is just short, full
    // or just exceeded.
    const std::size_t lengths[] = { 0,   1,   15,  16,  31,  32,  95,  96,  97,
                                    191, 192, 193, 287, 288, 383, 384, 385, 700 };
    for (std::size_t length : lengths)
    {
        const Hash expected = oneShot(bytes.data(), length, 0x0123456789abcdefULL, 42);
        // Both ends are included: a split at 0 or at the full length makes one of the two updates
        // empty.
        for (std::size_t split = 0; split <= length; ++split)
        {
            SCOPED_TRACE(::testing::Message() << "length " << length << " split " << split);
            ASSERT_EQ(expected,
                      incremental(bytes.data(), length, 0x0123456789abcdefULL, 42, { split }));
        }
    }
}

TEST(SpookyHashTest, PieceSizesDoNotMatter)
{
    const std::vector<unsigned char> bytes = testBytes(1000);
    // Several lists meet the 192-byte buffer exactly, as 191 + 1 and 95 + 97 do, and 190, 1, 1, 1
    // steps across it byte by byte. The second list adds up to 788, so for 1000 bytes the last
    // update takes 212.
    const std::vector<std::vector<std::size_t>> splits = {
        std::vector<std::size_t>(1000, 1), // one byte per call
        { 0, 0, 191, 1, 96, 0, 500 },
        { 95, 97, 96, 192, 5 },
        { 190, 1, 1, 1, 300 },
        { 250, 250, 250 },
    };
    for (std::size_t length : { 191, 192, 193, 1000 })
    {
        const Hash expected = oneShot(bytes.data(), length, 7, 9);
        for (const auto& pieces : splits)
            EXPECT_EQ(expected, incremental(bytes.data(), length, 7, 9, pieces)) << length;
    }
}

TEST(SpookyHashTest, UnalignedInputHashesTheSame)
{
    const std::vector<unsigned char> aligned = testBytes(400);
    // Room for the largest shift: 7 + 400 bytes fit into 408. Offsets 1 to 7 cover every
    // misalignment of a 64-bit word.
    std::vector<unsigned char> shifted(aligned.size() + 8);
    for (std::size_t offset = 1; offset < 8; ++offset)
    {
        std::copy(aligned.begin(), aligned.end(), shifted.begin() + offset);
        for (std::size_t length : { 7, 33, 191, 192, 400 })
        {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << " length " << length);
            const Hash expected = oneShot(aligned.data(), length, 1, 2);
            EXPECT_EQ(expected, oneShot(shifted.data() + offset, length, 1, 2));
            // The first piece of 3 bytes moves the later reads to yet another alignment.
            EXPECT_EQ(expected, incremental(shifted.data() + offset, length, 1, 2, { 3, 100 }));
        }
    }
}

TEST(SpookyHashTest, SeedsAndContentChangeTheHash)
{
    const std::vector<unsigned char> bytes = testBytes(300);
    // Length 0 is included because the seeds alone must already change the hash.
    for (std::size_t length : { 0, 10, 191, 192, 300 })
    {
        SCOPED_TRACE(length);
        const Hash base = oneShot(bytes.data(), length, 1, 2);
        EXPECT_NE(base, oneShot(bytes.data(), length, 2, 2));
        EXPECT_NE(base, oneShot(bytes.data(), length, 1, 3));
        if (length > 0)
        {
            std::vector<unsigned char> changed(bytes.begin(), bytes.begin() + length);
            // A single flipped bit in the last byte shows that the tail of the message is not
            // dropped.
            changed[length - 1] ^= 1;
            EXPECT_NE(base, oneShot(changed.data(), length, 1, 2));
        }
    }
}

TEST(SpookyHashTest, FinalCanBeRepeatedAndContinued)
{
    const std::vector<unsigned char> bytes = testBytes(500);
    SpookyHash state;
    state.Init(3, 4);
    // 250 bytes are past the 192-byte buffer, so the state is already on the long path when Final
    // is called.
    state.Update(bytes.data(), 250);

    Hash first;
    Hash again;
    state.Final(&first.first, &first.second);
    // Final has to leave the state as it was, or this second call and the update below would give
    // other results.
    state.Final(&again.first, &again.second);
    EXPECT_EQ(first, again);
    EXPECT_EQ(oneShot(bytes.data(), 250, 3, 4), first);

    state.Update(bytes.data() + 250, 250);
    Hash whole;
    state.Final(&whole.first, &whole.second);
    EXPECT_EQ(oneShot(bytes.data(), 500, 3, 4), whole);
}
