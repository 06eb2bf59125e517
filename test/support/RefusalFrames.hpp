// What a client reads of a WebSocket that refuses it: one text reply, then a normal close.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Frames.hpp"

namespace Frames
{
/// The next frame that is not one of the server's pings.
template <typename Reader> Frame nextNotPing(Reader& reader)
{
    constexpr unsigned Ping = 9;
    Frame frame;
    do
        frame = read(reader);
    while (frame.valid && frame.opcode == Ping);
    return frame;
}

/// The reply, a normal close with no reason, and the end of the connection.
template <typename Client>
void expectRefusal(Client& client, const std::string& reply, const std::string& what)
{
    constexpr unsigned Text = 1;
    constexpr unsigned Close = 8;
    const Frame answer = nextNotPing(client);
    EXPECT_TRUE(answer.valid) << what;
    EXPECT_EQ(Text, answer.opcode) << what;
    EXPECT_EQ(reply, answer.payload) << what;
    const Frame close = nextNotPing(client);
    EXPECT_EQ(Close, close.opcode) << what;
    EXPECT_EQ(1000u, close.closeCode()) << what;
    EXPECT_EQ(2u, close.payload.size()) << what;
    EXPECT_TRUE(client.atEnd()) << what;
}
} // namespace Frames
