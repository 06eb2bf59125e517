/*
 * Queues messages between threads and thins them out on the way. The base class does the locking
 * and waiting: put and get take the mutex and then call put_impl and get_impl, which rely on it
 * being held. TileQueue uses put_impl to drop or merge queued entries that a new message makes
 * obsolete, and get_impl to pick the tile nearest to a recently active view's cursor and to
 * combine it with matching tiles. View order and cursor positions are guarded by the same mutex as
 * the queue.
 */
#include "MessageQueue.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "Log.hpp"
#include "Protocol.hpp"
#include "TileDesc.hpp"

namespace
{
/// Invalidations are merged only while their union stays within this many twips.
constexpr long long MaxMergedWidth = 15360;
constexpr long long MaxMergedHeight = 7680;
/// Tiles of one row are combined within this many columns of the first.
constexpr long long MaxColumnDistance = 16;
/// The highest engine callback type the queue knows.
constexpr int MaxCallbackType = 28;

std::string toString(const MessageQueueBase::Payload& payload)
{
    return std::string(payload.begin(), payload.end());
}

std::string firstWord(const std::string& message) { return message.substr(0, message.find(' ')); }

bool isTile(const std::string& message) { return firstWord(message) == "tile"; }

bool hasIdItem(const std::string& message)
{
    std::string id;
    return ZORVProtocol::getTokenStringFromMessage(message, "id", id);
}

// The id item alone tells a preview from an ordinary tile; previews are neither cancelled,
// prioritised nor combined.
bool isPreview(const std::string& message) { return isTile(message) && hasIdItem(message); }

bool sameFirstWords(const StringVector& a, const StringVector& b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!a.equals(i, b, i))
            return false;
    return true;
}

