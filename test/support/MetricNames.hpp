// The names of the metrics text's lines, in order, and the empty lines between its groups.
#pragma once

#include <string>
#include <vector>

namespace metrics_test
{
/// The lines after which an empty line follows (the last line has none).
inline const std::vector<std::string>& groupEnds()
{
    // Each entry must match a name from names() exactly, or its empty line silently goes missing
    // from shape(). The view_load_duration group comes last and so has no entry.
    static const std::vector<std::string> ends{
        "global_memory_free_bytes",
        "sorvane_memory_used_bytes",
        "forkit_memory_used_bytes",
        "kit_cpu_time_max_seconds",
        "document_active_views_expired_count_max",
        "document_expired_opened_time_max_seconds",
        "document_expired_sent_to_clients_max_bytes",
        "document_expired_received_from_client_max_bytes",
        "document_expired_wopi_upload_duration_max_milliseconds",
        "document_expired_wopi_download_duration_max_milliseconds",
    };
    return ends;
}

// Builds the 120 names in the order the text must have them, so moving a call here changes the
// expected layout.
inline std::vector<std::string> names()
{
    std::vector<std::string> names{ "global_host_system_memory_bytes",
                                    "global_memory_available_bytes",
                                    "global_memory_used_bytes",
                                    "global_memory_free_bytes" };
    for (const char* process : { "sorvane", "forkit" })
        for (const char* figure :
             { "_count", "_thread_count", "_cpu_time_seconds", "_memory_used_bytes" })
            names.push_back(process + std::string(figure));
    for (const char* kit :
         { "kit_count", "kit_unassigned_count", "kit_assigned_count", "kit_segfault_count" })
        names.push_back(kit);
    // "max" comes last, which is why the groups made of these statistics end in a max line.
    const char* const stats[] = { "total", "average", "min", "max" };
    // The statistic goes between prefix and unit: "kit_memory_used" with "_bytes" starts with
    // kit_memory_used_total_bytes.
    const auto four = [&](const std::string& prefix, const std::string& unit)
    {
        for (const char* stat : stats)
            names.push_back(prefix + '_' + stat + unit);
    };
    four("kit_thread_count", "");
    four("kit_memory_used", "_bytes");
    four("kit_cpu_time", "_seconds");
    // Four statistics for each of three document sets: "opened_time" with "_seconds" runs from
    // document_all_opened_time_total_seconds to document_expired_opened_time_max_seconds, the name
    // groupEnds() lists.
    const auto twelve = [&](const std::string& name, const std::string& unit)
    {
        for (const char* part : { "all", "active", "expired" })
            four(std::string("document_") + part + '_' + name, unit);
    };
    twelve("views_all_count", "");
    // These two exist for active documents only, so they name the set themselves and go through
    // four().
    four("document_active_views_active_count", "");
    four("document_active_views_expired_count", "");
    twelve("opened_time", "_seconds");
    twelve("sent_to_clients", "_bytes");
    twelve("received_from_client", "_bytes");
    twelve("wopi_upload_duration", "_milliseconds");
    twelve("wopi_download_duration", "_milliseconds");
    twelve("view_load_duration", "_milliseconds");
    return names;
}

/// The text with the names it should have and an empty line after each group but the last;
/// "value" stands for every value.
inline std::string shape()
{
    std::string text;
    for (const std::string& name : names())
    {
        // Every line gets its newline, the last one too, so a text compared through shapeOf() has
        // to end with one as well.
        text += name + " value\n";
        for (const std::string& end : groupEnds())
            if (name == end)
                text += '\n';
    }
    return text;
}

/// The text with each value replaced by "value".
inline std::string shapeOf(const std::string& text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline is still taken, and none is added for it below, so the
        // difference stays visible.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const std::size_t blank = line.find(' ');
        // Everything after the first blank is replaced: "kit_count 3" becomes "kit_count value". A
        // line without a blank is kept as it is, which preserves the empty lines between groups.
        out += (blank == std::string::npos ? line : line.substr(0, blank) + " value");
        if (end < text.size())
            out += '\n';
        pos = end + 1;
    }
    return out;
}
} // namespace metrics_test
