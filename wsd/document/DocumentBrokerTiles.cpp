// The broker's share of the tile pipeline: cache look-ups, renderings asked of the kit within
// each session's budget of pixels pending there, the sessions' queues of requested tiles within
// their limit of tiles on fly, and the kit's replies handed to the tile cache.
#include "DocumentBroker.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "Log.hpp"
#include "Message.hpp"
#include "TileCache.hpp"
#include "TileDesc.hpp"
#include "TileRenderBudget.hpp"

namespace
{
/// Until the client tells its visible area and tile size.
constexpr float UnknownAreaLimit = 200.0f;
// Keeps small areas from throttling the queue: 2 by 3 tiles would give 6.6, which is raised to 10.
constexpr float SmallestLimit = 10.0f;
constexpr float LimitMargin = 1.1f;
/// Each session adds this much to the cache's high-water mark.
constexpr std::uint64_t CacheBytesPerSession = 1048576;

/// The bytes up to the first line feed (all of them without one).
std::string firstLineOf(const std::vector<char>& payload)
{
    // Without a line feed the result is as long as the payload. The reply handlers compare the two
    // sizes before they step over the line feed.
    const auto end = std::find(payload.begin(), payload.end(), '\n');
    return std::string(payload.begin(), end);
}

/// A cached tile as one message: its header line with the stamped version, then the bytes.
std::shared_ptr<Message> cachedTileMessage(const TileDesc& tile, const TileCache::Tile& image)
{
    // The header takes its version from the requested tile, not from the stored image. The line
    // feed separates it from the image, whose bytes may include zeros, so the message is built
    // from pointer and size.
    std::string text = tile.serialize("tile:", "\n");
    text.append(image->data(), image->size());
    return std::make_shared<Message>(text.data(), text.size(), Message::Dir::Out);
}

/// Throws unless every image size is within the bytes after the header line.
void checkImageSizes(const TileCombined& combined, std::size_t available)
{
    // Summed in 64 bits, so that many int sizes cannot overflow the total.
    std::uint64_t total = 0;
    for (const TileDesc& tile : combined.getTiles())
    {
        // Cast to unsigned, -1 would become the largest 64-bit value, and adding 11 would wrap the
        // total to 10, which could pass the check below.
        if (tile.getImgSize() < 0)
            throw std::length_error("negative image size");
        total += static_cast<std::uint64_t>(tile.getImgSize());
    }
    // Bytes left over after the last image are accepted; a shortfall is not.
    if (total > available)
        throw std::length_error("image sizes add up to " + std::to_string(total) + " bytes, "
                                + std::to_string(available) + " follow the header");
}
/// The tiles join the session's queue: a queued position takes the new version and wire ids.
void mergeIntoRequestedTiles(const std::vector<TileDesc>& tiles, ClientSession& session)
{
    // A reference into the session, so the changes below act on its own queue. Callers hold the
    // broker's mutex.
    std::deque<TileDesc>& queue = session.getRequestedTiles();
    if (queue.empty())
    {
        // The batch is taken over in its order. Returning here also keeps front() below from being
        // called on an empty queue.
        queue.assign(tiles.begin(), tiles.end());
        return;
    }

    for (const TileDesc& tile : tiles)
    {
        // The front tile stands for the whole queue in these two checks. A mismatch is only
        // logged, and the tile is still merged.
        const TileDesc& front = queue.front();
        if (!session.isTextDocument() && front.getPart() != tile.getPart())
            LOG_WRN("Different part numbers in tile requests");
        else if (front.getTileWidth() != tile.getTileWidth()
                 || front.getTileHeight() != tile.getTileHeight())
            LOG_WRN("Different tile sizes in tile requests");

        // The normalized view id is part of the match, so the same position requested for two
        // different views keeps two entries.
        const auto same = std::find_if(queue.begin(), queue.end(),
                                       [&tile](const TileDesc& queued)
                                       {
                                           return queued.getTilePosX() == tile.getTilePosX()
                                                  && queued.getTilePosY() == tile.getTilePosY()
                                                  && queued.getNormalizedViewId()
                                                         == tile.getNormalizedViewId();
                                       });
        if (same == queue.end())
        {
            queue.push_back(tile);
            continue;
        }
        // Updated in place, so a tile requested again keeps its turn in the queue.
        // sendRequestedTiles later compares this version with the one being rendered.
        same->setVersion(tile.getVersion());
        same->setOldWireId(tile.getOldWireId());
        same->setWireId(tile.getWireId());
    }
}

void logBudgetWait(const TileDesc& tile, ClientSession& session,
                   std::chrono::steady_clock::time_point now)
{
    LOG_DBG("Tile " << tile.debugName() << " of " << session.getName()
                    << " waits: the session has "
                    << session.getRenderBudget().pendingPixels(now)
                    << " pixels pending at the kit.");
}
} // namespace

