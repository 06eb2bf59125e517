// A bounded history of samples for the admin console's graphs, oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// Thread: the admin thread, through its AdminModel; not guarded.
class StatsRing
{
public:
    explicit StatsRing(uint32_t capacity)
        : _capacity(capacity)
    {
    }

    /// Appends and drops the oldest sample beyond the capacity.
    void add(uint32_t value);
    /// Drops the oldest samples beyond the new capacity.
    void setCapacity(uint32_t capacity);
    uint32_t getCapacity() const { return _capacity; }
    void clear() { _values.clear(); }
    const std::deque<uint32_t>& values() const { return _values; }
    /// Every sample followed by a comma; empty without samples.
    std::string toString() const;

private:
    uint32_t _capacity;
    std::deque<uint32_t> _values;
};
