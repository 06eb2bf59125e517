// One document's rendered tiles in memory: the tiles the kit sent, the renderings in progress
// with the sessions waiting for them, and the small caches of font previews and command values.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Rectangle.hpp"
#include "TileDesc.hpp"

class ClientSession;

// Thread: its broker's thread (_owner, once set; a call from another thread is reported); no
// lock of its own, the broker holds its mutex around tile requests, replies and cancellations.
class TileCache
{
public:
    using Tile = std::shared_ptr<std::vector<char>>;
    using Clock = std::chrono::steady_clock;

    /// Index of a stream cache; 1 is a cache that nothing fills.
    enum StreamType : int
    {
        FONT = 0,
        CMD_VALUES = 2
    };
    static constexpr std::size_t StreamCacheCount = 3;

    /// The high-water mark until the broker sets its own.
    static constexpr std::uint64_t InitialMaxCacheSize = 524288;
    /// What a cached tile costs beyond its bytes.
    static constexpr std::size_t ItemOverhead = 56;
    /// Wire ids further apart than this mean the counter went round: every tile goes.
    static constexpr std::uint32_t MaxWireIdSpread = 16777216;
    /// A rendering older than this (in whole milliseconds) has stalled.
    static constexpr std::int64_t StaleRenderingMs = 5000;

    /// One tile the kit is rendering and the sessions waiting for it.
    // Thread: its cache's.
    class TileBeingRendered
    {
    public:
        TileBeingRendered(const TileDesc& tile, Clock::time_point now);

        const TileDesc& getTile() const { return _tile; }
        /// The version awaited from the kit.
        int getVersion() const { return _tile.getVersion(); }
        void setVersion(int ver) { _tile.setVersion(ver); }
        Clock::time_point getStartTime() const { return _startTime; }
        /// Whole milliseconds since the rendering was recorded.
        std::int64_t getElapsedTimeMs(Clock::time_point now = Clock::now()) const;
        /// Older than StaleRenderingMs at now.
        bool isStale(Clock::time_point now) const;

        /// In subscription order; a session that went away no longer locks.
        std::vector<std::weak_ptr<ClientSession>>& getSubscribers() { return _subscribers; }
        const std::vector<std::weak_ptr<ClientSession>>& getSubscribers() const
        {
            return _subscribers;
        }
        /// The first entry that locks to session, or end.
        std::vector<std::weak_ptr<ClientSession>>::iterator
        findSubscriber(const std::shared_ptr<ClientSession>& session);

        void dumpState(std::ostream& os, Clock::time_point now = Clock::now()) const;

    private:
        std::vector<std::weak_ptr<ClientSession>> _subscribers;
        Clock::time_point _startTime;
        TileDesc _tile;
    };

    /// The modified time is only logged.
    TileCache(const std::string& docURL, std::chrono::system_clock::time_point modifiedTime,
              bool dontCache);
    ~TileCache();

    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    /// The only thread that may use the cache from now on; an empty id lets every thread.
    void setThreadOwner(std::thread::id id) { _owner = id; }

    /// The new high-water mark, applied at once.
    void setMaxCacheSize(std::uint64_t cacheSize);
    std::uint64_t getMaxCacheSize() const { return _maxCacheSize; }
    /// Bytes of the cached tiles by itemCacheSize.
    std::uint64_t getCacheSize() const { return _cacheSize; }
    std::size_t getTileCount() const { return _cache.size(); }

    /// Forgets every tile and stream; renderings in progress stay.
    void clear();

    /// findTile through the test hook; empty when nothing is cached.
    Tile lookupTile(const TileDesc& tile);
    Tile findTile(const TileDesc& tile) const;
    /// Keeps a copy of the bytes; an equal key keeps its first descriptor.
    void saveDataToCache(const TileDesc& tile, const char* data, std::size_t size);

    /// Removes the view's tiles of the part (-1 for all parts) that meet the area.
    void invalidateTiles(int part, int x, int y, int width, int height, int normalizedViewId);
    /// The same for a kit's "invalidatetiles:" message.
    void invalidateTiles(const std::string& message, int normalizedViewId);
    /// The part and area of an "invalidatetiles:" message; a malformed one is logged and gives
    /// part -1 and the empty area at the origin.
    static std::pair<int, Rectangle> parseInvalidateMsg(const std::string& message);
    /// The tile is of the view and the part (any for -1) and meets the area, touching included.
    static bool intersectsTile(const TileDesc& tile, int part, int x, int y, int width,
                               int height, int normalizedViewId);

