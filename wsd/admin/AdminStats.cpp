/*
 * Folds unsigned values into a running total, minimum, maximum and count, and prints them as one
 * metric per line. The live and expired variant feeds each value to the combined aggregate and to
 * one of the two halves, so the combined one stays the sum of both.
 */
#include "AdminStats.hpp"

#include <algorithm>
#include <string>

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
    // Merging an empty aggregate changes nothing, as its min is the largest value and its max is
    // 0.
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

namespace
{
std::string joined(const char* first, const char* second)
{
    // The '_' goes only between two non-empty parts: "" and "all" give "all", not "_all".
    return std::string(first) + (*first && *second ? "_" : "") + second;
}

void printLine(std::ostream& os, const std::string& name, uint64_t value)
{
    os << name << ' ' << value << '\n';
}
} // namespace

void AggregateStats::Print(std::ostream& os, const char* prefix, const char* unit) const
{
    const std::string p = *prefix ? std::string(prefix) + '_' : std::string();
    const std::string u = *unit ? '_' + std::string(unit) : std::string();
    // Rounded to nearest, halves up: the values are unsigned.
    const uint64_t average = count ? (total + count / 2) / count : 0;
    printLine(os, p + "total" + u, total);
    // A total of 7 over 2 values prints 4, from (7 + 1) / 2.
    printLine(os, p + "average" + u, average);
    // Without values min still holds its huge start value, so 0 is printed.
    printLine(os, p + "min" + u, count ? min : 0);
    printLine(os, p + "max" + u, max);
}

void ActiveExpiredStats::Print(std::ostream& os, const char* prefix, const char* name,
                               const char* unit) const
{
    all.Print(os, joined(joined(prefix, "all").c_str(), name).c_str(), unit);
    active.Print(os, joined(joined(prefix, "active").c_str(), name).c_str(), unit);
    expired.Print(os, joined(joined(prefix, "expired").c_str(), name).c_str(), unit);
}
