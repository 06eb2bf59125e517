/*
 * Checks the record format in both directions, first against literal bytes and then by decoding
 * what was encoded. A record is a type letter T or B with a hexadecimal serial, a line with the
 * hexadecimal payload length, the payload and a final newline. The decoder takes a whole body and
 * returns the records, the bytes consumed and an error text that is empty on success. It remembers
 * the last serial between calls, so the table tests build a new decoder for each row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProxyRecord.hpp"

namespace
{
// 1048576 bytes, or 0x100000; the over-limit row below declares one byte more.
constexpr std::uint64_t Limit = 1 << 20;

ProxyRecord::Decoder::Result decode(ProxyRecord::Decoder& decoder, const std::string& body)
{
    return decoder.decode(body.data(), body.size());
}

// Keeps only texts and their order, so the tables can compare them directly; type and warning are
// checked separately.
std::vector<std::string> payloads(const ProxyRecord::Decoder::Result& result)
{
    std::vector<std::string> texts;
    for (const auto& record : result.records)
        texts.push_back(record.payload);
    return texts;
}
} // namespace

TEST(ProxyRecordTest, EncodesLowerCaseHexWithoutLeadingZeros)
{
    EXPECT_EQ(ProxyRecord::encode(0, true, "abc", 3), std::string("T0x0\n0x3\nabc\n"));
    const std::string ready = "statusindicator: ready";
    EXPECT_EQ(ProxyRecord::encode(26, false, ready.data(), ready.size()),
              "B0x1a\n0x16\n" + ready + "\n");
    // An empty payload keeps its final newline, so the record ends in two: one for the length
    // line, one for the payload.
    EXPECT_EQ(ProxyRecord::encode(0x10, true, "", 0), std::string("T0x10\n0x0\n\n"));
}

TEST(ProxyRecordTest, WellFormedBodiesDeliverEveryRecordInOrder)
{
    struct Case
    {
        const char* name;
        std::string body;
        std::vector<std::string> payloads;
        std::uint64_t lastSerial;
    };
    // Digits are hexadecimal with or without the prefix, so 0x1A and 1a both mean 26 bytes. The
    // payload is cut by its length and not at a newline: 0x3 covers "a", a newline and "b".
    const Case cases[] = {
        { "one text record", "T0x1\n0x3\nabc\n", { "abc" }, 1 },
        { "two back to back", "T0x1\n0x3\nabc\nB0x2\n0x2\nde\n", { "abc", "de" }, 2 },
        { "empty payload", "T0x1\n0x0\n\n", { "" }, 1 },
        { "upper-case digits", "T0x1\n0x1A\n" + std::string(26, 'q') + "\n",
          { std::string(26, 'q') }, 1 },
        { "no 0x prefix", "T1\n1a\n" + std::string(26, 'q') + "\n", { std::string(26, 'q') }, 1 },
        { "payload holding newlines", "T0x1\n0x3\na\nb\n", { "a\nb" }, 1 },
        { "empty body", "", {}, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProxyRecord::Decoder decoder(Limit);
        const auto result = decode(decoder, c.body);
        EXPECT_EQ(result.error, "");
        // A new decoder has last serial 0 and expects 1 next, so these bodies start at 1 to stay
        // free of warnings.
        for (const auto& record : result.records)
            EXPECT_EQ(record.warning, "");
        EXPECT_EQ(payloads(result), c.payloads);
        EXPECT_EQ(result.consumed, c.body.size());
        EXPECT_EQ(decoder.lastReceivedSerial(), c.lastSerial);
    }
}

TEST(ProxyRecordTest, FramingErrorsStopAtTheFailingRecord)
{
    struct Case
    {
        const char* name;
        std::string body;
        std::string error;
        std::vector<std::string> delivered;
    };
    // The bytes left include the final newline, hence "5 vs 3" for "ab\n". A length of -0x1 wraps
    // to the largest 64-bit value; adding 1 for the newline would wrap it to 0 and let it pass.
    // That row reports the bytes left and not the limit, so that check comes first, and the
    // over-limit row therefore supplies its full payload.
    const Case cases[] = {
        { "type letter X", "X0x1\n0x1\nx\n", "Invalid message type X", {} },
        { "a single T", "T", "Invalid message type T", {} },
        { "ends after the serial line", "T0x1\n", "Invalid message framing size 0", {} },
        { "ends after the serial", "T0x1", "Invalid message framing size 0", {} },
        { "length past the bytes left", "T0x1\n0x5\nab\n", "Invalid message length 5 vs 3", {} },
        { "negative length", "T0x1\n-0x1\nab\n", "Invalid message length 18446744073709551615 vs 3",
          {} },
        { "no final newline", "T0x1\n0x2\nab", "Missing final newline", {} },
        { "another byte for the newline", "T0x1\n0x2\nabX", "Missing final newline", {} },
        { "good record, then a bad one", "T0x1\n0x1\na\nQ", "Invalid message type Q", { "a" } },
        { "over the payload limit", "T0x1\n0x100001\n" + std::string(0x100001, 'z') + "\n",
          "Message length 1048577 over the limit of 1048576", {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProxyRecord::Decoder decoder(Limit);
        const auto result = decode(decoder, c.body);
        EXPECT_EQ(result.error, c.error);
        // Records completed before the error are still handed out, as "a" is in the row that ends
        // in Q.
        EXPECT_EQ(payloads(result), c.delivered);
        EXPECT_LE(result.consumed, c.body.size());
    }
}

TEST(ProxyRecordTest, SerialMismatchIsReportedAndTheRecordStillDelivered)
{
    ProxyRecord::Decoder decoder(Limit);
    EXPECT_EQ(decode(decoder, "T0x1\n0x1\na\n").records.at(0).warning, "");
    // After serial 1 the decoder expects 2, so 5 is reported. It then counts on from the 5 it
    // received, which makes 6 correct.
    const auto result = decode(decoder, "T0x5\n0x1\nx\nT0x6\n0x1\ny\n");
    EXPECT_EQ(payloads(result), (std::vector<std::string>{ "x", "y" }));
    EXPECT_EQ(result.records.at(0).warning, "Serial mismatch 5 vs. 2");
    EXPECT_EQ(result.records.at(1).warning, "");
    EXPECT_EQ(decoder.lastReceivedSerial(), 6u);
}

TEST(ProxyRecordTest, EncodedRecordsDecodeBack)
{
    std::string body;
    const std::vector<std::string> texts = { "zorvclient 0.1", "", std::string(300, '\n') };
    // Serials start at 1, as a new decoder expects, and the type alternates T, B, T. The payload
    // of 300 newlines would break a decoder that looked for line ends inside it.
    for (std::size_t i = 0; i < texts.size(); ++i)
        body += ProxyRecord::encode(i + 1, i % 2 == 0, texts[i].data(), texts[i].size());
    ProxyRecord::Decoder decoder(Limit);
    const auto result = decode(decoder, body);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(payloads(result), texts);
    // Stops the test here if a record is absent, since the next lines index the vector.
    ASSERT_EQ(result.records.size(), 3u);
    EXPECT_TRUE(result.records[0].text);
    EXPECT_FALSE(result.records[1].text);
}
