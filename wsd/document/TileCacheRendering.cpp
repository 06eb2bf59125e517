// The tile cache's renderings in progress: the sessions waiting for each tile, the staleness
// rule, cancellation for one session and the fan-out of a tile from the kit.
#include "TileCache.hpp"

#include <iomanip>
#include <sstream>

#include "ClientSession.hpp"
#include "Log.hpp"
#include "Message.hpp"

TileCache::TileBeingRendered::TileBeingRendered(const TileDesc& tile, Clock::time_point now)
    : _startTime(now)
    , _tile(tile)
{
}

std::int64_t TileCache::TileBeingRendered::getElapsedTimeMs(Clock::time_point now) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - _startTime).count();
}

// The elapsed time is cut to whole milliseconds and the comparison is strict, so a rendering at
// exactly the limit is not yet stale.
bool TileCache::TileBeingRendered::isStale(Clock::time_point now) const
{
    return getElapsedTimeMs(now) > StaleRenderingMs;
}

std::vector<std::weak_ptr<ClientSession>>::iterator
TileCache::TileBeingRendered::findSubscriber(const std::shared_ptr<ClientSession>& session)
{
    for (auto it = _subscribers.begin(); it != _subscribers.end(); ++it)
    {
        // An expired weak pointer locks to null, so without the test of session a null argument
        // would match the entry of a session that has gone.
        if (session && it->lock() == session)
            return it;
    }
    return _subscribers.end();
}

// The count includes sessions that have gone, while only living ones are listed, so it can exceed
// the lines that follow.
void TileCache::TileBeingRendered::dumpState(std::ostream& os, Clock::time_point now) const
{
    os << "    " << _tile.serialize() << ' ' << std::setw(4) << getElapsedTimeMs(now) << "ms "
       << _subscribers.size() << " subscribers\n";
    for (const std::weak_ptr<ClientSession>& weak : _subscribers)
    {
        if (const std::shared_ptr<ClientSession> session = weak.lock())
            os << "      " << session->getId() << ' ' << session->getUserId() << ' '
               << session->getName() << '\n';
    }
}

// Records that a session waits for a tile, by starting a record, joining one, or noting a repeated
// request. It sends nothing to the kit, and an existing record keeps its start time, so joining
// does not make a stalled rendering look fresh. The subscriber must not be null, as its name is
// read for the log.
void TileCache::subscribeToTileRendering(const TileDesc& tile,
                                         const std::shared_ptr<ClientSession>& subscriber,
                                         Clock::time_point now)
{
    assertCorrectThread();

    const auto found = _tilesBeingRendered.find(tile);
    if (found != _tilesBeingRendered.end())
    {
        TileBeingRendered& rendering = *found->second;
        if (rendering.isStale(now))
            LOG_DBG("Painting stalled; need to re-issue on tile " << tile.debugName());

        if (rendering.findSubscriber(subscriber) != rendering.getSubscribers().end())
        {
            LOG_DBG("Redundant request to subscribe on tile " << tile.debugName());
            // The repeated request moves the awaited version. If it goes from 5 to 7, a reply with
            // version 5 is still delivered by saveTileAndNotify, but the record stays until 7 or
            // later arrives.
            rendering.setVersion(tile.getVersion());
            return;
        }

        LOG_DBG("Subscribing " << subscriber->getName() << " to tile " << tile.debugName()
                               << " which has " << rendering.getSubscribers().size()
                               << " subscribers already.");
        // Order matters: notifySubscribers treats the first entry differently from those appended
        // after it.
        rendering.getSubscribers().push_back(subscriber);
        return;
    }

    LOG_DBG("Subscribing " << subscriber->getName() << " to tile " << tile.debugName()
                           << " ver=" << tile.getVersion() << " which has no subscribers "
                           << tile.serialize());
    auto rendering = std::make_shared<TileBeingRendered>(tile, now);
    rendering->getSubscribers().push_back(subscriber);
    _tilesBeingRendered[tile] = rendering;
}

// Records a rendering without any subscriber. Sessions can join it later through
// subscribeToTileRendering; if none does, the reply is cached and sent to nobody. A record that is
// not stale is left as it is.
void TileCache::registerTileBeingRendered(const TileDesc& tile, Clock::time_point now)
{
    const auto found = _tilesBeingRendered.find(tile);
    if (found == _tilesBeingRendered.end())
    {
        _tilesBeingRendered.emplace(tile, std::make_shared<TileBeingRendered>(tile, now));
        return;
    }

    // A stalled rendering is asked again: the new version is the one to wait for.
    if (found->second->isStale(now))
        found->second->setVersion(tile.getVersion());
}

