// WebSocket frame headers: WebSocketFrame::decode and appendPayload over any bytes, and
// encode of the decoded payload decoding back to it.
// Input: one byte choosing the payload limit, then the frame bytes.
// libFuzzer: -max_len=70000
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "WebSocketFrame.hpp"

namespace
{
using WebSocketFrame::Header;
using WebSocketFrame::Status;

// The choice picks a limit on each side of a length format: none at all, 125 as the largest length
// held in the second byte itself, and 65536 as the first one that needs the eight-byte form. The
// choice 2 modulo 4 uses the byte as it is, so the limit runs from 2 to 254.
uint64_t payloadLimit(uint8_t choice)
{
    switch (choice % 4)
    {
        case 0:
            return UINT64_MAX;
        case 1:
            return 125;
        case 2:
            return choice;
        default:
            return 65536;
    }
}

// Works the header size out from the second byte alone, apart from decode, so the two can be
// compared. It reads data[1], so at least two bytes must be there. For 0xFE the length field is
// 126 and the mask bit is set: 2 + 2 + 4 = 8.
std::size_t expectedHeaderSize(const char* data)
{
    const unsigned lengthField = static_cast<unsigned char>(data[1]) & 0x7f;
    const std::size_t lengthBytes = lengthField == 126 ? 2 : lengthField == 127 ? 8 : 0;
    const bool masked = static_cast<unsigned char>(data[1]) & 0x80;
    return 2 + lengthBytes + (masked ? 4 : 0);
}

void checkPayload(const Header& header, const char* data)
{
    std::vector<char> payload;
    WebSocketFrame::appendPayload(header, data, payload);
    FUZZ_CHECK(payload.size() == header.payloadLength);
    for (std::size_t i = 0; i < payload.size(); ++i)
    {
        const char wire = data[header.headerSize + i];
        // The four mask bytes repeat from the start of the payload, not of the frame: byte 5 uses
        // mask[1].
        const char plain = header.masked ? static_cast<char>(wire ^ header.mask[i % 4]) : wire;
        FUZZ_CHECK(payload[i] == plain);
    }

    // Our encoding of the same payload decodes to the same payload, masked or not.
    for (const unsigned char* mask : { static_cast<const unsigned char*>(nullptr), header.mask })
    {
        std::vector<char> frame;
        WebSocketFrame::encode(frame, header.opcode, payload.data(), payload.size(), mask);
        Header again;
        FUZZ_CHECK(WebSocketFrame::decode(frame.data(), frame.size(), UINT64_MAX, again) ==
                   Status::Complete);
        // encode takes no fin argument, so its frames must be final even when the input's frame
        // was not.
        FUZZ_CHECK(again.fin && again.opcode == header.opcode);
        FUZZ_CHECK(again.masked == (mask != nullptr));
        // Only the sum is tied to the frame; the header may differ in size from the input's, which
        // can have a mask where this one has none.
        FUZZ_CHECK(again.headerSize + again.payloadLength == frame.size());
        std::vector<char> decoded;
        WebSocketFrame::appendPayload(again, frame.data(), decoded);
        FUZZ_CHECK(decoded == payload);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint64_t limit = payloadLimit(input.take());
    const char* bytes = input.restData();
    const std::size_t length = input.restSize();

    Header header;
    const Status status = WebSocketFrame::decode(bytes, length, limit, header);
    if (length < 2)
    {
        // The first two bytes are the smallest header, so no limit can change this answer.
        FUZZ_CHECK(status == Status::Incomplete);
        return 0;
    }

    // A refused frame must still have its length filled in, as this check reads it.
    if (status == Status::TooBig)
        FUZZ_CHECK(header.payloadLength > limit);
    if (status != Status::Complete)
    {
        // Whatever is missing, a shorter buffer cannot be any more complete.
        Header shorter;
        // The copy has exactly the prefix's size, so a memory checker can notice decode reading
        // past its end.
        const std::vector<char> prefix(bytes, bytes + length / 2);
        const Status partial = WebSocketFrame::decode(prefix.data(), prefix.size(), limit, shorter);
        // A frame that was too big may turn incomplete here, when the cut removes its length
        // bytes.
        FUZZ_CHECK(partial == Status::Incomplete || partial == status);
        return 0;
    }

    FUZZ_CHECK(header.payloadLength <= limit);
    FUZZ_CHECK(header.headerSize == expectedHeaderSize(bytes));
    FUZZ_CHECK(header.headerSize + header.payloadLength <= length);
    FUZZ_CHECK(header.opcode == (static_cast<unsigned char>(bytes[0]) & 0x0f));
    FUZZ_CHECK(header.fin == bool(static_cast<unsigned char>(bytes[0]) & 0x80));

    // One byte short of the frame is never complete.
    const std::size_t frameSize = header.headerSize + header.payloadLength;
    // The cut is counted from the end of the frame, as other bytes may follow it in the input.
    // With a header of 2 and a payload of 5, six bytes are kept.
    const std::vector<char> cut(bytes, bytes + frameSize - 1);
    Header partial;
    FUZZ_CHECK(WebSocketFrame::decode(cut.data(), cut.size(), limit, partial) != Status::Complete);

    checkPayload(header, bytes);
    return 0;
}
