#include "WebSocketFrame.hpp"

#include <cstring>

namespace WebSocketFrame
{
namespace
{
/// dest[i] = src[i] ^ mask[i % 4], eight bytes at a time where it can.
void xorMask(const char* src, char* dest, std::size_t len, const unsigned char* mask)
{
    uint64_t wide;
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = mask[i % 4];
    std::memcpy(&wide, pattern, sizeof(wide));

    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
    {
        uint64_t chunk;
        std::memcpy(&chunk, src + i, sizeof(chunk));
        chunk ^= wide;
        std::memcpy(dest + i, &chunk, sizeof(chunk));
    }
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

void appendPayload(const Header& header, const char* frame, std::vector<char>& out)
{
    const char* payload = frame + header.headerSize;
    const std::size_t length = static_cast<std::size_t>(header.payloadLength);
    if (!header.masked)
    {
        out.insert(out.end(), payload, payload + length);
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + length);
    xorMask(payload, out.data() + start, length, header.mask);
}

void encode(std::vector<char>& out, unsigned char opcode, const char* data, std::size_t len,
            const unsigned char* mask)
{
    const unsigned char maskBit = mask ? 0x80 : 0x00;
    out.push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
    if (len <= 125)
        out.push_back(static_cast<char>(maskBit | len));
    else if (len <= 65535)
    {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>((len >> 8) & 0xff));
        out.push_back(static_cast<char>(len & 0xff));
    }
    else
    {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((uint64_t(len) >> shift) & 0xff));
    }

    if (!mask)
    {
        out.insert(out.end(), data, data + len);
        return;
    }
    out.insert(out.end(), reinterpret_cast<const char*>(mask), reinterpret_cast<const char*>(mask) + 4);
    const std::size_t start = out.size();
    out.resize(start + len);
    xorMask(data, out.data() + start, len, mask);
}
} // namespace WebSocketFrame