/// A number of an engine callback: what the engine writes is trusted, so no digits read as 0
/// and a number too large for 32 bits is held at the limit.
int readCallbackNumber(const std::string& text)
{
    // strtoll sets errno when the number is out of range; restoring it keeps an earlier error
    // readable for the caller.
    const int savedErrno = errno;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    errno = savedErrno;
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

/// An invalidated area in twips; wide enough that edges never overflow.
// Thread: any; a value.
struct Area
{
    // The default area starts at the origin and has the largest 32-bit extent; it stands for the
    // whole part when the callback says "EMPTY,".
    long long x = 0;
    long long y = 0;
    long long width = std::numeric_limits<std::int32_t>::max();
    long long height = std::numeric_limits<std::int32_t>::max();

    long long right() const { return x + width; }
    long long bottom() const { return y + height; }

    bool contains(const Area& other) const
    {
        // Equal areas contain each other, so repeating an invalidation removes the queued copy.
        return x <= other.x && other.right() <= right() && y <= other.y
               && other.bottom() <= bottom();
    }

    /// Areas that only touch count as overlapping.
    bool overlaps(const Area& other) const
    {
        // With closed edges, an area from x 0 with width 3840 overlaps one that starts at x 3840,
        // which lets neighbouring areas merge.
        return other.x <= right() && x <= other.right() && other.y <= bottom()
               && y <= other.bottom();
    }

    Area unite(const Area& other) const
    {
        // The result is the bounding box: "0, 0, 3840, 3840" and "3840, 0, 3840, 3840" give "0, 0,
        // 7680, 3840". It can cover ground that neither area had, hence the size limits in
        // mergeInvalidation.
        Area result;
        result.x = std::min(x, other.x);
        result.y = std::min(y, other.y);
        result.width = std::max(right(), other.right()) - result.x;
        result.height = std::max(bottom(), other.bottom()) - result.y;
        return result;
    }
};

std::ostream& operator<<(std::ostream& os, const Area& area)
{
    return os << area.x << ", " << area.y << ", " << area.width << ", " << area.height;
}

/// The area and part of an invalidation callback: "x, y, width, height, part" from the
/// fourth word on, or "EMPTY, part" for the whole part.
bool extractRectangle(const StringVector& tokens, Area& area, int& part)
{
    area = Area();
    part = 0;
    if (tokens.size() < 5)
        return false;

    // Words are split at blanks only, so the comma stays on the word and has to be part of the
    // comparison.
    if (tokens.equals(3, "EMPTY,"))
    {
        part = readCallbackNumber(tokens[4]);
        return true;
    }

    if (tokens.size() < 8)
        return false;

    // The trailing commas do no harm, as the number reader stops at the first character that is
    // not a digit: "284," reads as 284.
    area.x = readCallbackNumber(tokens[3]);
    area.y = readCallbackNumber(tokens[4]);
    area.width = readCallbackNumber(tokens[5]);
    area.height = readCallbackNumber(tokens[6]);
    part = readCallbackNumber(tokens[7]);
    return true;
}

/// The ".uno:" command of a state text without its value; empty for any other text.
std::string extractUnoCommand(const std::string& state)
{
    if (state.compare(0, 5, ".uno:") != 0)
        return std::string();
    // ".uno:Bold=true" gives ".uno:Bold"; without '=' the whole text is the command.
    return state.substr(0, state.find('='));
}

/// The "viewId" of the JSON payload after the third word, as text; false without one.
bool extractViewId(const std::string& message, const StringVector& tokens, std::string& viewId)
{
    // The caller must have checked that there are at least three words.
    const StringToken& third = tokens.getTokens()[2];
    try
    {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var json = parser.parse(message.substr(third._index + third._length));
        const Poco::JSON::Object::Ptr object = json.extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var value = object->get("viewId");
        if (value.isEmpty())
            return false;
        // Compared as text, so a viewId written as 5 and one written as "5" name the same view. A
        // payload that does not parse, or is not an object, ends in the handlers below and counts
        // as having no viewId.
        viewId = value.convert<std::string>();
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool canCombine(const TileDesc& first, const TileDesc& other)
{
    // One combined request carries a single part, view and set of sizes, so a difference in one of
    // these rules the tile out.
    if (other.getPart() != first.getPart() || other.getWidth() != first.getWidth()
        || other.getHeight() != first.getHeight() || other.getTileWidth() != first.getTileWidth()
        || other.getTileHeight() != first.getTileHeight()
        || other.getNormalizedViewId() != first.getNormalizedViewId())
        return false;

    const long long top = first.getTilePosY();
    const long long height = first.getTileHeight();
    // The bounds are inclusive: with a height of 3840 and the first tile at 3840, tiles at 0 and
    // at 7680 still pass.
    if (other.getTilePosY() + height < top || other.getTilePosY() > top + height)
        return false;

    const long long column = first.getTilePosX() / first.getTileWidth();
    const long long otherColumn = other.getTilePosX() / other.getTileWidth();
    // Distance is counted in tile widths from the first tile, to both sides: with a width of 3840
    // and the first tile at 7680 (column 2), column 18 is accepted and column 19 is not.
    return std::llabs(otherColumn - column) <= MaxColumnDistance;
}

/// Keeps the first tile of each position.
void dropDuplicateTiles(std::vector<TileDesc>& tiles)
{
    // Comparing positions is enough, because canCombine has already matched part, view and sizes
    // against the first tile. After an erase j stays put, since the next tile has moved into its
    // place.
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        for (std::size_t j = i + 1; j < tiles.size();)
        {
            if (tiles[j].getTilePosX() == tiles[i].getTilePosX()
                && tiles[j].getTilePosY() == tiles[i].getTilePosY())
            {
                LOG_TRC("MessageQueue: dropping duplicate tile: " << j << " vs. " << i << " at: "
                                                                  << tiles[i].getTilePosX() << ','
                                                                  << tiles[i].getTilePosY());
                tiles.erase(tiles.begin() + j);
            }
            else
                ++j;
        }
    }
}
} // namespace

MessageQueueBase::~MessageQueueBase()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.clear();
}

void MessageQueueBase::put(const Payload& message)
{
    {
        // The inner block releases the mutex before the notification, so the woken reader does not
        // run straight into a held lock. If put_impl throws, nobody is notified.
        std::lock_guard<std::mutex> lock(_mutex);
        put_impl(message);
    }
    _cv.notify_one();
}

void MessageQueueBase::put(const std::string& message)
{
    put(Payload(message.begin(), message.end()));
}

MessageQueueBase::Payload MessageQueueBase::get()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The condition is checked again on every wake-up. That matters not only for spurious ones:
    // putting "canceltiles" also notifies, yet adds nothing and may leave the queue empty.
    _cv.wait(lock, [this]() { return !_queue.empty(); });
    return get_impl();
}

bool MessageQueueBase::get(Payload& message, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // On a timeout the caller's message is left untouched.
    if (!_cv.wait_for(lock, timeout, [this]() { return !_queue.empty(); }))
        return false;
    message = get_impl();
    return true;
}

