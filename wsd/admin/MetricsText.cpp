#include "MetricsText.hpp"

#include <sstream>

#include <Poco/Net/HTTPResponse.h>

void PrintKitAggregateMetrics(std::ostream& os, const char* name, const char* unit,
                              const AggregateStats& stats)
{
    stats.Print(os, (std::string("kit_") + name).c_str(), unit);
}

void PrintDocActExpMetrics(std::ostream& os, const char* name, const char* unit,
                           const ActiveExpiredStats& stats)
{
    stats.Print(os, "document", name, unit);
}

namespace MetricsText
{
void writeGlobal(std::ostream& os, const MemoryFigures& figures)
{
    const uint64_t free = figures.availableMemoryKb > figures.usedMemoryKb
                              ? figures.availableMemoryKb - figures.usedMemoryKb
                              : 0;
    os << "global_host_system_memory_bytes " << figures.systemMemoryKb * 1024 << '\n'
       << "global_memory_available_bytes " << figures.availableMemoryKb * 1024 << '\n'
       << "global_memory_used_bytes " << figures.usedMemoryKb * 1024 << '\n'
       << "global_memory_free_bytes " << free * 1024 << '\n'
       << '\n';
}

void writeKits(std::ostream& os, const KitProcStats& kits, uint64_t segFaultCount,
               const AggregateStats& liveDocumentMemory)
{
    const bool listed = kits.unassignedCount >= 0 && kits.assignedCount >= 0;
    os << "kit_count " << (listed ? kits.unassignedCount + kits.assignedCount : -1) << '\n'
       << "kit_unassigned_count " << kits.unassignedCount << '\n'
       << "kit_assigned_count " << kits.assignedCount << '\n'
       << "kit_segfault_count " << segFaultCount << '\n';
    PrintKitAggregateMetrics(os, "thread_count", "", kits.threadCount);
    PrintKitAggregateMetrics(os, "memory_used", "bytes", liveDocumentMemory);
    PrintKitAggregateMetrics(os, "cpu_time", "seconds", kits.cpuTime);
    os << '\n';
}

void writeDocuments(std::ostream& os, const DocumentAggregateStats& docs)
{
    docs.viewsCount.Print(os, "document", "views_all_count", "");
    docs.activeViewsCount.active.Print(os, "document_active_views_active_count", "");
    docs.expiredViewsCount.active.Print(os, "document_active_views_expired_count", "");
    os << '\n';
    PrintDocActExpMetrics(os, "opened_time", "seconds", docs.openedTime);
    os << '\n';
    PrintDocActExpMetrics(os, "sent_to_clients", "bytes", docs.bytesSent);
    os << '\n';
    PrintDocActExpMetrics(os, "received_from_client", "bytes", docs.bytesRecv);
    os << '\n';
    PrintDocActExpMetrics(os, "wopi_upload_duration", "milliseconds", docs.wopiUploadDuration);
    os << '\n';
    PrintDocActExpMetrics(os, "wopi_download_duration", "milliseconds",
                          docs.wopiDownloadDuration);
    os << '\n';
    PrintDocActExpMetrics(os, "view_load_duration", "milliseconds", docs.viewLoadDuration);
}

std::string answer(Poco::Net::HTTPResponse& response, const std::string& body)
{
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    std::ostringstream os;
    response.write(os);
    os << body;
    return os.str();
}
} // namespace MetricsText
