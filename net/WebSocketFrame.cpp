/*
 * Turns bytes into frame headers and back, and applies the masking XOR, keeping no state between
 * calls. decode fills a Header from the front of a buffer. Once it reports Complete, unmaskPayload
 * and appendPayload find the payload through that header's headerSize and payloadLength, and they
 * check no bounds themselves. In the other direction encode takes the unmasked header from
 * encodeHeader and, when a key is given, sets the mask bit and puts the key before the payload.
 */
#include "WebSocketFrame.hpp"

#include <cstring>

namespace WebSocketFrame
{
namespace
{
/// dest[i] = src[i] ^ mask[i % 4], 32 bytes a step where it can; src may be dest.
void xorMask(const char* src, char* dest, std::size_t len, const unsigned char* mask)
{
    uint64_t wide;
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = mask[i % 4];
    // The key stands twice in memory order, so XOR with the wide word gives the same bytes on
    // either endianness; memcpy also spares src and dest any alignment demand.
    std::memcpy(&wide, pattern, sizeof(wide));

    std::size_t i = 0;
    // Four independent words a step: the compiler makes vector code of it.
    for (; i + 32 <= len; i += 32)
    {
        uint64_t chunk[4];
        std::memcpy(chunk, src + i, sizeof(chunk));
        for (uint64_t& word : chunk)
            word ^= wide;
        std::memcpy(dest + i, chunk, sizeof(chunk));
    }
    for (; i + 8 <= len; i += 8)
    {
        uint64_t chunk;
        std::memcpy(&chunk, src + i, sizeof(chunk));
        chunk ^= wide;
        std::memcpy(dest + i, &chunk, sizeof(chunk));
    }
    // The loops above advance by multiples of 8, so i % 4 is 0 on entry and the key stays in
    // phase: 45 bytes go as 32, then 8, then 5 single ones.
    for (; i < len; ++i)
        dest[i] = static_cast<char>(src[i] ^ mask[i % 4]);
}
} // namespace

Status decode(const char* data, std::size_t size, uint64_t maxPayload, Header& header)
{
    if (size < 2)
        return Status::Incomplete;

    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    header.fin = bytes[0] & 0x80;
    header.opcode = bytes[0] & 0x0f;
    header.masked = bytes[1] & 0x80;

    const unsigned lengthField = bytes[1] & 0x7f;
    std::size_t pos = 2;
    uint64_t length = lengthField;
    if (lengthField == 126)
    {
        if (size < 4)
            return Status::Incomplete;
        // The high byte comes first: 0x01 0x2C after the 126 gives 300.
        length = (uint64_t(bytes[2]) << 8) | bytes[3];
        pos = 4;
    }
    else if (lengthField == 127)
    {
        if (size < 10)
            return Status::Incomplete;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | bytes[i];
        pos = 10;
    }
    header.payloadLength = length;

    // Tested before the key is asked for, so the length bytes alone are enough to refuse a frame.
    // headerSize and mask are not filled in on this return.
    if (length > maxPayload)
        return Status::TooBig;

    if (header.masked)
    {
        if (size < pos + 4)
            return Status::Incomplete;
        for (int i = 0; i < 4; ++i)
            header.mask[i] = bytes[pos + i];
        pos += 4;
    }
    header.headerSize = pos;

    // pos <= size here, so the subtraction cannot wrap.
    if (length > size - pos)
        return Status::Incomplete;
    return Status::Complete;
}

char* unmaskPayload(Header& header, char* frame)
{
    char* payload = frame + header.headerSize;
    if (header.masked)
    {
        xorMask(payload, payload, static_cast<std::size_t>(header.payloadLength), header.mask);
        header.masked = false;
    }
    return payload;
}

void appendPayload(const Header& header, const char* frame, std::vector<char>& out)
{
    const char* payload = frame + header.headerSize;
    const std::size_t length = static_cast<std::size_t>(header.payloadLength);
    // Kept as an offset, not a pointer, because the insert may move the vector's storage.
    const std::size_t start = out.size();
    // Copied as it is, then unmasked where it landed: no zero-fill of the room first.
    out.insert(out.end(), payload, payload + length);
    if (header.masked)
        xorMask(out.data() + start, out.data() + start, length, header.mask);
}

std::size_t encodeHeader(char* out, unsigned char opcode, std::size_t len)
{
    std::size_t size = 0;
    out[size++] = static_cast<char>(0x80 | (opcode & 0x0f));
    if (len <= 125)
        out[size++] = static_cast<char>(len);
    else if (len <= 65535)
    {
        out[size++] = static_cast<char>(126);
        out[size++] = static_cast<char>((len >> 8) & 0xff);
        out[size++] = static_cast<char>(len & 0xff);
    }
    else
    {
        out[size++] = static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out[size++] = static_cast<char>((uint64_t(len) >> shift) & 0xff);
    }
    return size;
}

void encode(std::vector<char>& out, unsigned char opcode, const char* data, std::size_t len,
            const unsigned char* mask)
{
    char head[MaxUnmaskedHeaderSize];
    const std::size_t headSize = encodeHeader(head, opcode, len);
    // The mask bit shares this byte with the 7-bit length field, which stays as encodeHeader wrote
    // it: length 5 becomes 0x85.
    if (mask)
        head[1] = static_cast<char>(head[1] | 0x80);
    out.insert(out.end(), head, head + headSize);

    if (!mask)
    {
        out.insert(out.end(), data, data + len);
        return;
    }
    out.insert(out.end(), reinterpret_cast<const char*>(mask), reinterpret_cast<const char*>(mask) + 4);
    const std::size_t start = out.size();
    out.insert(out.end(), data, data + len);
    xorMask(out.data() + start, out.data() + start, len, mask);
}
} // namespace WebSocketFrame