void MessageQueueBase::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.clear();
}

std::size_t MessageQueueBase::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
}

std::vector<std::string> MessageQueueBase::contents() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> result;
    result.reserve(_queue.size());
    for (const Payload& message : _queue)
        result.push_back(toString(message));
    return result;
}

void MessageQueueBase::put_impl(const Payload& message) { _queue.push_back(message); }

MessageQueueBase::Payload MessageQueueBase::get_impl()
{
    // The queue must not be empty; both get functions make sure of that while holding the mutex.
    Payload message = std::move(_queue.front());
    _queue.erase(_queue.begin());
    return message;
}

TileQueue::~TileQueue() = default;

void TileQueue::updateCursorPosition(int viewId, int part, int x, int y, int width, int height)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _cursorPositions[viewId] = CursorPosition{ part, x, y, width, height };
}

void TileQueue::moveViewToEnd(int viewId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Removing the view first keeps it in the list once. The end of the list is the highest
    // priority, as priority() uses the position as its result.
    _viewOrder.erase(std::remove(_viewOrder.begin(), _viewOrder.end(), viewId), _viewOrder.end());
    _viewOrder.push_back(viewId);
}

void TileQueue::removeView(int viewId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _viewOrder.erase(std::remove(_viewOrder.begin(), _viewOrder.end(), viewId), _viewOrder.end());
    _cursorPositions.erase(viewId);
}

std::vector<int> TileQueue::getViewOrder() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _viewOrder;
}

void TileQueue::put_impl(const Payload& payload)
{
    const std::string message = toString(payload);
    const std::string word = firstWord(message);
    // A cancel request acts at once on what is queued and is not queued itself.
    if (word == "canceltiles")
        cancelTiles(message);
    else if (word == "tilecombine")
        putTileCombined(message);
    else if (word == "tile")
    {
        // Refused here rather than when it would be rendered: the reader could not get past it.
        TileDesc::parse(message);
        // The older request is erased and the new one appended, so a repeated tile moves to the
        // back with its newer version.
        removeTileDuplicate(message);
        MessageQueueBase::put_impl(payload);
    }
    else if (word == "callback")
    {
        // An empty replacement means that the callback is queued as it came, not that it is
        // dropped. Obsolete entries may have been removed in either case.
        const std::string replacement = removeCallbackDuplicate(message);
        if (replacement.empty())
            MessageQueueBase::put_impl(payload);
        else
            MessageQueueBase::put_impl(Payload(replacement.begin(), replacement.end()));
    }
    else
        MessageQueueBase::put_impl(payload);
}

void TileQueue::cancelTiles(const std::string& message)
{
    // sizeof counts the terminating NUL, hence the minus one: the list starts at offset 12. The
    // bare word without a blank is shorter than that and throws before the queue is touched.
    constexpr std::size_t ListStart = sizeof("canceltiles ") - 1;
    if (message.size() < ListStart)
        throw std::out_of_range("canceltiles without a list of versions");

    std::vector<Payload>& queue = getQueue();
    LOG_TRC("Processing [" << ZORVProtocol::getAbbreviatedMessage(message)
                           << "]. Before canceltiles have " << queue.size() << " in queue.");
    const StringVector versions = Util::tokenize(message.substr(ListStart), ',');

    // Only a tile request is cancelled, and only by the exact value of its version: the
    // request of version 51 stays when 5 is cancelled.
    const auto cancelled = [&versions](const Payload& payload)
    {
        const std::string queued = toString(payload);
        std::string ver;
        // A preview stays queued even when its version is in the list, and so does a tile without
        // a version.
        if (!isTile(queued) || hasIdItem(queued)
            || !ZORVProtocol::getTokenStringFromMessage(queued, "ver", ver))
            return false;

        for (std::size_t i = 0; i < versions.size(); ++i)
        {
            if (versions.equals(i, ver.c_str()))
            {
                LOG_TRC("Matched " << ver << ", Removing [" << queued << ']');
                return true;
            }
        }
        return false;
    };
    // remove_if keeps the remaining messages in their order, which get_impl depends on for
    // everything but tiles.
    queue.erase(std::remove_if(queue.begin(), queue.end(), cancelled), queue.end());
    LOG_TRC("After canceltiles have " << queue.size() << " in queue.");
}

