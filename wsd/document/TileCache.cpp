/*
 * Keeps the rendered tiles with a running total of their size, evicts the oldest by wire id, and
 * prints the cache's state. A save first lets ensureCacheSize make room: it collects ids and
 * sizes, gets a limit from evictionThreshold and removes tiles through eraseTile. _cacheSize must
 * equal the sum of itemCacheSize over _cache, so whatever changes one has to change the other.
 * Tiles are shared pointers, so an evicted image lives on while someone still holds it.
 */
#include "TileCache.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "FileUtil.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "ThreadCheck.hpp"
#include "Unit.hpp"

TileCache::TileCache(const std::string& docURL,
                     std::chrono::system_clock::time_point modifiedTime, bool dontCache)
    : _docURL(docURL)
    , _dontCache(dontCache)
    , _cacheSize(0)
    , _maxCacheSize(InitialMaxCacheSize)
{
    const auto seconds
        = std::chrono::duration_cast<std::chrono::seconds>(modifiedTime.time_since_epoch());
    LOG_INF("TileCache ctor for uri [" << FileUtil::anonymizeUrl(_docURL)
                                       << "], modifiedTime=" << seconds.count()
                                       << "], dontCache=" << _dontCache);
}

TileCache::~TileCache()
{
    // Whoever destroys the cache may; the members go without further checks.
    _owner = std::thread::id();
    LOG_INF("~TileCache dtor for uri [" << FileUtil::anonymizeUrl(_docURL) << "].");
}

void TileCache::setMaxCacheSize(std::uint64_t cacheSize)
{
    _maxCacheSize = cacheSize;
    ensureCacheSize();
}

void TileCache::clear()
{
    _cache.clear();
    // Reset together with the map; a stale total would trigger evictions too early.
    _cacheSize = 0;
    for (StreamMap& streams : _streamCache)
        streams.clear();
    // The URL may carry the user's file name and credentials.
    LOG_INF("Completely cleared tile cache for: " << FileUtil::anonymizeUrl(_docURL));
}

TileCache::Tile TileCache::lookupTile(const TileDesc& tile)
{
    if (_dontCache)
        return Tile();

    // The test hook runs on hits and misses alike, but not when caching is off.
    Tile result = findTile(tile);
    if (UnitWSD* const unit = UnitWSD::get())
        unit->lookupTile(tile.getPart(), tile.getWidth(), tile.getHeight(), tile.getTilePosX(),
                         tile.getTilePosY(), tile.getTileWidth(), tile.getTileHeight(), result);
    return result;
}

TileCache::Tile TileCache::findTile(const TileDesc& tile) const
{
    const auto it = _cache.find(tile);
    if (it == _cache.end())
        return Tile();

    LOG_TRC("Found cache tile: " << tile.serialize() << " of size " << it->second->size()
                                 << " bytes");
    return it->second;
}

std::size_t TileCache::itemCacheSize(const Tile& tile)
{
    // A tile of 1000 bytes counts as 1056, and an empty or null one still as 56, so many tiny
    // tiles also reach the mark.
    return (tile ? tile->size() : 0) + ItemOverhead;
}

void TileCache::saveDataToCache(const TileDesc& tile, const char* data, std::size_t size)
{
    if (_dontCache)
        return;

    // Before the insertion, so the new tile is never its own victim.
    ensureCacheSize();

    // Null or empty data stores an empty vector, not a null pointer; findTile and dumpState
    // dereference the entry without a check.
    Tile image = std::make_shared<std::vector<char>>();
    if (data != nullptr && size > 0)
        image->assign(data, data + size);

    // emplace does not overwrite an equal key. The old image's size comes off before the swap and
    // the new one is added for both paths: replacing 100 bytes by 300 takes off 156 and adds 356.
    const auto inserted = _cache.emplace(tile, image);
    if (!inserted.second)
    {
        // The stored key stays: its wire id keeps the entry's place in the eviction order.
        _cacheSize -= itemCacheSize(inserted.first->second);
        inserted.first->second = image;
    }
    _cacheSize += itemCacheSize(image);
}

TileCache::TileMap::iterator TileCache::eraseTile(TileMap::iterator it)
{
    // The size has to be read before the erase, which invalidates the iterator.
    _cacheSize -= itemCacheSize(it->second);
    return _cache.erase(it);
}

