#include "ProxyRecord.hpp"

#include <cstdlib>
#include <cstring>

namespace
{
std::string hex(std::uint64_t value)
{
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    do
    {
        text.insert(text.begin(), Digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

/// Reads one line as a hexadecimal number from pos (white space, a sign and "0x" allowed; a
/// value past the signed range saturates) and moves past the line and its newline.
std::uint64_t readHexLine(const char* data, std::size_t size, std::size_t& pos)
{
    const char* start = data + pos;
    const void* newline = std::memchr(start, '\n', size - pos);
    const std::size_t lineLength =
        newline ? static_cast<const char*>(newline) - start : size - pos;
    const std::string line(start, lineLength);
    pos += lineLength + (newline ? 1 : 0);
    const long long value = std::strtoll(line.c_str(), nullptr, 16);
    return static_cast<std::uint64_t>(value);
}
} // namespace

namespace ProxyRecord
{
std::string encode(std::uint64_t serial, bool text, const char* data, std::size_t length)
{
    std::string record(1, text ? 'T' : 'B');
    record += hex(serial) + '\n' + hex(length) + '\n';
    record.append(data, length);
    record += '\n';
    return record;
}

Decoder::Decoder(std::uint64_t maxPayload)
    : _maxPayload(maxPayload)
    , _lastSerial(0)
{
}

Decoder::Result Decoder::decode(const char* data, std::size_t size)
{
    Result result;
    std::size_t pos = 0;
    while (pos < size)
    {
        const char type = data[pos];
        if ((type != 'T' && type != 'B') || size - pos < 2)
        {
            result.error = std::string("Invalid message type ") + type;
            break;
        }
        ++pos;
        const std::uint64_t serial = readHexLine(data, size, pos);
        if (size - pos < 2)
        {
            result.error = "Invalid message framing size " + std::to_string(size - pos);
            break;
        }
        const std::uint64_t length = readHexLine(data, size, pos);
        const std::size_t left = size - pos;
        if (length > left)
        {
            result.error =
                "Invalid message length " + std::to_string(length) + " vs " + std::to_string(left);
            break;
        }
        if (length > _maxPayload)
        {
            result.error = "Message length " + std::to_string(length) + " over the limit of "
                           + std::to_string(_maxPayload);
            break;
        }
        const char* payload = data + pos;
        pos += length;
        if (pos >= size || data[pos] != '\n')
        {
            result.error = "Missing final newline";
            break;
        }
        ++pos;
        std::string warning;
        if (serial != _lastSerial + 1)
            warning = "Serial mismatch " + std::to_string(serial) + " vs. "
                      + std::to_string(_lastSerial + 1);
        _lastSerial = serial;
        result.records.push_back({ serial, type == 'T', std::string(payload, length), warning });
    }
    result.consumed = pos;
    return result;
}
} // namespace ProxyRecord