void TileQueue::putTileCombined(const std::string& message)
{
    // A combined request is taken apart so that its tiles can be deduplicated, cancelled and
    // prioritised one by one; combineTiles puts matching ones together again on the way out.
    // Parsing comes first, so a request it rejects by throwing leaves nothing half queued.
    const TileCombined batch = TileCombined::parse(Util::tokenize(message, ' '));
    for (const TileDesc& tile : batch.getTiles())
    {
        const std::string line = tile.serialize("tile");
        removeTileDuplicate(line);
        MessageQueueBase::put_impl(Payload(line.begin(), line.end()));
    }
}

void TileQueue::removeTileDuplicate(const std::string& tileMsg)
{
    // The items after the version (preview id, image size, broadcast) do not make another
    // request of the same tile.
    std::size_t length = tileMsg.find(" ver");
    if (length == std::string::npos)
        length = tileMsg.empty() ? 0 : tileMsg.size() - 1;

    std::vector<Payload>& queue = getQueue();
    for (auto it = queue.begin(); it != queue.end(); ++it)
    {
        // The length check keeps std::equal inside the queued message. As the compared text ends
        // before " ver", requests for the same tile with "ver=5" and "ver=6" match.
        if (it->size() > length
            && std::equal(tileMsg.begin(), tileMsg.begin() + length, it->begin()))
        {
            LOG_TRC("Remove duplicate tile request: "
                    << toString(*it) << " -> " << ZORVProtocol::getAbbreviatedMessage(tileMsg));
            // The erase invalidates the iterator, so the loop has to end here.
            queue.erase(it);
            return;
        }
    }
}

std::string TileQueue::removeCallbackDuplicate(const std::string& callbackMsg)
{
    const StringVector tokens = Util::tokenize(callbackMsg, ' ');
    if (tokens.size() < 3)
        return std::string();

    // The type is the third word: "callback 0 8 .uno:Bold=true" has type 8. A word that is no
    // number, or lies outside 0 to 28, leaves the queue alone and the callback is added as it is.
    const std::pair<std::int32_t, bool> type = Util::i32FromString(tokens[2]);
    if (!type.second || type.first < 0 || type.first > MaxCallbackType)
        return std::string();

    switch (type.first)
    {
        case 0: // Tile invalidation.
            // The one case that can return a replacement; the others only erase an older entry.
            return mergeInvalidation(callbackMsg, tokens);
        case 8: // State change.
            removeStateDuplicate(callbackMsg, tokens);
            break;
        // For these types the newest callback replaces a queued one with the same second and third
        // word, whatever its payload says.
        case 1:
        case 5:
        case 10:
        case 13:
        case 17:
            removeTypeDuplicate(callbackMsg, tokens, false);
            break;
        // These types carry a viewId, and a callback may only replace one about the same view;
        // otherwise news about another view would be lost.
        case 24:
        case 26:
        case 28:
            removeTypeDuplicate(callbackMsg, tokens, true);
            break;
        default:
            break;
    }
    return std::string();
}

