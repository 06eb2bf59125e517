// A fast non-cryptographic 128-bit hash of byte buffers (SpookyHash V2).
#pragma once

#include <cstddef>
#include <cstdint>

// Thread: its user's; a hash state, not shared.
class SpookyHash
{
public:
    /// One-shot hash: *hash1 and *hash2 are the seeds on entry and the result on return.
    static void Hash128(const void* message, std::size_t length, std::uint64_t* hash1,
                        std::uint64_t* hash2);

    /// The variant for messages shorter than BufSize bytes; same contract as Hash128.
    static void Short(const void* message, std::size_t length, std::uint64_t* hash1,
                      std::uint64_t* hash2);

    /// Incremental hashing: Init, any number of Update calls, then Final. Gives the same
    /// result as Hash128 over the concatenated input.
    void Init(std::uint64_t seed1, std::uint64_t seed2);
    void Update(const void* message, std::size_t length);
    void Final(std::uint64_t* hash1, std::uint64_t* hash2) const;

    /// Words of internal state.
    static constexpr std::size_t NumVars = 12;
    /// Bytes consumed by one round of the long hash.
    static constexpr std::size_t BlockSize = NumVars * 8;
    /// Messages shorter than this use the short hash.
    static constexpr std::size_t BufSize = 2 * BlockSize;

private:
    /// Input not yet mixed: up to two blocks.
    std::uint64_t _data[2 * NumVars] = {};
    std::uint64_t _state[NumVars] = {};
    std::size_t _length = 0;
    std::size_t _remainder = 0;
};
