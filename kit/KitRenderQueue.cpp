/*
 * Keeps tile requests in arrival order and hands them out in slices bounded by their pixel count.
 * put() parses a request, takes the same tiles out of older requests and appends the new one, so a
 * repeated tile moves to the back. cancel() and next() shrink the same deque. None of the three
 * leaves a request without tiles behind, so empty() also means that no tile waits, and next() can
 * rely on a first tile.
 */
#include "KitRenderQueue.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "Protocol.hpp"
#include "StringVector.hpp"

namespace
{
std::string firstWord(const std::string& message) { return message.substr(0, message.find(' ')); }

std::uint64_t pixelsOf(const TileDesc& tile)
{
    // Widened before multiplying: 65536 x 65536 does not fit 32 bits.
    return static_cast<std::uint64_t>(tile.getWidth()) * static_cast<std::uint64_t>(tile.getHeight());
}
} // namespace

void KitRenderQueue::put(const std::string& request)
{
    // Parsing comes before any change to the queue, so a request that throws here leaves the older
    // ones as they were.
    Request queued;
    const std::string word = firstWord(request);
    if (word == "tilecombine")
    {
        queued.combined = true;
        const std::vector<TileDesc> tiles = TileCombined::parse(Util::tokenize(request, ' ')).getTiles();
        queued.tiles.assign(tiles.begin(), tiles.end());
    }
    else if (word == "tile")
        queued.tiles.push_back(TileDesc::parse(request));
    else
        throw std::invalid_argument("not a tile request");

    for (const TileDesc& tile : queued.tiles)
        removeDuplicate(tile);
    dropEmpty();
    if (!queued.tiles.empty())
        _requests.push_back(std::move(queued));
}

void KitRenderQueue::removeDuplicate(const TileDesc& tile)
{
    const TileDescCacheCompareEq same;
    for (Request& request : _requests)
    {
        const auto found = std::find_if(request.tiles.begin(), request.tiles.end(),
                                        [&](const TileDesc& queued) { return same(queued, tile); });
        if (found != request.tiles.end())
        {
            request.tiles.erase(found);
            return;
        }
    }
}

void KitRenderQueue::dropEmpty()
{
    _requests.erase(std::remove_if(_requests.begin(), _requests.end(),
                                   [](const Request& request) { return request.tiles.empty(); }),
                    _requests.end());
}

void KitRenderQueue::cancel(const std::string& message)
{
    // The 12 characters of the prefix with its space, without the terminating null. A bare
    // "canceltiles" has 11 and throws.
    constexpr std::size_t ListStart = sizeof("canceltiles ") - 1;
    if (message.size() < ListStart)
        throw std::out_of_range("canceltiles without a list of versions");

    std::set<int> versions;
    const StringVector list = Util::tokenize(message.substr(ListStart), ',');
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        // An entry that does not parse is skipped; the others still count.
        const std::pair<std::int32_t, bool> version = Util::i32FromString(list[i]);
        if (version.second)
            versions.insert(version.first);
    }

    for (Request& request : _requests)
    {
        request.tiles.erase(std::remove_if(request.tiles.begin(), request.tiles.end(),
                                           [&](const TileDesc& tile)
                                           {
                                               return !tile.isPreview()
                                                      && versions.count(tile.getVersion()) != 0;
                                           }),
                            request.tiles.end());
    }
    dropEmpty();
}

bool KitRenderQueue::next(Slice& slice)
{
    slice = Slice();
    if (_requests.empty())
        return false;

    Request& front = _requests.front();
    slice.combined = front.combined;
    std::uint64_t pixels = 0;
    // The empty test lets a first tile of any size through, so an oversized one cannot block the
    // queue. Otherwise 64 tiles of 256 x 256 make exactly 4194304 pixels, and a 65th waits for the
    // next slice.
    while (!front.tiles.empty()
           && (slice.tiles.empty() || pixels + pixelsOf(front.tiles.front()) <= SlicePixels))
    {
        pixels += pixelsOf(front.tiles.front());
        slice.tiles.push_back(front.tiles.front());
        front.tiles.pop_front();
    }
    if (front.tiles.empty())
        _requests.pop_front();
    return true;
}

std::size_t KitRenderQueue::tileCount() const
{
    std::size_t count = 0;
    for (const Request& request : _requests)
        count += request.tiles.size();
    return count;
}
