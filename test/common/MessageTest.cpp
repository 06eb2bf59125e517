/*
 * Checks how a raw message splits into forward token, payload, tokens and type, and how its id,
 * first line, abbreviation and JSON part follow from that. Table rows go through the string,
 * pointer-and-length and reserving constructors, which must parse alike, while later tests pin
 * where the reserving form differs in its first line and abbreviation. Ids draw on one number
 * sequence shared by both directions and all threads, so the tests compare ids with each other or
 * with the message's own id() and never with a fixed number.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Message.hpp"

namespace
{
// Copies by range, not as a C string, so a zero byte in the payload would not end the copy early.
std::string payloadOf(const Message& message)
{
    return std::string(message.data().begin(), message.data().end());
}

// Gathers the tokens as plain strings so that a whole row can be compared with one EXPECT_EQ.
std::vector<std::string> tokensOf(const Message& message)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < message.tokens().size(); ++i)
        result.push_back(message.tokens()[i]);
    return result;
}

/// The sequence number of an id such as "i42".
unsigned long numberOf(const std::string& id) { return std::stoul(id.substr(1)); }
} // namespace

TEST(MessageTest, ParsesForwardTokenPayloadTokensAndType)
{
    // The bytes after the line break must not become tokens, so width=256 is the last one. The
    // closing brace would suggest JSON, but the tile: prefix has to win and give Binary.
    const std::string tile = std::string("tile: part=0 width=256\n") + "\x89PNG\x01}";
    const struct
    {
        std::string text;
        std::string forward;
        std::string payload;
        std::vector<std::string> tokens;
        Message::Type type;
    } cases[] = {
        { "child-42 load url=x", "child-42", "load url=x", { "load", "url=x" },
          Message::Type::Text },
        { "client-all", "client-all", "", {}, Message::Type::Text },
        { "client-all   ", "client-all", "", {}, Message::Type::Text },
        { "load url=x", "", "load url=x", { "load", "url=x" }, Message::Type::Text },
        { "  status: x", "", "status: x", { "status:", "x" }, Message::Type::Text },
        { "statechanged: {\"a\":1}", "", "statechanged: {\"a\":1}",
          { "statechanged:", "{\"a\":1}" }, Message::Type::JSON },
        { "client-3 invalidate: {}", "client-3", "invalidate: {}", { "invalidate:", "{}" },
          Message::Type::JSON },
        { tile, "", tile, { "tile:", "part=0", "width=256" }, Message::Type::Binary },
        { "tilecombine: a", "", "tilecombine: a", { "tilecombine:", "a" }, Message::Type::Binary },
        { "renderfont: f}", "", "renderfont: f}", { "renderfont:", "f}" }, Message::Type::Binary },
        { "windowpaint: w", "", "windowpaint: w", { "windowpaint:", "w" }, Message::Type::Binary },
        { "tiles: x}", "", "tiles: x}", { "tiles:", "x}" }, Message::Type::JSON },
        { "a-b", "a-b", "", {}, Message::Type::Text },
        { "", "", "", {}, Message::Type::Text },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        for (const Message& message :
             { Message(c.text, Message::Dir::In),
               Message(c.text.data(), c.text.size(), Message::Dir::Out),
               Message(c.text, Message::Dir::Out, 1024) })
        {
            EXPECT_EQ(c.forward, message.forwardToken());
            EXPECT_EQ(c.payload, payloadOf(message));
            EXPECT_EQ(c.tokens, tokensOf(message));
            EXPECT_EQ(c.type, message.getType());
            // isBinary() must agree with getType() on every row, for example false for the JSON
            // rows.
            EXPECT_EQ(c.type == Message::Type::Binary, message.isBinary());
        }
    }
}

TEST(MessageTest, NullDataIsAnEmptyMessage)
{
    // The length says 10 although there is nothing to read, so the null pointer has to be tested
    // before the length is used.
    const Message message(nullptr, 10, Message::Dir::In);
    EXPECT_TRUE(message.data().empty());
    EXPECT_TRUE(message.tokens().empty());
    // With no payload the abbreviation is the id and a blank, without the dots that mark cut text.
    EXPECT_EQ(message.id() + ' ', message.abbr());
}

TEST(MessageTest, IdsAreUniqueAndCarryTheDirection)
{
    const Message in("a", Message::Dir::In);
    const Message out("b", Message::Dir::Out);
    ASSERT_EQ('i', in.id()[0]);
    ASSERT_EQ('o', out.id()[0]);
    // Both directions count on the same sequence: if the first id is i7, the second is o8. This
    // needs both messages to be made with no other message in between.
    EXPECT_EQ(numberOf(in.id()) + 1, numberOf(out.id()));

    constexpr int Threads = 4;
    constexpr int PerThread = 250;
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own inner list, so no lock is needed.
    std::vector<std::vector<std::string>> ids(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [t, &ids]()
            {
                for (int i = 0; i < PerThread; ++i)
                    ids[t].push_back(
                        Message("x", t % 2 ? Message::Dir::In : Message::Dir::Out).id());
            });
    for (std::thread& thread : threads)
        thread.join();

    // Numbers are collected without their letter. As full ids, i5 and o5 would look different and
    // hide a number given out twice; 4 threads with 250 messages each must leave 1000 entries.
    std::set<unsigned long> numbers;
    for (const auto& list : ids)
        for (const std::string& id : list)
            numbers.insert(numberOf(id));
    EXPECT_EQ(static_cast<std::size_t>(Threads * PerThread), numbers.size());
}

TEST(MessageTest, FirstLineAndAbbreviation)
{
    // Here the forward token is left out of the first line, and the dots stand for the second line
    // that is not shown.
    const Message plain("child-1 load url=x\nsecond", Message::Dir::In);
    EXPECT_EQ("load url=x", plain.firstLine());
    EXPECT_EQ(plain.id() + " load url=x...", plain.abbr());

    // The reserving form describes the whole message, forward token included.
    const Message reserving("child-1 load url=x\nsecond", Message::Dir::In, 100);
    EXPECT_EQ("child-1 load url=x", reserving.firstLine());
    EXPECT_EQ(reserving.id() + " child-1 load url=x...", reserving.abbr());

    const Message empty("client-all", Message::Dir::Out);
    EXPECT_EQ(empty.id() + ' ', empty.abbr());
    EXPECT_EQ("", empty.firstLine());
}

TEST(MessageTest, LongPayloadAbbreviation)
{
    // 600 bytes without a line break exceed the limit of both forms: the plain constructors show
    // 500 characters, the reserving one 501.
    const std::string text(600, 'x');
    const Message fromString(text, Message::Dir::In);
    EXPECT_EQ(fromString.id() + ' ' + std::string(500, 'x') + "...", fromString.abbr());

    const Message fromData(text.data(), text.size(), Message::Dir::In);
    EXPECT_EQ(fromData.id() + ' ' + std::string(500, 'x') + "...", fromData.abbr());

    // A reserve of 0 still selects the reserving form, so its limit applies. firstLine() is not
    // shortened at all.
    const Message reserving(text, Message::Dir::In, 0);
    EXPECT_EQ(reserving.id() + ' ' + std::string(501, 'x') + "...", reserving.abbr());
    EXPECT_EQ(text, reserving.firstLine());
}

TEST(MessageTest, ReservingConstructorMakesRoomForAppending)
{
    Message message("tile: part=0", Message::Dir::Out, 4096);
    EXPECT_GE(message.data().capacity(), 4096u);
    EXPECT_EQ("tile: part=0", payloadOf(message));
    EXPECT_TRUE(message.isBinary());

    // The message grows from 12 to 12 + 1 + 4000 = 4013 bytes, which fits the reserved 4096. The
    // buffer must therefore stay where it is, and an unchanged address proves that nothing was
    // reallocated.
    const char* before = message.data().data();
    message.data().push_back('\n');
    message.data().insert(message.data().end(), 4000, '\x7f');
    EXPECT_EQ(before, message.data().data());

    // A reserve smaller than the message still holds the message.
    const Message small("child-9 abcdefghij", Message::Dir::Out, 2);
    EXPECT_GE(small.data().capacity(), small.data().size());
    EXPECT_EQ("abcdefghij", payloadOf(small));
}

TEST(MessageTest, JsonString)
{
    // The JSON part starts right after the first token and keeps its leading blanks and any later
    // lines. Only blanks may stand before the brace: "cmd x {" gives nothing, nor does a brace
    // that opens the message.
    const struct
    {
        std::string text;
        std::string json;
    } cases[] = {
        { "statechanged: {\"a\":1}", " {\"a\":1}" },
        { "child-1 cmd   {\"a\":1}\nmore", "   {\"a\":1}\nmore" },
        { "cmd {", " {" },
        { "cmd x {\"a\":1}", "" },
        { "cmd", "" },
        { "{\"a\":1}", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.json, Message(c.text, Message::Dir::In).jsonString());
    }
}
