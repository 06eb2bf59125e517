/*
 * Passes command lines to two replaceable function pointers, one per direction; while a pointer is
 * null, its lines are dropped.
 */
#include "CommandTrace.hpp"

#include <atomic>

namespace
{
std::atomic<CommandTrace::Writer> IncomingWriter{ nullptr };
std::atomic<CommandTrace::Writer> OutgoingWriter{ nullptr };
} // namespace

namespace CommandTrace
{
void setIncomingWriter(Writer writer)
{
    IncomingWriter = writer;
}

void incoming(const std::string& jailId, const std::string& sessionId, const std::string& line)
{
    // Loaded once into a local, so the pointer tested is the one called even if a setter runs in
    // between.
    if (const Writer writer = IncomingWriter.load())
        writer(jailId, sessionId, line);
}

void setOutgoingWriter(Writer writer)
{
    OutgoingWriter = writer;
}

void outgoing(const std::string& jailId, const std::string& sessionId, const std::string& line)
{
    if (const Writer writer = OutgoingWriter.load())
        writer(jailId, sessionId, line);
}
} // namespace CommandTrace