// Counts the tiles the area touches and adds a tenth. With tiles of 3840 by 3840 twips, the area
// 0, 0, 11520, 7680 touches 4 columns and 3 rows, so the limit is 13.2. sendRequestedTiles goes on
// while its count is below that, so a 14th tile may still start.
float DocumentBroker::tilesOnFlyLimit(int left, int top, int right, int bottom,
                                      int tileWidthTwips, int tileHeightTwips)
{
    // Right and bottom are not clamped: an area wholly at negative coordinates fails the next test
    // and gets the default limit.
    left = std::max(0, left);
    top = std::max(0, top);
    if (right <= left || bottom <= top || tileWidthTwips <= 0 || tileHeightTwips <= 0)
        return UnknownAreaLimit;
    // Both edge columns count: from 4000 to 8000 with a width of 3840 the indices are 1 and 2,
    // which makes 2. The clamping above makes the truncating division a floor, and 64 bits keep
    // the product from overflowing.
    const std::int64_t across = right / tileWidthTwips - left / tileWidthTwips + 1;
    const std::int64_t down = bottom / tileHeightTwips - top / tileHeightTwips + 1;
    const float limit = static_cast<float>(across * down) * LimitMargin;
    return limit > SmallestLimit ? limit : SmallestLimit;
}

void DocumentBroker::makeTileCache(std::chrono::system_clock::time_point modifiedTime)
{
    _tileCache = std::make_shared<TileCache>(_uriPublic.toString(), modifiedTime, false);
    // The calling thread becomes the cache's owner, so call this on the thread that will serve the
    // tiles. Until the cache exists, tile requests are logged and dropped.
    _tileCache->setThreadOwner(std::this_thread::get_id());
}

void DocumentBroker::updateTileCacheSize()
{
    // The size is worked out at the time of the call, three sessions giving 3145728 bytes, so it
    // has to be called again when the number of sessions changes.
    if (_tileCache)
        _tileCache->setMaxCacheSize(_sessions.size() * CacheBytesPerSession);
}

void DocumentBroker::sendTileTextToKit(const std::string& text)
{
    // Without a kit the text is logged and dropped, and the caller is not told.
    if (_childProcess)
        _childProcess->sendTextFrame(text);
    else
        LOG_WRN("No kit for the tile request of [" << _docKey << "].");
}