// The list must not be empty, since front and back are read unchecked; ensureCacheSize passes at
// least two entries.
std::uint32_t
TileCache::evictionThreshold(const std::vector<std::pair<std::uint32_t, std::size_t>>& sorted,
                             std::uint64_t maxCacheSize)
{
    const std::uint32_t first = sorted.front().first;
    const std::uint32_t last = sorted.back().first;
    // After the counter wraps, ids such as 4294967290 and 5 sit side by side and their order no
    // longer tells age, so the highest id is returned.
    if (static_cast<std::uint32_t>(last - first) > MaxWireIdSpread)
        return last;

    // The tile that crosses the quarter is included. With a mark of 1000 and items of 100 bytes
    // under ids 1 to 10, the sums are 100, 200, 300; 300 exceeds 250, so id 3 is the limit.
    const std::uint64_t quarter = maxCacheSize / 4;
    std::uint64_t sum = 0;
    for (const auto& entry : sorted)
    {
        sum += entry.second;
        if (sum > quarter)
            return entry.first;
    }
    return last;
}

void TileCache::ensureCacheSize()
{
    // Reaching the mark exactly is enough to evict. A lone tile stays however large it is.
    if (_cacheSize < _maxCacheSize || _cache.size() <= 1)
        return;

    LOG_TRC("Cleaning tile cache of size " << _cacheSize << " vs. " << _maxCacheSize << " with "
                                           << _cache.size() << " entries");

    std::vector<std::pair<std::uint32_t, std::size_t>> wids;
    wids.reserve(_cache.size());
    for (const auto& entry : _cache)
        wids.emplace_back(entry.first.getWireId(), itemCacheSize(entry.second));
    std::sort(wids.begin(), wids.end());

    const std::uint32_t threshold = evictionThreshold(wids, _maxCacheSize);
    LOG_TRC("cleaning up to wid " << threshold << " between " << wids.front().first << " and "
                                  << wids.back().first);

    for (auto it = _cache.begin(); it != _cache.end();)
    {
        // Tiles that share the limit's wire id all go together, so more than the computed amount
        // may be freed.
        if (it->first.getWireId() <= threshold)
        {
            LOG_TRC("cleaned out tile: " << it->first.serialize());
            it = eraseTile(it);
        }
        else
            ++it;
    }

    LOG_TRC("Cache is now of size " << _cacheSize << " and " << _cache.size()
                                    << " entries after cleaning");
}

void TileCache::dumpState(std::ostream& os)
{
    os << "  tile cache: num: " << _cache.size() << " size: " << _cacheSize << " bytes\n";
    for (const auto& entry : _cache)
    {
        os << "    " << std::setw(4) << entry.first.getWireId() << '\t' << std::setw(6)
           << entry.second->size() << " bytes" << "\t'" << entry.first.serialize() << "'\n";
    }

    // The number printed is the StreamType value; the unused cache 1 is listed too.
    for (std::size_t i = 0; i < _streamCache.size(); ++i)
    {
        std::size_t total = 0;
        for (const auto& entry : _streamCache[i])
            total += entry.second->size();
        os << "  stream cache: " << i << " num: " << _streamCache[i].size() << " size: " << total
           << " bytes\n";
        for (const auto& entry : _streamCache[i])
            os << "    " << entry.first << '\t' << std::setw(6) << entry.second->size()
               << " bytes\n";
    }

    os << "  tiles being rendered " << _tilesBeingRendered.size() << '\n';
    for (const auto& entry : _tilesBeingRendered)
        entry.second->dumpState(os);
}

void TileCache::assertCorrectThread() const
{
    const std::thread::id caller = std::this_thread::get_id();
    // A default id means no owner is set, which allows any thread.
    if (_owner == std::thread::id() || _owner == caller || ThreadChecker::InhibitThreadChecks)
        return;

    std::ostringstream oss;
    oss << "TileCache method invoked from foreign thread. Expected: 0x" << std::hex << _owner
        << std::dec << " but called from " << caller << " (" << Util::getThreadId() << ").";
    const std::string message = oss.str();
    LOG_ERR(message);
    // Without this setting the call is only logged and the caller carries on.
    if (!ThreadChecker::AbortsOnForeignCall)
        return;

    // The log may be captured or buffered: the reason of the abort goes to stderr as well.
    std::fprintf(stderr, "%s\n", message.c_str());
    // abort need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}
