// The growth of a document's traffic since the last report: the totals are sums over the sessions
// there are now, so they fall when a session leaves, and a fall is no traffic.
#pragma once

#include <cstdint>

// Thread: the broker thread that reports; a value.
class TrafficDelta
{
public:
    struct Delta
    {
        std::uint64_t sent;
        std::uint64_t recv;
    };

    /// The bytes added since the last report; a total that fell adds 0 and leaves the last
    /// reported total, so later growth is measured from there.
    Delta update(std::uint64_t sentTotal, std::uint64_t recvTotal);

    void reset() { _sent = _recv = 0; }

    std::uint64_t reportedSent() const { return _sent; }
    std::uint64_t reportedRecv() const { return _recv; }

private:
    static std::uint64_t grow(std::uint64_t total, std::uint64_t& reported);

    std::uint64_t _sent = 0;
    std::uint64_t _recv = 0;
};
