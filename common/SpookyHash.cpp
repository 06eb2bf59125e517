/*
 * Turns bytes into a 128-bit hash along one of two paths: input under 192 bytes goes through a
 * four-word short hash, longer input through twelve words of state mixed 96 bytes at a time. The
 * incremental calls cannot know the total in advance, so they only buffer until 192 bytes have
 * come, which lets Final still take the short path over the buffer. Init must precede the first
 * Update; Final works on copies, so more input may follow it.
 */
#include "SpookyHash.hpp"

#include <cstring>
#include <endian.h>

namespace
{
/// Any odd constant with a mix of set and clear bits.
constexpr std::uint64_t Const = 0xdeadbeefdeadbeefULL;

using State = std::uint64_t[SpookyHash::NumVars];

// k must stay within 1 to 63, because a shift by 0 on one side means a shift by 64 on the other,
// which is undefined; the constants below all do.
inline std::uint64_t rot64(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

/// Input words are little-endian whatever the host and need no alignment.
inline std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return le64toh(word);
}

/// One round of the long hash over one block.
void mix(const unsigned char* block, State& s)
{
    // Rotation amounts of the twelve steps; each step follows the same pattern.
    static constexpr int Rot[SpookyHash::NumVars] = { 11, 32, 43, 31, 17, 28,
                                                      39, 57, 55, 54, 22, 46 };
    constexpr std::size_t N = SpookyHash::NumVars;
    // The words stay in place and the indices move round the ring instead: step 0 changes words 0,
    // 2 and 11, step 1 words 1, 3 and 0. Statement order is part of the result, as word i is XORed
    // onwards before its own rotation.
    for (std::size_t i = 0; i < N; ++i)
    {
        s[i] += load64(block + 8 * i);
        s[(i + 2) % N] ^= s[(i + 10) % N];
        s[(i + 11) % N] ^= s[i];
        s[i] = rot64(s[i], Rot[i]);
        s[(i + 11) % N] += s[(i + 1) % N];
    }
}

// Takes no input, it only stirs the state; end() runs it three times to spread the last block.
void endPartial(State& h)
{
    static constexpr int Rot[SpookyHash::NumVars] = { 44, 15, 34, 21, 38, 33,
                                                      10, 13, 38, 53, 42, 54 };
    constexpr std::size_t N = SpookyHash::NumVars;
    for (std::size_t i = 0; i < N; ++i)
    {
        h[(i + 11) % N] += h[(i + 1) % N];
        h[(i + 2) % N] ^= h[(i + 11) % N];
        h[(i + 1) % N] = rot64(h[(i + 1) % N], Rot[i]);
    }
}

/// Mixes in the last (padded) block and lets every bit affect every other.
void end(const unsigned char* block, State& h)
{
    for (std::size_t i = 0; i < SpookyHash::NumVars; ++i)
        h[i] += load64(block + 8 * i);

    endPartial(h);
    endPartial(h);
    endPartial(h);
}

void shortMix(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t& h3)
{
    // Each line rotates one word, adds the next and XORs the sum into the word after that,
    // wrapping from h3 to h0.
    h2 = rot64(h2, 50); h2 += h3; h0 ^= h2;
    h3 = rot64(h3, 52); h3 += h0; h1 ^= h3;
    h0 = rot64(h0, 30); h0 += h1; h2 ^= h0;
    h1 = rot64(h1, 41); h1 += h2; h3 ^= h1;
    h2 = rot64(h2, 54); h2 += h3; h0 ^= h2;
    h3 = rot64(h3, 48); h3 += h0; h1 ^= h3;
    h0 = rot64(h0, 38); h0 += h1; h2 ^= h0;
    h1 = rot64(h1, 37); h1 += h2; h3 ^= h1;
    h2 = rot64(h2, 62); h2 += h3; h0 ^= h2;
    h3 = rot64(h3, 34); h3 += h0; h1 ^= h3;
    h0 = rot64(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = rot64(h1, 36); h1 += h2; h3 ^= h1;
}

void shortEnd(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t& h3)
{
    h3 ^= h2; h2 = rot64(h2, 15); h3 += h2;
    h0 ^= h3; h3 = rot64(h3, 52); h0 += h3;
    h1 ^= h0; h0 = rot64(h0, 26); h1 += h0;
    h2 ^= h1; h1 = rot64(h1, 51); h2 += h1;
    h3 ^= h2; h2 = rot64(h2, 28); h3 += h2;
    h0 ^= h3; h3 = rot64(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = rot64(h0, 47); h1 += h0;
    h2 ^= h1; h1 = rot64(h1, 54); h2 += h1;
    h3 ^= h2; h2 = rot64(h2, 32); h3 += h2;
    h0 ^= h3; h3 = rot64(h3, 25); h0 += h3;
    h1 ^= h0; h0 = rot64(h0, 63); h1 += h0;
}

/// The starting state of the long hash.
void seedState(State& h, std::uint64_t seed1, std::uint64_t seed2)
{
    for (std::size_t i = 0; i < SpookyHash::NumVars; i += 3)
    {
        h[i] = seed1;
        h[i + 1] = seed2;
        h[i + 2] = Const;
    }
}

/// Pads the last partial block (fewer than BlockSize bytes) and finishes the long hash.
void finishLong(const unsigned char* tail, std::size_t remainder, State& h)
{
    // The tail is at most 95 bytes, so the last byte is free for its length. This keeps a tail
    // apart from the same tail with zeros appended; for 200 bytes of input the tail is 8 bytes and
    // byte 95 holds 8.
    unsigned char block[SpookyHash::BlockSize] = {};
    std::memcpy(block, tail, remainder);
    block[SpookyHash::BlockSize - 1] = static_cast<unsigned char>(remainder);
    end(block, h);
}
} // namespace

void SpookyHash::Short(const void* message, std::size_t length, std::uint64_t* hash1,
                       std::uint64_t* hash2)
{
    const unsigned char* p = static_cast<const unsigned char*>(message);
    std::size_t remainder = length % 32;
    std::uint64_t a = *hash1;
    std::uint64_t b = *hash2;
    std::uint64_t c = Const;
    std::uint64_t d = Const;

    if (length > 15)
    {
        // With 50 bytes this runs once and leaves 18; the half step below takes 16 more and leaves
        // 2. From 16 to 31 bytes it does not run at all.
        for (const unsigned char* stop = p + (length / 32) * 32; p < stop; p += 32)
        {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            a += load64(p + 16);
            b += load64(p + 24);
        }

        if (remainder >= 16)
        {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The last 0..15 bytes, little-endian: bytes 0-7 into c, 8-15 into d.
    d += static_cast<std::uint64_t>(length) << 56;
    if (remainder == 0)
    {
        c += Const;
        d += Const;
    }
    // At most 15 bytes remain, so the last shift into d is 48 and the top byte is left to the
    // length added above.
    for (std::size_t i = 0; i < remainder; ++i)
    {
        const std::uint64_t byte = p[i];
        if (i < 8)
            c += byte << (8 * i);
        else
            d += byte << (8 * (i - 8));
    }

    shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

void SpookyHash::Hash128(const void* message, std::size_t length, std::uint64_t* hash1,
                         std::uint64_t* hash2)
{
    if (length < BufSize)
    {
        Short(message, length, hash1, hash2);
        return;
    }

    State h;
    seedState(h, *hash1, *hash2);

    const unsigned char* p = static_cast<const unsigned char*>(message);
    const unsigned char* stop = p + (length / BlockSize) * BlockSize;
    for (; p < stop; p += BlockSize)
        mix(p, h);

    // The loop has left p at the first byte not mixed. This runs even when the remainder is 0,
    // with an otherwise empty block.
    finishLong(p, length % BlockSize, h);
    *hash1 = h[0];
    *hash2 = h[1];
}

void SpookyHash::Init(std::uint64_t seed1, std::uint64_t seed2)
{
    _length = 0;
    _remainder = 0;
    // Until 192 bytes have come the first two words merely store the seeds; the others may hold
    // leftovers of an earlier hash, which seedState() replaces.
    _state[0] = seed1;
    _state[1] = seed2;
}

void SpookyHash::Update(const void* message, std::size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(message);
    unsigned char* buffer = reinterpret_cast<unsigned char*>(_data);

    // Too little for the long hash yet: just keep it.
    if (_remainder + length < BufSize)
    {
        // An empty update may pass a null pointer, which memcpy must not receive.
        if (length > 0)
            std::memcpy(buffer + _remainder, p, length);
        _length += length;
        _remainder += length;
        return;
    }

    State h;
    // Tests the length before this call's bytes are added: below 192 nothing has been mixed yet,
    // so the state must be seeded rather than loaded.
    if (_length < BufSize)
        seedState(h, _state[0], _state[1]);
    else
        std::memcpy(h, _state, sizeof(h));

    _length += length;

    // Complete the buffered two blocks first.
    if (_remainder > 0)
    {
        // The check above guarantees that length covers this prefix. After 100 buffered bytes, an
        // update of 100 gives 92 to the buffer and leaves 8 for the next round.
        const std::size_t prefix = BufSize - _remainder;
        std::memcpy(buffer + _remainder, p, prefix);
        mix(buffer, h);
        mix(buffer + BlockSize, h);
        p += prefix;
        length -= prefix;
    }

    const unsigned char* stop = p + (length / BlockSize) * BlockSize;
    for (; p < stop; p += BlockSize)
        mix(p, h);

    _remainder = length % BlockSize;
    if (_remainder > 0)
        std::memcpy(buffer, p, _remainder);

    std::memcpy(_state, h, sizeof(h));
}

void SpookyHash::Final(std::uint64_t* hash1, std::uint64_t* hash2) const
{
    const unsigned char* buffer = reinterpret_cast<const unsigned char*>(_data);

    // Nothing has been mixed at this point, so the buffer still holds the whole input.
    if (_length < BufSize)
    {
        *hash1 = _state[0];
        *hash2 = _state[1];
        Short(buffer, _length, hash1, hash2);
        return;
    }

    State h;
    std::memcpy(h, _state, sizeof(h));

    std::size_t remainder = _remainder;
    // Small updates after a long one can leave up to 191 bytes buffered, hence one full block may
    // be waiting, while finishLong() accepts only less than a block.
    if (remainder >= BlockSize)
    {
        mix(buffer, h);
        buffer += BlockSize;
        remainder -= BlockSize;
    }

    finishLong(buffer, remainder, h);
    *hash1 = h[0];
    *hash2 = h[1];
}
