/*
 * Keeps the newest samples in a deque: add() and setCapacity() both drop from the front, so the
 * size never stays above the capacity.
 */
#include "StatsRing.hpp"

void StatsRing::add(uint32_t value)
{
    _values.push_back(value);
    if (_values.size() > _capacity)
        _values.pop_front();
}

void StatsRing::setCapacity(uint32_t capacity)
{
    while (_values.size() > capacity)
        _values.pop_front();
    _capacity = capacity;
}

std::string StatsRing::toString() const
{
    std::string text;
    for (const uint32_t value : _values)
    {
        text += std::to_string(value);
        text += ',';
    }
    return text;
}