std::string TileQueue::mergeInvalidation(const std::string& callbackMsg, const StringVector& tokens)
{
    Area area;
    int part = 0;
    if (!extractRectangle(tokens, area, part))
        return std::string();

    bool merged = false;
    std::vector<Payload>& queue = getQueue();
    for (std::size_t i = 0; i < queue.size();)
    {
        const std::string queued = toString(queue[i]);
        const StringVector queuedTokens = Util::tokenize(queued, ' ');
        Area queuedArea;
        int queuedPart = 0;
        // Merging needs the same first three words and the same part, since the result carries
        // only one of each.
        if (queuedTokens.size() < 3 || !sameFirstWords(tokens, queuedTokens, 3)
            || !extractRectangle(queuedTokens, queuedArea, queuedPart) || queuedPart != part)
        {
            ++i;
            continue;
        }

        // The new area already covers this one, so the queued entry goes and the new message can
        // stay as it is; merged is not set for that reason.
        if (area.contains(queuedArea))
        {
            LOG_TRC("Removing smaller invalidation: " << queued << " -> " << tokens[0] << ' '
                                                      << tokens[1] << ' ' << tokens[2] << ' '
                                                      << area << ", " << part);
            queue.erase(queue.begin() + i);
            continue;
        }

        if (queuedArea.overlaps(area))
        {
            const Area united = area.unite(queuedArea);
            // Two areas of width 7680 side by side unite to 15360 and are merged; one more of 3840
            // would make 19200 and stays an entry of its own. Without the limit, small changes far
            // apart would grow into one huge repaint.
            if (united.width <= MaxMergedWidth && united.height <= MaxMergedHeight)
            {
                LOG_TRC("Merging invalidations: " << queued << " and " << callbackMsg << " -> "
                                                  << united << ", " << part);
                queue.erase(queue.begin() + i);
                // Later entries are compared with the grown area, so one new invalidation can
                // absorb several queued ones.
                area = united;
                merged = true;
                continue;
            }
        }
        ++i;
    }

    if (!merged)
        return std::string();

    // Only an area of its own (eight words) can grow by merging; the whole part contains all.
    std::ostringstream result;
    // Only the four numbers are replaced; the words before them and the text from the part on are
    // copied. "callback 0 0 0, 0, 3840, 3840, 0" merged with a queued "3840, 0, 3840, 3840"
    // becomes "callback 0 0 0, 0, 7680, 3840, 0".
    result << callbackMsg.substr(0, tokens.getTokens()[3]._index) << area << ", "
           << callbackMsg.substr(tokens.getTokens()[7]._index);
    LOG_TRC("Merge result: " << result.str());
    return result.str();
}

void TileQueue::removeStateDuplicate(const std::string& callbackMsg, const StringVector& tokens)
{
    if (tokens.size() < 4)
        return;

    // Every change of the modified state is news: the client shows each.
    const std::string command = extractUnoCommand(tokens[3]);
    if (command.empty() || command == ".uno:ModifiedStatus")
        return;

    std::vector<Payload>& queue = getQueue();
    for (auto it = queue.begin(); it != queue.end(); ++it)
    {
        const std::string queued = toString(*it);
        const StringVector queuedTokens = Util::tokenize(queued, ' ');
        // The value is left out of the comparison, so ".uno:Bold=false" replaces a queued
        // ".uno:Bold=true": only the latest state counts.
        if (queuedTokens.size() >= 4 && sameFirstWords(tokens, queuedTokens, 3)
            && extractUnoCommand(queuedTokens[3]) == command)
        {
            LOG_TRC("Remove obsolete uno command: "
                    << queued << " -> " << ZORVProtocol::getAbbreviatedMessage(callbackMsg));
            queue.erase(it);
            return;
        }
    }
}

void TileQueue::removeTypeDuplicate(const std::string& callbackMsg, const StringVector& tokens,
                                    bool sameView)
{
    std::string viewId;
    // Without a viewId it is unknown which entry the callback would replace, so nothing is
    // removed.
    if (sameView && !extractViewId(callbackMsg, tokens, viewId))
        return;

    std::vector<Payload>& queue = getQueue();
    for (auto it = queue.begin(); it != queue.end(); ++it)
    {
        const std::string queued = toString(*it);
        // A cheap test that spares other messages, such as tiles, the tokenising and JSON parsing
        // below.
        if (queued.compare(0, 8, "callback") != 0)
            continue;

        const StringVector queuedTokens = Util::tokenize(queued, ' ');
        if (queuedTokens.size() < 3 || !queuedTokens.equals(1, tokens, 1)
            || !queuedTokens.equals(2, tokens, 2))
            continue;

        std::string queuedViewId;
        if (sameView
            && (!extractViewId(queued, queuedTokens, queuedViewId) || queuedViewId != viewId))
            continue;

        LOG_TRC((sameView ? "Remove obsolete view callback: " : "Remove obsolete callback: ")
                << queued << " -> " << ZORVProtocol::getAbbreviatedMessage(callbackMsg));
        queue.erase(it);
        return;
    }
}

void TileQueue::deprioritizePreviews()
{
    std::vector<Payload>& queue = getQueue();
    // Moving an entry to the back leaves the size unchanged, so the loop ends after one round even
    // if the queue holds nothing but previews; they are then in their old order again.
    for (std::size_t i = 0; i < queue.size(); ++i)
    {
        if (!isPreview(toString(queue.front())))
            break;

        Payload preview = std::move(queue.front());
        queue.erase(queue.begin());
        queue.push_back(std::move(preview));
    }
}

