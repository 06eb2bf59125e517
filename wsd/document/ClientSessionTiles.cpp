// A client session's tile flow: its tile requests to the broker, the panes of its visible area,
// the tiles an invalidation makes it ask again for, and the font renderings and command values
// answered from the document's tile cache.
#include "ClientSession.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

#include "DocumentBroker.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "TileCache.hpp"

namespace
{
// Left lies beyond right and top beyond bottom, so contains() finds no point in it.
const Rectangle EmptyRectangle(INT_MAX, INT_MAX, INT_MIN, INT_MIN);

bool contains(const Rectangle& area, int x, int y)
{
    return area.getLeft() <= x && x <= area.getRight() && area.getTop() <= y
           && y <= area.getBottom();
}

// Rounds towards minus infinity, where C++ division cuts towards zero: -1 over 3840 gives quotient
// 0 with a remainder, hence -1. The correction relies on a positive divisor.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Rounds up: 1160 over 3840 gives 0 with a remainder, hence 1. For a negative value the truncation
// has already rounded up.
std::int64_t ceilDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value > 0) ? quotient + 1 : quotient;
}

/// The first and last grid index along one axis whose cell of the given extent, within
/// [from / extent, to / extent], meets [low, high] (touching counts). Only those can be kept,
/// so a small invalidation of a large pane walks no more than it keeps.
std::pair<std::int64_t, std::int64_t> gridRange(int from, int to, int low, int high, int extent)
{
    // Cell i covers i * extent to (i + 1) * extent, so it reaches low from i = (low - extent) /
    // extent, rounded up. With extent 3840, an area of 0 to 10000 and an invalid span of 5000 to
    // 8000, first is max(0, 1) = 1 and last is min(2, 2) = 2. The 64-bit subtraction cannot
    // overflow for a low near INT_MIN. When no cell qualifies, first exceeds last and the caller's
    // loop does nothing.
    const std::int64_t first = std::max<std::int64_t>(from / extent, ceilDiv(std::int64_t(low) - extent, extent));
    const std::int64_t last = std::min<std::int64_t>(to / extent, floorDiv(high, extent));
    return { first, last };
}
} // namespace

bool ClientSession::sendTile(const char*, int, const StringVector& tokens,
                             const std::shared_ptr<DocumentBroker>& docBroker)
{
    try
    {
        TileDesc tile = TileDesc::parse(tokens);
        // The session's own canonical view id is put on the tile before the broker sees it,
        // whatever the tokens held.
        tile.setNormalizedViewId(getCanonicalViewId());
        docBroker->handleTileRequest(tile, client_from_this());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to process tile command: " << exc.what());
        return sendTextFrameAndLogError("error: cmd=tile kind=invalid");
    }
    return true;
}

bool ClientSession::sendCombinedTiles(const char*, int, const StringVector& tokens,
                                      const std::shared_ptr<DocumentBroker>& docBroker)
{
    try
    {
        TileCombined tileCombined = TileCombined::parse(tokens);
        tileCombined.setNormalizedViewId(getCanonicalViewId());
        docBroker->handleTileCombinedRequest(tileCombined, client_from_this());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to process tilecombine command: " << exc.what());
    }
    return true;
}

bool ClientSession::sendFontRendering(const char* buffer, int length, const StringVector& tokens,
                                      const std::shared_ptr<DocumentBroker>& docBroker)
{
    std::string font;
    if (tokens.size() < 2 || !ZORVProtocol::getTokenString(tokens[1], "font", font))
        return sendTextFrameAndLogError("error: cmd=renderfont kind=syntax");

    // The character is optional: without it text stays empty and the lookup uses the font alone.
    std::string text;
    if (tokens.size() >= 3)
        ZORVProtocol::getTokenString(tokens[2], "char", text);

    TileCache* cache = docBroker->getTileCache();
    const TileCache::Tile cached =
        cache ? cache->lookupCachedStream(TileCache::FONT, font + text) : TileCache::Tile();
    if (!cached)
        return forwardToChild(std::string(buffer, length), docBroker);

    // The reply repeats the request's arguments, then a newline, then the cached bytes:
    // "renderfont font=X char=Y" is answered with "renderfont: font=X char=Y" ahead of the data.
    std::string answer = "renderfont:";
    for (std::size_t i = 1; i < tokens.size(); ++i)
        answer += ' ' + tokens[i];
    answer += '\n';
    answer.append(cached->data(), cached->size());
    enqueueSendMessage(std::make_shared<Message>(answer, Message::Dir::Out));
    return true;
}

