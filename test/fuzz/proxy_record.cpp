// Proxy transport records: ProxyRecord::Decoder on any body. It never reads past the input,
// takes no more than it was given, delivers payloads within the limit, and takes the whole
// body when no error stopped it.
// Input: the request body.
// libFuzzer: -max_len=4096
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "ProxyRecord.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr std::uint64_t Limit = 1024;
    const char* bytes = reinterpret_cast<const char*>(data);
    ProxyRecord::Decoder decoder(Limit);
    const auto result = decoder.decode(bytes, size);
    FUZZ_CHECK(result.consumed <= size);
    for (const auto& record : result.records)
        FUZZ_CHECK(record.payload.size() <= Limit);
    if (!result.error.empty() || result.records.empty())
        return 0;
    FUZZ_CHECK(result.consumed == size);
    FUZZ_CHECK(decoder.lastReceivedSerial() == result.records.back().serial);
    return 0;
}
