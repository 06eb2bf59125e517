// One round trip of a Poco WebSocket client through an echo server.
#pragma once

#include <string>

#include <Poco/Buffer.h>
#include <Poco/Net/WebSocket.h>

namespace bench
{
/// Sends the message as one binary frame and reads until as many bytes came back; false when
/// the connection ended first.
inline bool echoRound(Poco::Net::WebSocket& ws, const std::string& message,
                      Poco::Buffer<char>& buffer)
{
    ws.sendFrame(message.data(), static_cast<int>(message.size()),
                 Poco::Net::WebSocket::FRAME_BINARY);
    std::size_t got = 0;
    while (got < message.size())
    {
        int flags = 0;
        buffer.resize(0);
        const int n = ws.receiveFrame(buffer, flags);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}
} // namespace bench
