// The kit's queue of tile renderings: the requests in the order they came, each a tile or a
// batch. A new request for a queued tile replaces it, "canceltiles" drops the listed versions,
// and the kit takes out one slice of pixels at a time, so that whatever the server sent
// meanwhile (typing, a save) is handled before the next slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "TileDesc.hpp"

// Thread: the kit's single thread.
class KitRenderQueue
{
public:
    /// Pixels rendered between two looks at the socket; a larger tile is one slice alone.
    static constexpr std::uint64_t SlicePixels = std::uint64_t(4) * 1024 * 1024;

    /// Tiles to render and answer together.
    // Thread: any; a value.
    struct Slice
    {
        /// Of a batch: answered as "tilecombine:", else as "tile:".
        bool combined = false;
        std::vector<TileDesc> tiles;
    };

    /// "tile <descriptor>" or "tilecombine <batch>"; a malformed one throws and queues nothing.
    void put(const std::string& request);
    /// "canceltiles <ver>,<ver>,...": the queued tiles of exactly those versions go (previews
    /// stay); without a list it throws std::out_of_range.
    void cancel(const std::string& message);
    /// The next slice: the first request's first tiles up to SlicePixels, one at least; false
    /// when nothing is queued.
    bool next(Slice& slice);

    void clear() { _requests.clear(); }
    bool empty() const { return _requests.empty(); }
    std::size_t tileCount() const;

private:
    // Thread: the kit's; a value.
    struct Request
    {
        bool combined = false;
        std::deque<TileDesc> tiles;
    };

    /// Drops a queued request for the same tile, whatever its version.
    void removeDuplicate(const TileDesc& tile);
    void dropEmpty();

    std::deque<Request> _requests;
};
