// The server's trace entry points: sessions and brokers record through these.
#include <cstdio>
#include <exception>
#include <mutex>

#include "Log.hpp"
#include "TraceFile.hpp"
#include "ZORVWSD.hpp"

std::unique_ptr<TraceFileWriter> ZORVWSD::TraceDumper;
bool ZORVWSD::EnableTraceEventLogging = false;
FILE* ZORVWSD::TraceEventFile = nullptr;

namespace
{
std::mutex TraceEventFileMutex;
} // namespace

void ZORVWSD::dumpIncomingTrace(const std::string& pId, const std::string& sessionId,
                                const std::string& data)
{
    if (TraceDumper)
        TraceDumper->writeIncoming(pId, sessionId, data);
}

void ZORVWSD::dumpOutgoingTrace(const std::string& pId, const std::string& sessionId,
                                const std::string& data)
{
    if (TraceDumper)
        TraceDumper->writeOutgoing(pId, sessionId, data);
}

void ZORVWSD::dumpEventTrace(const std::string& pId, const std::string& sessionId,
                             const std::string& data)
{
    if (TraceDumper)
        TraceDumper->writeEvent(pId, sessionId, data);
}

void ZORVWSD::dumpNewSessionTrace(const std::string& pId, const std::string& sessionId,
                                  const std::string& uri, const std::string& path)
{
    if (!TraceDumper)
        return;
    try
    {
        TraceDumper->newSession(pId, sessionId, uri, path);
    }
    catch (const std::exception& exc)
    {
        LOG_WRN("Exception in tracer newSession: " << exc.what());
    }
}

void ZORVWSD::dumpEndSessionTrace(const std::string& pId, const std::string& sessionId,
                                  const std::string& uri)
{
    if (!TraceDumper)
        return;
    try
    {
        TraceDumper->endSession(pId, sessionId, uri);
    }
    catch (const std::exception& exc)
    {
        LOG_WRN("Exception in tracer endSession: " << exc.what());
    }
}

void ZORVWSD::writeTraceEventRecording(const char* data, std::size_t nbytes)
{
    std::lock_guard<std::mutex> lock(TraceEventFileMutex);
    if (TraceEventFile)
        std::fwrite(data, nbytes, 1, TraceEventFile);
}

void ZORVWSD::writeTraceEventRecording(const std::string& recording)
{
    writeTraceEventRecording(recording.data(), recording.size());
}
