/*
 * Turns running totals into growth, each direction separately: after a reported 100, totals of 80
 * and 130 yield 0 and 30.
 */
#include "TrafficDelta.hpp"

std::uint64_t TrafficDelta::grow(std::uint64_t total, std::uint64_t& reported)
{
    if (total <= reported)
        return 0;
    const std::uint64_t delta = total - reported;
    reported = total;
    return delta;
}

TrafficDelta::Delta TrafficDelta::update(std::uint64_t sentTotal, std::uint64_t recvTotal)
{
    return Delta{ grow(sentTotal, _sent), grow(recvTotal, _recv) };
}