// A request ends in one of three ways: a cached image is sent at once, a tile beyond the session's
// budget joins its queue, or the session is subscribed and the kit is asked to render.
void DocumentBroker::handleTileRequest(TileDesc& tile,
                                       const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    std::lock_guard<std::mutex> lock(_mutex);

    // Stamped before serializing, so that the text for the kit and the header of a cached reply
    // carry the new version.
    tile.setVersion(static_cast<int>(nextTileVersion()));
    const std::string tileMsg = tile.serialize();
    LOG_TRC("Tile request for " << tileMsg);

    if (!_tileCache)
    {
        LOG_WRN("Tile request without a loaded document?");
        return;
    }

    const TileCache::Tile cached = _tileCache->lookupTile(tile);
    if (cached)
    {
        session->enqueueSendMessage(cachedTileMessage(tile, cached));
        return;
    }

    const auto now = std::chrono::steady_clock::now();
    TileRenderBudget& budget = session->getRenderBudget();
    if (!budget.fits(tile, now))
    {
        // Waits with the session's queued tiles until its renderings come back.
        logBudgetWait(tile, *session, now);
        mergeIntoRequestedTiles({ tile }, *session);
        return;
    }
    // The charge stays until the kit's reply reaches releaseRenderBudgets or the session cancels
    // its requests.
    budget.add(tile, now);

    // A broadcast rendering goes to the sessions that are not waiting to disconnect, but its
    // pixels are charged to the requesting session alone.
    if (tile.getBroadcast())
    {
        for (const auto& entry : _sessions)
        {
            if (entry.second->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
                _tileCache->subscribeToTileRendering(tile, entry.second, now);
        }
    }
    else
        _tileCache->subscribeToTileRendering(tile, session, now);

    LOG_DBG("Sending render request for tile (" << tile.getPart() << ',' << tile.getTilePosX()
                                                << ',' << tile.getTilePosY() << ").");
    sendTileTextToKit("tile " + tileMsg);
    ++_debugRenderedTileCount;
}

void DocumentBroker::handleTileCombinedRequest(TileCombined& tileCombined,
                                               const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    {
        // The lock gets its own scope because sendRequestedTiles, called after it, takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(_mutex);
        LOG_TRC("TileCombined request for " << tileCombined.serialize());
        if (!_tileCache)
        {
            // Sessions reach the broker after the first load; a batch before it names nothing.
            LOG_WRN("Tile request without a loaded document?");
            return;
        }

        const auto now = std::chrono::steady_clock::now();
        TileRenderBudget& budget = session->getRenderBudget();
        std::vector<TileDesc> toRender;
        bool withinBudget = true;
        for (TileDesc& tile : tileCombined.getTiles())
        {
            // The loop variable is a reference, so the stamp stays in the batch that is queued
            // below. The queued copy and the rendering then share a version, and
            // sendRequestedTiles can subscribe to that rendering without asking for a second one.
            tile.setVersion(static_cast<int>(nextTileVersion()));
            if (_tileCache->lookupTile(tile))
                continue;
            // From the first tile beyond the budget on, the batch waits in the queue in order.
            withinBudget = withinBudget && budget.fits(tile, now);
            if (!withinBudget)
                continue;
            toRender.push_back(tile);
            ++_debugRenderedTileCount;
            // Registered without a subscriber: the session subscribes when sendRequestedTiles
            // reaches the tile in its queue. Until then cancelTileRequests finds the rendering
            // through the budget's pending tiles.
            _tileCache->registerTileBeingRendered(tile, now);
            budget.add(tile, now);
        }

        if (!toRender.empty())
        {
            const std::string request = TileCombined::create(toRender).serialize("tilecombine");
            LOG_TRC("Sending uncached residual tilecombine request to Kit: " << request);
            sendTileTextToKit(request);
        }

        // The whole batch is queued, including cached tiles and those just sent to the kit,
        // because delivery to the session goes through the queue.
        mergeIntoRequestedTiles(tileCombined.getTiles(), *session);
    }
    sendRequestedTiles(session);
}

// Works through the queue from the front until the limit is reached, the queue is empty, the
// remaining tiles are all delayed or the budget is used up. What is left waits for a later call,
// such as the one made when a kit reply frees budget.
void DocumentBroker::sendRequestedTiles(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    std::lock_guard<std::mutex> lock(_mutex);

    const std::array<int, 4> area = session->getNormalizedVisibleArea();
    const float limit = tilesOnFlyLimit(area[0], area[1], area[2], area[3],
                                        session->getTileWidthInTwips(),
                                        session->getTileHeightInTwips());

    const auto now = std::chrono::steady_clock::now();
    // Done before counting, since tiles outdated on the way would otherwise still use up the
    // limit.
    session->removeOutdatedTilesOnFly(now);

    std::deque<TileDesc>& queue = session->getRequestedTiles();
    if (queue.empty() || !_tileCache)
        return;

    TileRenderBudget& budget = session->getRenderBudget();
    // Asked of the cache once, then raised by hand for each subscription made in the loop.
    std::size_t beingRendered = _tileCache->countTilesBeingRenderedForSession(session, now);
    std::size_t delayed = 0;
    std::vector<TileDesc> toRender;
    // The delayed count stops the rotation: with three tiles that are all delayed, the loop ends
    // after three turns.
    while (static_cast<float>(session->getTilesOnFlyCount() + beingRendered) < limit
           && !queue.empty() && delayed < queue.size())
    {
        // A copy, because pop_front destroys the queued element while the tile is still needed.
        TileDesc tile = queue.front();
        // One identical tile on its way is tolerated. From two on, this one moves to the back so
        // that the others get their turn.
        if (session->countIdenticalTilesOnFly(tile) > 1)
        {
            LOG_DBG("Requested tile " << tile.getWireId()
                                      << " was delayed (already sent a version)!");
            queue.pop_front();
            queue.push_back(tile);
            ++delayed;
            continue;
        }

        const TileCache::Tile cached = _tileCache->lookupTile(tile);
        if (cached)
        {
            queue.pop_front();
            session->enqueueSendMessage(cachedTileMessage(tile, cached));
            continue;
        }

        // A new rendering is needed if none is running or the running one is older than the
        // request: with version 7 running and 9 wanted the kit is asked again, with 9 running the
        // session just joins it.
        if (!_tileCache->hasTileBeingRendered(tile, now)
            || _tileCache->getTileBeingRenderedVersion(tile) < tile.getVersion())
        {
            if (!budget.fits(tile, now))
            {
                logBudgetWait(tile, *session, now);
                // The tile stays at the front, so releaseRenderBudgets sees a queue that is not
                // empty and the session resumes here once pixels are released.
                break;
            }
            tile.setVersion(static_cast<int>(nextTileVersion()));
            toRender.push_back(tile);
            ++_debugRenderedTileCount;
            budget.add(tile, now);
        }
        // Reached for new and running renderings alike. Joining one that is already running costs
        // this session no budget.
        _tileCache->subscribeToTileRendering(tile, session, now);
        ++beingRendered;
        queue.pop_front();
    }

    // The renderings are collected so that the kit gets one combined request for the whole pass.
    if (!toRender.empty())
    {
        const std::string request = TileCombined::create(toRender).serialize("tilecombine");
        LOG_TRC("Some of the tiles were not prerendered. Sending residual tilecombine: "
                << request);
        sendTileTextToKit(request);
    }
}

void DocumentBroker::cancelTileRequests(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    std::lock_guard<std::mutex> lock(_mutex);

    session->clearTilesOnFly();
    session->getRequestedTiles().clear();
    session->resetWireIdMap();
    // Clearing the budget hands back the tiles that were still pending. They are needed below to
    // find renderings without a subscriber.
    const std::vector<TileDesc> pending = session->getRenderBudget().clear();

    if (!_tileCache)
        return;
    std::string canceltiles = _tileCache->cancelTiles(session);
    // The session's batch tiles that nobody subscribed to yet are its own too.
    std::string unsubscribed;
    for (const TileDesc& tile : pending)
    {
        // A version above zero names a rendering to cancel; other values add nothing to the list.
        const int version = _tileCache->forgetUnsubscribedRendering(tile);
        if (version > 0)
            unsubscribed += std::to_string(version) + ',';
    }
    // The versions go straight onto the cache's command if there is one, otherwise onto a new one:
    // 12 and 15 alone give "canceltiles 12,15,".
    if (!unsubscribed.empty())
        canceltiles = (canceltiles.empty() ? std::string("canceltiles ") : canceltiles) + unsubscribed;
    if (!canceltiles.empty())
    {
        LOG_DBG("Forwarding canceltiles request: " << canceltiles);
        sendTileTextToKit(canceltiles);
    }
}

// Returns the sessions that got budget back and still have tiles queued. Call it with the mutex
// held, as both reply handlers do. Every session is asked, since more than one may have the same
// tile pending.
std::vector<std::shared_ptr<ClientSession>>
DocumentBroker::releaseRenderBudgets(const std::vector<TileDesc>& tiles)
{
    std::vector<std::shared_ptr<ClientSession>> waiting;
    for (const auto& entry : _sessions)
    {
        bool released = false;
        // release() stands left of the ||, so it runs for each tile even after an earlier one has
        // succeeded.
        for (const TileDesc& tile : tiles)
            released = entry.second->getRenderBudget().release(tile) || released;
        if (released && !entry.second->getRequestedTiles().empty())
            waiting.push_back(entry.second);
    }
    return waiting;
}

// Call it after the mutex is released, because sendRequestedTiles locks it again.
void DocumentBroker::sendReleasedTiles(const std::vector<std::shared_ptr<ClientSession>>& sessions)
{
    for (const std::shared_ptr<ClientSession>& session : sessions)
        sendRequestedTiles(session);
}

void DocumentBroker::handleTileResponse(const std::vector<char>& payload)
{
    assertCorrectThread();
    const std::string firstLine = firstLineOf(payload);
    LOG_DBG("Handling tile: " << firstLine);
    try
    {
        // Drops a header without a line feed and one with nothing after it: for a 40-byte header,
        // payloads of 40 and 41 bytes go, and 42 leaves one image byte.
        if (payload.size() <= firstLine.size() + 1)
        {
            LOG_WRN("Dropping empty tile response: " << firstLine);
            return;
        }
        const TileDesc tile = TileDesc::parse(firstLine);
        const char* image = payload.data() + firstLine.size() + 1;
        const std::size_t size = payload.size() - firstLine.size() - 1;
        std::vector<std::shared_ptr<ClientSession>> waiting;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Thrown under the lock: unwinding releases the mutex before the handler below logs
            // the failure.
            if (!_tileCache)
                throw std::logic_error("no tile cache");
            // Stored before the waiting sessions resume, so their look-ups run against the updated
            // cache.
            _tileCache->saveTileAndNotify(tile, image, size);
            waiting = releaseRenderBudgets({ tile });
        }
        sendReleasedTiles(waiting);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to process tile response [" << firstLine << "]: " << exc.what() << '.');
    }
}

