// The way from a session's commands to the command trace file, whose writer lies in a room
// beside this one: the server installs it at start-up.
#pragma once

#include <string>

namespace CommandTrace
{
using Writer = void (*)(const std::string& jailId, const std::string& sessionId,
                        const std::string& line);

/// Start-up, before any poll thread runs; null leaves commands untraced.
void setIncomingWriter(Writer writer);

/// Records a client command's first line (credentials already hidden); nothing without a writer.
void incoming(const std::string& jailId, const std::string& sessionId, const std::string& line);

/// The same for the kit's messages to a session.
void setOutgoingWriter(Writer writer);
void outgoing(const std::string& jailId, const std::string& sessionId, const std::string& line);
} // namespace CommandTrace
