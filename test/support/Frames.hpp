// Hand-made WebSocket frames for tests, written independently of the code under test.
#pragma once

#include <cstdint>
#include <string>

namespace Frames
{
/// One frame; masked as a client must send it unless masked is false.
inline std::string make(unsigned opcode, const std::string& payload, bool fin = true,
                        bool masked = true, unsigned rsv = 0)
{
    std::string out;
    // FIN is the top bit, rsv fills the three bits below it and the opcode the low four: a final
    // frame with opcode 1 starts with 0x81, and with rsv 4 it starts with 0xc1.
    out += static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | (opcode & 0x0f));
    const unsigned char maskBit = masked ? 0x80 : 0;
    const uint64_t len = payload.size();
    // The shortest length form that fits is used: 125 bytes go into the second byte itself, while
    // 200 bytes give the marker 126 followed by 0x00 0xc8.
    if (len <= 125)
        out += static_cast<char>(maskBit | len);
    else if (len <= 0xffff)
    {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(len >> 8);
        out += static_cast<char>(len & 0xff);
    }
    else
    {
        out += static_cast<char>(maskBit | 127);
        // Most significant byte first, as network order demands.
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((len >> shift) & 0xff);
    }
    const unsigned char key[4] = { 0x37, 0xfa, 0x21, 0x3d };
    if (masked)
        out.append(reinterpret_cast<const char*>(key), 4);
    // The key repeats every four bytes, so 'H' (0x48) at index 0 goes out as 0x48 ^ 0x37 = 0x7f.
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return out;
}

/// A frame header that declares a length without any payload following.
inline std::string declare(unsigned opcode, uint64_t len, bool masked = true)
{
    std::string out;
    out += static_cast<char>(0x80 | opcode);
    // The eight-byte form is used even for small lengths, so any 64-bit value can be declared.
    out += static_cast<char>((masked ? 0x80 : 0) | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((len >> shift) & 0xff);
    if (masked)
        out.append("\x01\x02\x03\x04", 4);
    return out;
}

inline std::string closePayload(unsigned code, const std::string& reason = std::string())
{
    std::string out;
    // The code goes first in network order: 1000 becomes 0x03 0xe8.
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xff);
    return out + reason;
}

struct Frame
{
    // Stays false when the reader ran short; the other fields then hold only what was parsed up to
    // that point.
    bool valid = false;
    bool fin = false;
    unsigned opcode = 0;
    bool masked = false;
    std::string payload;
    /// The header bytes as sent, to check the length form.
    std::string head;

    unsigned closeCode() const
    {
        // The casts keep a byte such as 0xe8 from being sign-extended and spoiling the code. A
        // payload too short to hold a code gives 0.
        return payload.size() >= 2
                   ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                   : 0;
    }
};

/// Reads one frame through a reader with receive(count).
template <typename Reader> Frame read(Reader& reader)
{
    Frame frame;
    frame.head = reader.receive(2);
    if (frame.head.size() < 2)
        return frame;
    const auto b0 = static_cast<unsigned char>(frame.head[0]);
    const auto b1 = static_cast<unsigned char>(frame.head[1]);
    frame.fin = b0 & 0x80;
    frame.opcode = b0 & 0x0f;
    frame.masked = b1 & 0x80;
    uint64_t len = b1 & 0x7f;
    // 126 and 127 are markers, not lengths: the real one follows in two or eight bytes, so len is
    // reset before it is built up from them.
    if (len >= 126)
    {
        const std::string ext = reader.receive(len == 126 ? 2 : 8);
        frame.head += ext;
        len = 0;
        for (char c : ext)
            len = (len << 8) | static_cast<unsigned char>(c);
    }
    std::string key;
    if (frame.masked)
    {
        key = reader.receive(4);
        frame.head += key;
    }
    frame.payload = reader.receive(len);
    if (frame.payload.size() != len)
        return frame;
    // XOR with the same key undoes the masking. The payload is returned in clear, while masked
    // still tells how it was sent.
    if (frame.masked)
        for (std::size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] ^= key[i % 4];
    frame.valid = true;
    return frame;
}
} // namespace Frames