bool ClientSession::getCommandValues(const char* buffer, int length, const StringVector& tokens,
                                     const std::shared_ptr<DocumentBroker>& docBroker)
{
    std::string command;
    if (tokens.size() != 2 || !ZORVProtocol::getTokenString(tokens[1], "command", command))
        return sendTextFrameAndLogError("error: cmd=commandvalues kind=syntax");

    TileCache* cache = docBroker->getTileCache();
    std::string values;
    if (!cache || !cache->getTextStream(TileCache::CMD_VALUES, command, values))
        return forwardToChild(std::string(buffer, length), docBroker);

    // The cached text goes out with no header added, so the cache entry must already be a complete
    // message.
    enqueueSendMessage(std::make_shared<Message>(values, Message::Dir::Out));
    return true;
}

// A split of 0 means no split on that axis. With only _splitY set, the top right and bottom right
// panes exist and span the full width; with neither set, just the bottom right pane is left and
// covers the whole view.
bool ClientSession::isSplitPane(int pane) const
{
    switch (pane)
    {
        case TOPLEFT_PANE:
            return _splitX != 0 && _splitY != 0;
        case TOPRIGHT_PANE:
            return _splitY != 0;
        case BOTTOMLEFT_PANE:
            return _splitX != 0;
        case BOTTOMRIGHT_PANE:
            return true;
        default:
            return false;
    }
}

// A pane before a split runs from 0 to the split; one behind it starts at the view's origin plus
// the split. With a view of 1000, 2000 to 9000, 8000 and splits of 500 and 300, top right is 1500,
// 0 to 9000, 300 and bottom right is 1500, 2300 to 9000, 8000. The sums are formed in 64 bits, so
// they cannot overflow before saturate narrows them.
Rectangle ClientSession::getNormalizedVisiblePaneArea(int pane) const
{
    if (!isSplitPane(pane))
        return EmptyRectangle;
    const std::array<int, 4> area = getNormalizedVisibleArea();
    const int x1 = area[0];
    const int y1 = area[1];
    const int x2 = area[2];
    const int y2 = area[3];
    switch (pane)
    {
        case TOPLEFT_PANE:
            return Rectangle(0, 0, _splitX, _splitY);
        case TOPRIGHT_PANE:
            return Rectangle(Rectangle::saturate(std::int64_t(x1) + _splitX), 0, x2, _splitY);
        case BOTTOMLEFT_PANE:
            return Rectangle(0, Rectangle::saturate(std::int64_t(y1) + _splitY), _splitX, y2);
        default:
            return Rectangle(Rectangle::saturate(std::int64_t(x1) + _splitX),
                             Rectangle::saturate(std::int64_t(y1) + _splitY), x2, y2);
    }
}

// Judged by the tile's top-left corner alone, with the area's edges counted as inside. With
// splits, one pane holding the corner is enough.
bool ClientSession::isTileInsideVisibleArea(const TileDesc& tile) const
{
    const int x = tile.getTilePosX();
    const int y = tile.getTilePosY();
    if (_splitX == 0 && _splitY == 0)
    {
        const Rectangle area(_clientVisibleArea[0], _clientVisibleArea[1], _clientVisibleArea[2],
                             _clientVisibleArea[3]);
        return contains(area, x, y);
    }
    for (int pane = TOPLEFT_PANE; pane <= BOTTOMRIGHT_PANE; ++pane)
    {
        if (isSplitPane(pane) && contains(getNormalizedVisiblePaneArea(pane), x, y))
            return true;
    }
    return false;
}

