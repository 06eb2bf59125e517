// The records of the long-poll proxy transport: a type letter ("T" text, "B" binary), a
// hexadecimal serial line, a hexadecimal length line, the payload and a newline, back to back
// in every request and reply body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ProxyRecord
{
/// One record as the server writes it: lower-case hexadecimal, no leading zeros.
std::string encode(std::uint64_t serial, bool text, const char* data, std::size_t length);

/// Reads the client's records from the front of a request body.
/// Thread: the broker thread of the handler that owns it.
class Decoder
{
public:
    /// The largest payload a record may declare; a larger one is a framing error.
    explicit Decoder(std::uint64_t maxPayload);

    struct Record
    {
        std::uint64_t serial;
        bool text;
        std::string payload;
        /// "Serial mismatch ..." when the serial does not follow the last; still delivered.
        std::string warning;
    };

    struct Result
    {
        /// Records in order, the ones before a failure included.
        std::vector<Record> records;
        /// Empty when the whole input was well-formed records.
        std::string error;
        /// Bytes taken from the front of the input; a failure leaves the rest.
        std::size_t consumed = 0;
    };

    /// Decodes as many records as the input holds; the last received serial carries over to
    /// the next call.
    Result decode(const char* data, std::size_t size);

    std::uint64_t lastReceivedSerial() const { return _lastSerial; }

private:
    const std::uint64_t _maxPayload;
    std::uint64_t _lastSerial;
};
} // namespace ProxyRecord
