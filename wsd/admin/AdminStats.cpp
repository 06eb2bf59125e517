#include "AdminStats.hpp"

#include <algorithm>

void AggregateStats::Update(uint64_t value)
{
    total += value;
    min = std::min(min, value);
    max = std::max(max, value);
    ++count;
}

void AggregateStats::Merge(const AggregateStats& other)
{
    total += other.total;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    count += other.count;
}

void ActiveExpiredStats::Update(uint64_t value, bool isActive)
{
    all.Update(value);
    if (isActive)
        active.Update(value);
    else
        expired.Update(value);
}

void ActiveExpiredStats::MergeExpired(const AggregateStats& other)
{
    all.Merge(other);
    expired.Merge(other);
}
