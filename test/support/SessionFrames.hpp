// What a session under test sent: the frames its client got and the commands it forwarded to
// its kit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "ProtocolHandler.hpp"
#include "RecordingProtocol.hpp"

namespace testsupport
{
/// Lets the session write what it queued (at most 100 turns); the frames from index seen on,
/// and seen moves past them.
inline std::vector<std::string> drainFrames(MessageHandlerInterface& session,
                                            const RecordingProtocol& protocol, std::size_t& seen)
{
    std::size_t turns = 0;
    while (session.hasQueuedMessages() && turns++ < 100)
        session.writeQueuedMessages();
    std::vector<std::string> frames;
    for (std::size_t i = seen; i < protocol.frames.size(); ++i)
        frames.push_back(protocol.frames[i].data);
    seen = protocol.frames.size();
    return frames;
}

/// The command words the session forwarded to its kit while the capture ran.
inline std::vector<std::string> forwardedToKit(const LogCapture& log)
{
    static const std::string Mark = "forwarding to the kit: ";
    std::vector<std::string> words;
    for (const std::string& line : log.lines())
    {
        const std::size_t pos = line.find(Mark);
        if (pos != std::string::npos)
            words.push_back(line.substr(pos + Mark.size(), line.find('|', pos) - pos - Mark.size()));
    }
    return words;
}
} // namespace testsupport
