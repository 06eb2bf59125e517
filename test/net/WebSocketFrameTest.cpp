/*
 * Exercises the frame codec on plain byte buffers, with no socket involved. A table feeds decode
 * cut, complete and oversized input. The other tests build frames with encode; two of them pass
 * the result through decode, whose Header then tells appendPayload and unmaskPayload where the
 * payload lies and whether it is masked. Many sizes sit at 125/126 and 65535/65536, where the
 * length field grows from 7 bits to 16 and then to 64.
 */
#include <gtest/gtest.h>

#include "../support/Frames.hpp"
#include "WebSocketFrame.hpp"

using WebSocketFrame::Status;

TEST(WebSocketFrameTest, DecodeTable)
{
    // No declared length can exceed this value, so rows using it cannot end as TooBig. With a
    // declared length of the same value, adding the header size would wrap to a small number; that
    // row must still be Incomplete.
    const uint64_t noLimit = ~uint64_t(0);
    // Header sizes add up from 2 fixed bytes, the extended length and the 4-byte key: 126 masked
    // bytes give 2 + 2 + 4 = 8, 65536 give 2 + 8 + 4 = 14.
    const struct
    {
        const char* name;
        std::string bytes;
        uint64_t limit;
        Status status;
        std::size_t headerSize;
        uint64_t payloadLength;
    } cases[] = {
        { "empty", "", noLimit, Status::Incomplete, 0, 0 },
        { "one byte", "\x81", noLimit, Status::Incomplete, 0, 0 },
        { "empty text", Frames::make(1, "", true, false), noLimit, Status::Complete, 2, 0 },
        { "125 unmasked", Frames::make(2, std::string(125, 'a'), true, false), noLimit,
          Status::Complete, 2, 125 },
        { "126 masked", Frames::make(2, std::string(126, 'a')), noLimit, Status::Complete, 8, 126 },
        { "65535 masked", Frames::make(2, std::string(65535, 'a')), noLimit, Status::Complete, 8,
          65535 },
        { "65536 masked", Frames::make(2, std::string(65536, 'a')), noLimit, Status::Complete, 14,
          65536 },
        { "16-bit length cut", Frames::make(2, std::string(126, 'a')).substr(0, 3), noLimit,
          Status::Incomplete, 0, 0 },
        { "64-bit length cut", Frames::make(2, std::string(65536, 'a')).substr(0, 9), noLimit,
          Status::Incomplete, 0, 0 },
        { "mask cut", Frames::make(1, "abc").substr(0, 4), noLimit, Status::Incomplete, 0, 0 },
        { "payload one short", Frames::make(1, "abcd").substr(0, 9), noLimit, Status::Incomplete,
          0, 0 },
        { "over the limit", Frames::make(2, std::string(200, 'a')), 199, Status::TooBig, 0, 200 },
        { "at the limit", Frames::make(2, std::string(200, 'a')), 200, Status::Complete, 8, 200 },
        { "huge declared, no limit", Frames::declare(2, ~uint64_t(0)), noLimit, Status::Incomplete,
          0, 0 },
        { "huge declared, limited", Frames::declare(2, ~uint64_t(0)), 1 << 20, Status::TooBig, 0,
          ~uint64_t(0) },
    };
    for (const auto& c : cases)
    {
        WebSocketFrame::Header header;
        EXPECT_EQ(c.status, WebSocketFrame::decode(c.bytes.data(), c.bytes.size(), c.limit, header))
            << c.name;
        // Rows that are not Complete carry 0 here only as a filler.
        if (c.status == Status::Complete)
        {
            EXPECT_EQ(c.headerSize, header.headerSize) << c.name;
        }
        // A refused frame still reports the length it declared, such as 200 against a limit of
        // 199.
        if (c.status != Status::Incomplete)
        {
            EXPECT_EQ(c.payloadLength, header.payloadLength) << c.name;
        }
    }
}

