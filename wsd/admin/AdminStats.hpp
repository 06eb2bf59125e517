// Aggregates of the documents' figures, live, expired and both, for the metrics text.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>

/// One measured quantity over a set of items.
struct AggregateStats
{
    uint64_t total = 0;
    /// The largest value until a value is added.
    uint64_t min = std::numeric_limits<uint64_t>::max();
    uint64_t max = 0;
    uint32_t count = 0;

    void Update(uint64_t value);
    /// Adds the values another aggregate has seen.
    void Merge(const AggregateStats& other);

    /// Four metric lines, prefix_total_unit to prefix_max_unit; an empty prefix or unit drops
    /// its '_'.
    void Print(std::ostream& os, const char* prefix, const char* unit) const;
};

struct ActiveExpiredStats
{
    AggregateStats all;
    AggregateStats active;
    AggregateStats expired;

    void Update(uint64_t value, bool active);
    /// Adds an aggregate of expired values.
    void MergeExpired(const AggregateStats& other);

    /// Twelve metric lines: prefix_all_name, prefix_active_name, prefix_expired_name, each as
    /// AggregateStats::Print.
    void Print(std::ostream& os, const char* prefix, const char* name, const char* unit) const;
};

/// The quantities of one set of documents; each a value per document, except viewLoadDuration,
/// a value per view.
template <typename Stats> struct DocumentStatsOf
{
    /// Bytes.
    Stats memory;
    /// Views ever, ended ones included.
    Stats viewsCount;
    Stats activeViewsCount;
    Stats expiredViewsCount;
    /// Seconds.
    Stats openedTime;
    Stats bytesSent;
    Stats bytesRecv;
    /// Milliseconds.
    Stats wopiDownloadDuration;
    Stats wopiUploadDuration;
    Stats viewLoadDuration;
};

using DocumentAggregateStats = DocumentStatsOf<ActiveExpiredStats>;
/// The figures of expired documents the model no longer keeps.
using DroppedDocumentStats = DocumentStatsOf<AggregateStats>;