void DocumentBroker::handleTileCombinedResponse(const std::vector<char>& payload)
{
    assertCorrectThread();
    const std::string firstLine = firstLineOf(payload);
    LOG_DBG("Handling tile combined: " << firstLine);
    try
    {
        // Unlike for a single tile, a header followed by just a line feed passes, with zero bytes
        // left for images. The test also keeps the subtraction below from wrapping.
        if (payload.size() <= firstLine.size())
        {
            LOG_INF("Dropping empty tilecombine response: " << firstLine);
            return;
        }
        const TileCombined combined = TileCombined::parse(firstLine);
        std::size_t offset = firstLine.size() + 1;
        // Checked whole before any tile is stored: a short reply stores nothing.
        checkImageSizes(combined, payload.size() - offset);

        std::vector<std::shared_ptr<ClientSession>> waiting;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_tileCache)
                throw std::logic_error("no tile cache");
            // The images lie back to back in the order of the header's tiles: with sizes 300 and
            // 200, the second starts 300 bytes after the first. checkImageSizes has ruled out
            // negative sizes and reads past the end.
            for (const TileDesc& tile : combined.getTiles())
            {
                const std::size_t size = static_cast<std::size_t>(tile.getImgSize());
                _tileCache->saveTileAndNotify(tile, payload.data() + offset, size);
                offset += size;
            }
            // Released once for the whole batch, so a session with several of its tiles appears
            // once in the list and resumes once.
            waiting = releaseRenderBudgets(combined.getTiles());
        }
        sendReleasedTiles(waiting);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to process tile response [" << firstLine << "]: " << exc.what() << '.');
    }
}
