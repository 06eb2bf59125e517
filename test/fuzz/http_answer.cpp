// Answers to our own requests: HttpParser::AnswerDecoder over any bytes.
// Input: one byte choosing the body limit, one the size of the pieces the answer arrives in,
// one how the connection ends (none, orderly, reset), then the answer's bytes.
// libFuzzer: -max_len=65536
#include <cstdint>
#include <string>

#include "AnswerDecoder.hpp"
#include "FuzzSupport.hpp"

namespace
{
using HttpParser::AnswerDecoder;
using State = AnswerDecoder::State;

struct Outcome
{
    State state = State::Head;
    std::string body;
};

Outcome decode(const std::string& bytes, std::uint64_t limit, std::size_t step, uint8_t ending)
{
    AnswerDecoder decoder(limit);
    Outcome outcome;
    for (std::size_t pos = 0; pos < bytes.size(); pos += step)
        outcome.state = decoder.feed(bytes.data() + pos, std::min(step, bytes.size() - pos),
                                     outcome.body);
    if (ending % 3)
        outcome.state = decoder.end(ending % 3 == 1);
    FUZZ_CHECK(outcome.state == decoder.state());
    FUZZ_CHECK(decoder.bodySize() == outcome.body.size() && outcome.body.size() <= limit);
    FUZZ_CHECK(outcome.state != State::Head || ending % 3 == 0);
    FUZZ_CHECK(outcome.state != State::Complete || decoder.headRead());
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t limitChoice = input.take();
    const std::uint64_t limit = limitChoice % 2 ? limitChoice : UINT64_MAX;
    const std::size_t step = 1 + input.take() % 64;
    const uint8_t ending = input.take();
    const std::string bytes = input.rest();

    const Outcome whole = decode(bytes, limit, bytes.size() + 1, ending);
    // However the answer is cut into reads, the verdict is the same.
    const Outcome pieces = decode(bytes, limit, step, ending);
    FUZZ_CHECK(pieces.state == whole.state);
    if (whole.state != State::Malformed && whole.state != State::TooLarge)
        FUZZ_CHECK(pieces.body == whole.body);
    return 0;
}
