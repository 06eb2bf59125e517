// RFC 6455 frame headers: pure decoding and encoding over byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class WSOpCode : unsigned char
{
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10
};

namespace WebSocketFrame
{
enum class Status
{
    /// More bytes are needed for the header or the payload.
    Incomplete,
    /// Header and payload are all there.
    Complete,
    /// The declared payload is larger than the caller allows (known from the header alone).
    TooBig
};

// Thread: any; a value.
struct Header
{
    bool fin = false;
    unsigned char opcode = 0;
    bool masked = false;
    unsigned char mask[4] = { 0, 0, 0, 0 };
    /// Bytes before the payload, masking key included.
    std::size_t headerSize = 0;
    uint64_t payloadLength = 0;

    bool isControl() const { return opcode & 0x08; }
};

/// Decodes the header at the front of data; a frame is never Complete unless its whole
/// payload is within size, and a payload above maxPayload is TooBig without any sum that
/// could overflow.
Status decode(const char* data, std::size_t size, uint64_t maxPayload, Header& header);

/// Unmasks a complete frame's payload where it lies and returns it; the header then says
/// unmasked, so the bytes are never unmasked twice.
char* unmaskPayload(Header& header, char* frame);

/// Appends the payload, unmasked when the header carries a mask.
void appendPayload(const Header& header, const char* frame, std::vector<char>& out);

/// The longest header encodeHeader writes.
constexpr std::size_t MaxUnmaskedHeaderSize = 10;
/// Writes the header of one final unmasked frame (as encode makes it) to out; returns its size.
std::size_t encodeHeader(char* out, unsigned char opcode, std::size_t len);

/// Appends one final frame: first byte 0x80 | opcode, the shortest length form, and the payload
/// (masked with mask when it is given).
void encode(std::vector<char>& out, unsigned char opcode, const char* data, std::size_t len,
            const unsigned char* mask = nullptr);
} // namespace WebSocketFrame