    /// "nviewid_part_widthxheight.tileposx,tileposy.tilewidthxtileheight.png", for log lines.
    static std::string cacheFileName(const TileDesc& tile);
    /// The inverse of cacheFileName; true only when all eight numbers were read.
    static bool parseCacheFileName(const std::string& fileName, int& part, int& width,
                                   int& height, int& tilePosX, int& tilePosY, int& tileWidth,
                                   int& tileHeight, int& normalizedViewId);
    /// What a cached image counts towards the cache's size.
    static std::size_t itemCacheSize(const Tile& tile);

    void dumpState(std::ostream& os);

    /// The session waits for the tile; a rendering is recorded when there is none.
    void subscribeToTileRendering(const TileDesc& tile,
                                  const std::shared_ptr<ClientSession>& subscriber,
                                  Clock::time_point now);
    /// A rendering without subscribers (a tile of a batch sent to the kit).
    void registerTileBeingRendered(const TileDesc& tile, Clock::time_point now = Clock::now());
    std::shared_ptr<TileBeingRendered> findTileBeingRendered(const TileDesc& tile);
    /// Without a time any rendering counts; with one only a rendering not stale then.
    bool hasTileBeingRendered(const TileDesc& tile,
                              std::optional<Clock::time_point> now = std::nullopt) const;
    /// The awaited version, 0 without a rendering.
    int getTileBeingRenderedVersion(const TileDesc& tile) const;
    /// Whole milliseconds, -1 without a rendering.
    double getTileBeingRenderedElapsedTimeMs(const TileDesc& tile) const;
    /// The session's subscriptions among the renderings not stale at now.
    std::size_t countTilesBeingRenderedForSession(const std::shared_ptr<ClientSession>& session,
                                                  Clock::time_point now) const;
    /// Unsubscribes the session from ordinary tiles; the "canceltiles" line for the kit of the
    /// renderings left without subscribers, or empty.
    std::string cancelTiles(const std::shared_ptr<ClientSession>& session);
    void forgetTileBeingRendered(const std::shared_ptr<TileBeingRendered>& rendering);
    /// Forgets the tile's rendering when nobody subscribes to it and it awaits the tile's
    /// version (a batch's tile that was never sent on); that version, else 0.
    int forgetUnsubscribedRendering(const TileDesc& tile);
    /// A tile from the kit: cached, sent to its subscribers, and its rendering forgotten once
    /// the awaited version came.
    void saveTileAndNotify(const TileDesc& tile, const char* data, std::size_t size,
                           Clock::time_point now = Clock::now());

    /// The same as saveDataToStreamCache.
    void saveStream(StreamType type, const std::string& name, const char* data,
                    std::size_t size);
    void saveTextStream(StreamType type, const std::string& text, const std::string& name);
    void saveDataToStreamCache(StreamType type, const std::string& name, const char* data,
                               std::size_t size);
    Tile lookupCachedStream(StreamType type, const std::string& name) const;
    /// The stored text less one final newline; on a miss false and text unchanged.
    bool getTextStream(StreamType type, const std::string& name, std::string& text) const;
    void removeStream(StreamType type, const std::string& name);

private:
    using TileMap = std::unordered_map<TileDesc, Tile, TileDescCacheHasher, TileDescCacheCompareEq>;
    using RenderingMap = std::unordered_map<TileDesc, std::shared_ptr<TileBeingRendered>,
                                            TileDescCacheHasher, TileDescCacheCompareEq>;
    using StreamMap = std::map<std::string, Tile>;

    /// Evicts the oldest tiles by wire id, beyond a quarter of the mark, when the mark is
    /// reached and more than one tile is cached.
    void ensureCacheSize();
    /// The wire id up to which ensureCacheSize evicts, over (wire id, item size) pairs sorted
    /// by wire id.
    static std::uint32_t
    evictionThreshold(const std::vector<std::pair<std::uint32_t, std::size_t>>& sorted,
                      std::uint64_t maxCacheSize);
    /// Erases the entry and takes its size off.
    TileMap::iterator eraseTile(TileMap::iterator it);
    /// Sends the image to the rendering's subscribers: the first as sent, the others cached.
    void notifySubscribers(const TileBeingRendered& rendering, const TileDesc& tile,
                           const char* data, std::size_t size);
    /// The stream cache of the type; null for a value outside the array.
    StreamMap* streamCache(StreamType type);
    const StreamMap* streamCache(StreamType type) const;
    /// Reports a call from a thread other than the owner's.
    void assertCorrectThread() const;

    const std::string _docURL;
    std::thread::id _owner;
    const bool _dontCache;
    std::uint64_t _cacheSize;
    std::uint64_t _maxCacheSize;
    TileMap _cache;
    RenderingMap _tilesBeingRendered;
    std::array<StreamMap, StreamCacheCount> _streamCache;
};
