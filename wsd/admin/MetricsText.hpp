// The metrics text: its line writers, the figures of the kit processes, and the whole HTTP
// answer that carries it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "AdminStats.hpp"

namespace Poco
{
namespace Net
{
class HTTPResponse;
} // namespace Net
} // namespace Poco

// Thread: any; values.
struct KitProcStats
{
    /// -1 when /proc cannot be listed.
    int unassignedCount = 0;
    int assignedCount = 0;
    /// Over the kits holding a document.
    AggregateStats threadCount;
    /// Whole seconds.
    AggregateStats cpuTime;
};

/// What the admin console measures of the machine, in KB.
// Thread: any; a value.
struct MemoryFigures
{
    uint64_t systemMemoryKb = 0;
    uint64_t availableMemoryKb = 0;
    uint64_t usedMemoryKb = 0;
};

/// Four lines of a kit aggregate, named "kit_" name.
void PrintKitAggregateMetrics(std::ostream& os, const char* name, const char* unit,
                              const AggregateStats& stats);
/// Twelve lines of a document aggregate, named "document_" part "_" name.
void PrintDocActExpMetrics(std::ostream& os, const char* name, const char* unit,
                           const ActiveExpiredStats& stats);

namespace MetricsText
{
/// The global lines and the empty line after them. Free memory never goes below 0: the
/// service may use more than it was offered.
void writeGlobal(std::ostream& os, const MemoryFigures& figures);
/// The kit lines, after the process lines; ends with the empty line before the documents.
void writeKits(std::ostream& os, const KitProcStats& kits, uint64_t segFaultCount,
               const AggregateStats& liveDocumentMemory);
/// The document lines, which end the text.
void writeDocuments(std::ostream& os, const DocumentAggregateStats& docs);
/// The response head with the body's Content-Length, then the body: written whole, the answer
/// needs no end of connection to end it.
std::string answer(Poco::Net::HTTPResponse& response, const std::string& body);
} // namespace MetricsText