// Gate for invalidatedTiles, where the tile sizes in twips are divisors and must not be 0. A text
// document may do without a selected part.
bool ClientSession::knowsTileView() const
{
    return _clientVisibleArea[0] < _clientVisibleArea[2]
           && _clientVisibleArea[1] < _clientVisibleArea[3] && _tileWidthPixel != 0
           && _tileHeightPixel != 0 && _tileWidthTwips != 0 && _tileHeightTwips != 0
           && (_clientSelectedPart != -1 || _isTextDocument);
}

std::vector<TileDesc> ClientSession::invalidatedTiles(const std::string& message) const
{
    std::vector<TileDesc> tiles;
    if (!knowsTileView())
        return tiles;

    const std::pair<int, Rectangle> parsed = TileCache::parseInvalidateMsg(message);
    const Rectangle& invalid = parsed.second;

    std::vector<Rectangle> areas;
    for (int pane = TOPLEFT_PANE; pane <= BOTTOMRIGHT_PANE; ++pane)
    {
        if (!isSplitPane(pane))
            continue;
        const Rectangle area = getNormalizedVisiblePaneArea(pane);
        if (area.intersects(invalid))
            areas.push_back(area);
    }
    if (areas.empty())
        return tiles;

    // A part of -1 is replaced by the one the client has selected. A named part yields no tiles if
    // the client has selected another, except in a text document, where the message's part goes
    // into the tiles unchanged.
    int part = parsed.first;
    if (part == -1)
        part = _clientSelectedPart;
    else if (part != _clientSelectedPart && !_isTextDocument)
        return tiles;

    const int viewId = getCanonicalViewId();
    for (const Rectangle& area : areas)
    {
        const auto rows = gridRange(area.getTop(), area.getBottom(), invalid.getTop(),
                                    invalid.getBottom(), _tileHeightTwips);
        const auto columns = gridRange(area.getLeft(), area.getRight(), invalid.getLeft(),
                                       invalid.getRight(), _tileWidthTwips);
        for (std::int64_t row = rows.first; row <= rows.second; ++row)
        {
            for (std::int64_t column = columns.first; column <= columns.second; ++column)
            {
                // Tested before each push, so exactly MaxInvalidatedTiles can be returned without
                // a warning; one more candidate ends the walk, which goes by pane, then row, then
                // column.
                if (tiles.size() >= MaxInvalidatedTiles)
                {
                    LOG_WRN(getName() << ": an invalidation names more than "
                                      << MaxInvalidatedTiles << " visible tiles; asking for "
                                      << "the first ones only.");
                    return tiles;
                }
                TileDesc tile(viewId, part, _tileWidthPixel, _tileHeightPixel,
                              Rectangle::saturate(column * _tileWidthTwips),
                              Rectangle::saturate(row * _tileHeightTwips), _tileWidthTwips,
                              _tileHeightTwips, -1, 0, -1, false);
                const auto held = _oldWireIds.find(tile.generateID());
                // 0 is put in when the session holds no wire id for this tile.
                tile.setOldWireId(held != _oldWireIds.end() ? held->second : 0);
                tile.setWireId(0);
                tiles.push_back(tile);
            }
        }
    }
    return tiles;
}

void ClientSession::handleTileInvalidation(const std::string& message,
                                           const std::shared_ptr<DocumentBroker>& docBroker)
{
    TileCache* cache = docBroker->getTileCache();
    // The cached tiles are invalidated before new ones are requested, so that the request does not
    // meet outdated ones. This happens even when the session's view is not known yet.
    if (cache)
        cache->invalidateTiles(message, getCanonicalViewId());

    const std::vector<TileDesc> tiles = invalidatedTiles(message);
    if (tiles.empty())
        return;
    TileCombined combined = TileCombined::create(tiles);
    combined.setNormalizedViewId(getCanonicalViewId());
    docBroker->handleTileCombinedRequest(combined, client_from_this());
}