// The shared pointer keeps the record alive for the caller even if the map drops it meanwhile. It
// is null when the tile is not being rendered.
std::shared_ptr<TileCache::TileBeingRendered>
TileCache::findTileBeingRendered(const TileDesc& tile)
{
    assertCorrectThread();

    const auto found = _tilesBeingRendered.find(tile);
    return found != _tilesBeingRendered.end() ? found->second
                                              : std::shared_ptr<TileBeingRendered>();
}

// Without a time any record counts; with one, a stale record is reported as absent although it is
// still in the map.
bool TileCache::hasTileBeingRendered(const TileDesc& tile,
                                     std::optional<Clock::time_point> now) const
{
    const auto found = _tilesBeingRendered.find(tile);
    if (found == _tilesBeingRendered.end())
        return false;
    return !now || !found->second->isStale(*now);
}

int TileCache::getTileBeingRenderedVersion(const TileDesc& tile) const
{
    const auto found = _tilesBeingRendered.find(tile);
    return found != _tilesBeingRendered.end() ? found->second->getVersion() : 0;
}

// -1 means no record, which keeps it apart from a rendering that began less than a millisecond ago
// and reports 0.
double TileCache::getTileBeingRenderedElapsedTimeMs(const TileDesc& tile) const
{
    const auto found = _tilesBeingRendered.find(tile);
    if (found == _tilesBeingRendered.end())
        return -1;
    return static_cast<double>(found->second->getElapsedTimeMs());
}

std::size_t
TileCache::countTilesBeingRenderedForSession(const std::shared_ptr<ClientSession>& session,
                                             Clock::time_point now) const
{
    std::size_t count = 0;
    for (const auto& entry : _tilesBeingRendered)
    {
        // Stalled renderings are left out, so replies that never come do not add to the session's
        // count for good.
        if (entry.second->isStale(now))
            continue;
        for (const std::weak_ptr<ClientSession>& weak : entry.second->getSubscribers())
        {
            // A null session must count nothing; compared directly, it would equal each expired
            // entry.
            if (session && weak.lock() == session)
                ++count;
        }
    }
    return count;
}

// Withdraws the session from its renderings and returns the message that cancels those nobody
// waits for any more. If versions 5 and 9 lose their last subscriber, the result is "canceltiles
// 5,9," with the closing comma, in the map's order. It is empty when there is nothing to cancel,
// as with a null session.
std::string TileCache::cancelTiles(const std::shared_ptr<ClientSession>& session)
{
    const std::string name = session ? session->getName() : std::string();
    LOG_TRC("Cancelling tiles for " << name);
    assertCorrectThread();

    std::ostringstream versions;
    bool any = false;
    for (auto it = _tilesBeingRendered.begin(); it != _tilesBeingRendered.end();)
    {
        TileBeingRendered& rendering = *it->second;
        // Previews are passed over before their subscribers are looked at, so the session goes on
        // waiting for them.
        if (rendering.getTile().isPreview())
        {
            ++it;
            continue;
        }

        auto& subscribers = rendering.getSubscribers();
        LOG_TRC("Tile " << rendering.getTile().serialize() << " has " << subscribers.size()
                        << " subscribers.");
        const auto subscriber = rendering.findSubscriber(session);
        // This also spares records made by registerTileBeingRendered that have no subscribers:
        // only a rendering this session leaves can be cancelled here.
        if (subscriber == subscribers.end())
        {
            ++it;
            continue;
        }

        LOG_TRC("Tile " << rendering.getTile().serialize() << " has " << subscribers.size()
                        << " subscribers. Removing " << name << '.');
        subscribers.erase(subscriber);
        if (subscribers.empty())
        {
            // The version has to be read before the erase, because rendering refers to an object
            // the map entry may be the last to own.
            versions << rendering.getVersion() << ',';
            any = true;
            it = _tilesBeingRendered.erase(it);
        }
        else
            ++it;
    }

    return any ? "canceltiles " + versions.str() : std::string();
}