TEST(WebSocketFrameTest, EncodeThenDecodeRoundTrips)
{
    const unsigned char mask[4] = { 9, 8, 7, 6 };
    for (std::size_t size : { 0, 1, 125, 126, 65535, 65536 })
        for (const unsigned char* key : { static_cast<const unsigned char*>(nullptr), mask })
        {
            std::string payload(size, '\0');
            // Neighbouring bytes differ, so a payload shifted by one byte would not compare equal.
            for (std::size_t i = 0; i < size; ++i)
                payload[i] = static_cast<char>(i * 7);
            std::vector<char> frame;
            WebSocketFrame::encode(frame, 2, payload.data(), size, key);

            WebSocketFrame::Header header;
            ASSERT_EQ(Status::Complete,
                      WebSocketFrame::decode(frame.data(), frame.size(), ~uint64_t(0), header));
            EXPECT_TRUE(header.fin);
            EXPECT_EQ(2, header.opcode);
            EXPECT_EQ(key != nullptr, header.masked);
            EXPECT_EQ(frame.size(), header.headerSize + size);
            std::vector<char> out;
            WebSocketFrame::appendPayload(header, frame.data(), out);
            EXPECT_EQ(payload, std::string(out.begin(), out.end())) << size;
        }
}

// Compares the copying and the in-place way of unmasking on the same frame.
TEST(WebSocketFrameTest, UnmaskingInPlaceMatchesTheMaskByteByByte)
{
    const unsigned char key[4] = { 0x37, 0xfa, 0x21, 0x3d };
    // Lengths around every step the unmasking takes (1, 8 and 32 bytes), and large ones.
    for (std::size_t size : { 0, 1, 3, 4, 7, 8, 9, 31, 32, 33, 63, 64, 65, 125, 126, 1000, 65535,
                              65536, 65537 })
    {
        std::string payload(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            payload[i] = static_cast<char>(i * 31 + i / 7);
        std::vector<char> frame;
        WebSocketFrame::encode(frame, 2, payload.data(), size, key);
        // The wire form, masked as the standard says, whatever encode does inside.
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(static_cast<char>(payload[i] ^ key[i % 4]),
                      frame[frame.size() - size + i]) << size << " at " << i;

        WebSocketFrame::Header header;
        ASSERT_EQ(Status::Complete,
                  WebSocketFrame::decode(frame.data(), frame.size(), ~uint64_t(0), header));
        std::vector<char> appended;
        // Has to leave the frame itself masked, because unmaskPayload below works on the same
        // bytes.
        WebSocketFrame::appendPayload(header, frame.data(), appended);
        EXPECT_EQ(payload, std::string(appended.begin(), appended.end())) << size;

        const char* unmasked = WebSocketFrame::unmaskPayload(header, frame.data());
        // The result points into the frame, at the payload's old place; nothing is moved.
        EXPECT_EQ(frame.data() + frame.size() - size, unmasked) << size;
        EXPECT_EQ(payload, std::string(unmasked, size)) << size;
        // Told unmasked now: asking again changes nothing.
        EXPECT_FALSE(header.masked);
        // XOR undoes itself, so a second pass over the bytes would mask them again. The cleared
        // flag prevents that.
        WebSocketFrame::unmaskPayload(header, frame.data());
        EXPECT_EQ(payload, std::string(unmasked, size)) << size;
    }
}

TEST(WebSocketFrameTest, HeaderAloneIsTheHeaderOfTheWholeFrame)
{
    for (std::size_t size : { 0, 1, 125, 126, 65535, 65536, 1 << 20 })
        for (unsigned char opcode : { 1, 2, 8, 9, 10 })
        {
            const std::string payload(size, 'p');
            std::vector<char> frame;
            WebSocketFrame::encode(frame, opcode, payload.data(), size);
            char head[WebSocketFrame::MaxUnmaskedHeaderSize];
            const std::size_t headSize = WebSocketFrame::encodeHeader(head, opcode, size);
            // Fatal on mismatch, since the next line reads headSize bytes from both buffers. The
            // sizes here give headers of 2, 4 and 10 bytes.
            ASSERT_EQ(frame.size() - size, headSize) << size;
            EXPECT_EQ(std::string(frame.data(), headSize), std::string(head, headSize)) << size;
        }
}