int TileQueue::priority(const std::string& tileMsg)
{
    const TileDesc tile = TileDesc::parse(tileMsg);
    const long long left = tile.getTilePosX();
    const long long top = tile.getTilePosY();
    const long long right = left + tile.getTileWidth();
    const long long bottom = top + tile.getTileHeight();

    // Searched from the most recent view down, so the first hit is the best. With the order {4,
    // 7}, a tile under the cursor of view 7 gets 1, one under that of view 4 gets 0, and one under
    // neither gets -1.
    for (int i = static_cast<int>(_viewOrder.size()) - 1; i >= 0; --i)
    {
        // The sums are made in 64 bits, so a cursor near the 32-bit limit cannot overflow.
        const CursorPosition& cursor = _cursorPositions[_viewOrder[i]];
        // Closed intervals: a cursor on the tile's edge counts. The part is not compared.
        if (cursor.x <= right && static_cast<long long>(cursor.x) + cursor.width >= left
            && cursor.y <= bottom && static_cast<long long>(cursor.y) + cursor.height >= top)
            return i;
    }
    return -1;
}

std::size_t TileQueue::chooseTile()
{
    const std::vector<Payload>& queue = getQueue();
    const int top = static_cast<int>(_viewOrder.size()) - 1;
    int prioritySoFar = -1;
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < queue.size(); ++i)
    {
        const std::string message = toString(queue[i]);
        // The search ends at the first message that is not an ordinary tile, so the chosen tile
        // does not overtake a callback or other message queued before it.
        if (!isTile(message) || isPreview(message))
            break;

        const int p = priority(message);
        // Strictly greater, so the oldest tile wins a tie; if no cursor touches a tile, index 0
        // stays chosen.
        if (p > prioritySoFar)
        {
            chosen = i;
            prioritySoFar = p;
        }
        // Nothing can beat the most recent view, so parsing further tiles would be wasted. Without
        // views top is -1 and the loop ends at the first tile.
        if (p == top)
            break;
    }
    return chosen;
}

std::string TileQueue::combineTiles(const std::string& firstMsg)
{
    const TileDesc first = TileDesc::parse(firstMsg);
    std::vector<TileDesc> tiles{ first };
    std::vector<Payload>& queue = getQueue();
    // Unlike chooseTile, this goes through the whole queue and skips other messages, so a matching
    // tile behind a callback is still taken along.
    for (std::size_t i = 0; i < queue.size();)
    {
        const std::string message = toString(queue[i]);
        if (!isTile(message) || isPreview(message))
        {
            ++i;
            continue;
        }

        LOG_TRC("Combining candidate: " << ZORVProtocol::getAbbreviatedMessage(message));
        const TileDesc candidate = TileDesc::parse(message);
        // Candidates are measured against the first tile, not against those added since, so the
        // batch cannot creep away from it.
        if (canCombine(first, candidate))
        {
            tiles.push_back(candidate);
            queue.erase(queue.begin() + i);
        }
        else
            ++i;
    }

    LOG_TRC("Combined " << tiles.size() << " tiles, leaving " << queue.size() << " in queue.");
    // A lone tile goes out as a plain "tile" request.
    if (tiles.size() == 1)
        return first.serialize("tile");

    dropDuplicateTiles(tiles);
    return TileCombined::create(tiles).serialize("tilecombine");
}

MessageQueueBase::Payload TileQueue::get_impl()
{
    std::vector<Payload>& queue = getQueue();
    LOG_TRC("MessageQueue depth: " << queue.size());

    // A copy, so it can still be logged and tested after the queued payload has been moved out
    // below.
    const std::string front = toString(queue.front());
    if (!isTile(front) || isPreview(front))
    {
        LOG_TRC("MessageQueue res: " << ZORVProtocol::getAbbreviatedMessage(front));
        Payload message = std::move(queue.front());
        queue.erase(queue.begin());
        // After one preview the following ones go to the back, so that other waiting messages get
        // their turn before the next preview.
        if (isPreview(front))
            deprioritizePreviews();
        return message;
    }

    const std::size_t chosen = chooseTile();
    const std::string first = toString(queue[chosen]);
    // Taken out before combining; otherwise combineTiles would find the tile in the queue and
    // match it with itself.
    queue.erase(queue.begin() + chosen);

    const std::string result = combineTiles(first);
    LOG_TRC("MessageQueue res: " << ZORVProtocol::getAbbreviatedMessage(result));
    return Payload(result.begin(), result.end());
}