void TileCache::forgetTileBeingRendered(const std::shared_ptr<TileBeingRendered>& rendering)
{
    assertCorrectThread();
    if (!rendering)
        return;

    LOG_TRC("Removing all subscribers for " << rendering->getTile().serialize());
    // Only this rendering: one recorded since under the same key waits for its own reply.
    const auto found = _tilesBeingRendered.find(rendering->getTile());
    if (found != _tilesBeingRendered.end() && found->second == rendering)
        _tilesBeingRendered.erase(found);
}

// Drops a record that nobody waits for and returns its version, or 0 when nothing was dropped. The
// version must be the very one recorded: if the record has moved on to a newer request, it stays.
// Previews are kept.
int TileCache::forgetUnsubscribedRendering(const TileDesc& tile)
{
    assertCorrectThread();
    const auto found = _tilesBeingRendered.find(tile);
    if (found == _tilesBeingRendered.end() || !found->second->getSubscribers().empty()
        || found->second->getVersion() != tile.getVersion() || tile.isPreview())
        return 0;
    // Copied first, since the erase invalidates found.
    const int version = found->second->getVersion();
    _tilesBeingRendered.erase(found);
    return version;
}

// Queues the tile for each subscriber still alive. The first gets the plain header, the others one
// marked "renderid=cached". There must be at least one subscriber, because front() is taken
// unchecked; saveTileAndNotify tests this before calling.
void TileCache::notifySubscribers(const TileBeingRendered& rendering, const TileDesc& tile,
                                  const char* data, std::size_t size)
{
    // A copy: a session's queue may close its client, which must not change what is walked.
    const std::vector<std::weak_ptr<ClientSession>> subscribers = rendering.getSubscribers();

    const std::string header = tile.serialize("tile:");
    LOG_DBG("Sending tile message to " << subscribers.size() << " subscribers: " << header);

    // The size passed counts the header, its newline and the payload appended next.
    auto first = std::make_shared<Message>(header + '\n', Message::Dir::Out,
                                           header.size() + size + 1);
    first->data().insert(first->data().end(), data, data + size);
    if (const std::shared_ptr<ClientSession> session = subscribers.front().lock())
        session->enqueueSendMessage(first);

    // A lone subscriber needs no second message, which spares another copy of the payload.
    if (subscribers.size() < 2)
        return;

    const std::string cachedHeader = header + " renderid=cached\n";
    // One message object is shared by all the remaining sessions, so the payload is copied once
    // here and not once for each of them.
    auto cached = std::make_shared<Message>(cachedHeader, Message::Dir::Out,
                                            cachedHeader.size() + size);
    cached->data().insert(cached->data().end(), data, data + size);
    for (std::size_t i = 1; i < subscribers.size(); ++i)
    {
        if (const std::shared_ptr<ClientSession> session = subscribers[i].lock())
            session->enqueueSendMessage(cached);
    }
}

// Takes a reply from the kit in a fixed order: store the bytes, send them to the waiting sessions,
// then retire the record if the reply is recent enough.
void TileCache::saveTileAndNotify(const TileDesc& tile, const char* data, std::size_t size,
                                  Clock::time_point now)
{
    assertCorrectThread();

    // An empty reply is neither stored nor sent, but it still reaches the version check below and
    // can end the rendering.
    if (size > 0)
    {
        saveDataToCache(tile, data, size);
        LOG_TRC("Saved cache tile: " << cacheFileName(tile) << " of size " << size << " bytes");
    }
    else
        LOG_TRC("Zero sized cache tile: " << cacheFileName(tile));

    const auto found = _tilesBeingRendered.find(tile);
    if (found == _tilesBeingRendered.end())
    {
        LOG_DBG("No subscribers for: " << cacheFileName(tile));
        return;
    }

    // Held: sending may reach code that changes the renderings.
    const std::shared_ptr<TileBeingRendered> rendering = found->second;
    if (rendering->getSubscribers().empty())
        LOG_DBG("No subscribers for: " << cacheFileName(tile));
    else if (size > 0)
        notifySubscribers(*rendering, tile, data, size);

    // An older reply leaves the record in place: with version 7 awaited, a reply of 6 is sent out
    // and the subscribers stay for 7, while 7 or 8 ends the wait.
    if (tile.getVersion() >= rendering->getVersion())
    {
        LOG_DBG("STATISTICS: tile " << tile.getVersion() << " internal roundtrip "
                                    << rendering->getElapsedTimeMs(now) << " ms.");
        forgetTileBeingRendered(rendering);
    }
}
