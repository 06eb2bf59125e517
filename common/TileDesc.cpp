/*
 * Turns tile descriptors into "key=value" protocol text and back, for single tiles and for batches
 * whose tiles share all but a few fields. Both parsers collect values into locals with defaults
 * and leave the final checks to the constructors, which throw BadArgumentException. A batch keeps
 * its per-tile values as comma lists until the TileCombined constructor splits them and builds one
 * TileDesc for each index; create takes the same way through text. The comparer and hasher use one
 * common set of fields, so that they can serve a hash container together.
 */
#include "TileDesc.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Exceptions.hpp"
#include "Protocol.hpp"

namespace
{
const char* const InvalidTile = "Invalid tile descriptor.";
const char* const InvalidBatch = "Invalid tilecombine descriptor.";
const char* const InvalidSize = "Invalid 'imgsize' in tilecombine descriptor.";

/// What a value text holds.
enum class Reading
{
    // No digits were found. Callers differ here: a plain field keeps its value, a single tile's
    // wire id becomes 0, and a batch position is refused.
    NotNumber,
    // Each caller that looks at the result turns this into a BadArgumentException.
    OutOfRange,
    Number
};

/// A base-10 number: blanks and a sign first, anything after the digits ignored. A number
/// outside the field's range is refused, never cut down to its low bits.
Reading readNumber(const char* text, long long min, long long max, long long& value)
{
    char* end = nullptr;
    const int savedErrno = errno;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like an overflow. The caller's errno is put back afterwards.
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    const bool overflow = errno == ERANGE;
    errno = savedErrno;
    // end stays at text when nothing was converted: "" and "abc" end here, while "12abc" goes on
    // as 12.
    if (end == text)
        return Reading::NotNumber;
    if (overflow || number < min || number > max)
        return Reading::OutOfRange;
    // Written on success only; the callers' defaults rely on value being untouched otherwise.
    value = number;
    return Reading::Number;
}

Reading readInt32(const std::string& text, int& value)
{
    long long number = 0;
    const Reading reading = readNumber(text.c_str(), std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max(), number);
    if (reading == Reading::Number)
        value = static_cast<int>(number);
    return reading;
}

Reading readWireId(const std::string& text, std::uint32_t& value)
{
    // The number is read in 64 bits and narrowed only after the range check: 4294967295 is
    // accepted, 4294967296 is out of range, and so is -1, which would otherwise wrap to
    // 4294967295.
    long long number = 0;
    const Reading reading =
        readNumber(text.c_str(), 0, std::numeric_limits<std::uint32_t>::max(), number);
    if (reading == Reading::Number)
        value = static_cast<std::uint32_t>(number);
    return reading;
}

/// "name=" and at least one byte: the wire id is read. True when the word is done with;
/// a value without digits resets the id and leaves the word to the other keys.
bool readWireIdWord(const std::string& word, const std::string& name, std::uint32_t& value)
{
    // The name must start the word, so "oldwid=5" is not taken for "wid". A bare "wid=" has no
    // byte after the '=' and does not match either, which leaves the id as it was.
    if (word.size() <= name.size() + 1 || word.compare(0, name.size(), name) != 0
        || word[name.size()] != '=')
        return false;

    switch (readWireId(word.substr(name.size() + 1), value))
    {
        case Reading::Number:
            return true;
        case Reading::OutOfRange:
            throw BadArgumentException(InvalidTile);
        case Reading::NotNumber:
            break;
    }
    value = 0;
    return false;
}

bool isValidSize(int size) { return size >= 1 && size <= TileDesc::MaxPixelSize; }

// The key brings its own leading blank and '='. long long holds both the int fields and the
// unsigned 32-bit wire ids without change.
void appendField(std::string& text, const char* key, long long value)
{
    text += key;
    text += std::to_string(value);
}

template <typename Getter>
void appendList(std::string& text, const char* key, const std::vector<TileDesc>& tiles,
                Getter get)
{
    // Items follow the order of tiles, so the same index means the same tile in each list of a
    // batch. Versions 3 and 4 become " ver=3,4"; with no tiles the key stands alone.
    text += key;
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        if (i > 0)
            text += ',';
        text += std::to_string(get(tiles[i]));
    }
}

std::uint64_t widen(int value)
{
    // Sign-extends, so -1 becomes the largest 64-bit value. The hash is then computed in unsigned
    // arithmetic, which wraps on overflow with a defined result.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}
} // namespace

TileDesc::TileDesc(int normalizedViewId, int part, int width, int height, int tilePosX,
                   int tilePosY, int tileWidth, int tileHeight, int ver, int imgSize, int id,
                   bool broadcast)
    : _normalizedViewId(normalizedViewId)
    , _part(part)
    , _width(width)
    , _height(height)
    , _tilePosX(tilePosX)
    , _tilePosY(tilePosY)
    , _tileWidth(tileWidth)
    , _tileHeight(tileHeight)
    , _ver(ver)
    , _imgSize(imgSize)
    , _id(id)
    , _broadcast(broadcast)
{
    // The version and the id are not checked, as -1 is their default in parse. Positions and the
    // image size may be 0, but the four sizes must be at least 1, which also refuses a parsed
    // message that lacks one of them.
    if (normalizedViewId < 0 || part < 0 || !isValidSize(width) || !isValidSize(height)
        || tileWidth < 1 || tileHeight < 1 || tilePosX < 0 || tilePosY < 0 || imgSize < 0)
        throw BadArgumentException(InvalidTile);
}

bool TileDesc::operator==(const TileDesc& other) const
{
    // Version, image size and wire ids are left out, so two states of the same tile compare equal.
    // Unlike the cache comparer, this one looks at the id and the broadcast flag.
    return _normalizedViewId == other._normalizedViewId && _part == other._part
           && _width == other._width && _height == other._height
           && _tilePosX == other._tilePosX && _tilePosY == other._tilePosY
           && _tileWidth == other._tileWidth && _tileHeight == other._tileHeight
           && _id == other._id && _broadcast == other._broadcast;
}

std::string TileDesc::serialize(const std::string& prefix, const std::string& suffix) const
{
    std::string text;
    text.reserve(prefix.size() + suffix.size() + 192);
    text += prefix;
    appendField(text, " nviewid=", _normalizedViewId);
    appendField(text, " part=", _part);
    appendField(text, " width=", _width);
    appendField(text, " height=", _height);
    appendField(text, " tileposx=", _tilePosX);
    appendField(text, " tileposy=", _tilePosY);
    appendField(text, " tilewidth=", _tileWidth);
    appendField(text, " tileheight=", _tileHeight);
    appendField(text, " oldwid=", _oldWireId);
    appendField(text, " wid=", _wireId);
    appendField(text, " ver=", _ver);
    // The last three fields are written only when set; parse gives the omitted ones the same
    // meaning through its defaults -1, 0 and false.
    if (_id >= 0)
        appendField(text, " id=", _id);
    if (_imgSize > 0)
        appendField(text, " imgsize=", _imgSize);
    if (_broadcast)
        text += " broadcast=yes";
    text += suffix;
    return text;
}

std::string TileDesc::generateID() const
{
    // Names the place of the tile, not its pixel size or version. Part 0 at (3840,0) with tile
    // size 3840 by 3840 in view 1 gives "0:3840:0:3840:3840:1".
    return std::to_string(_part) + ':' + std::to_string(_tilePosX) + ':'
           + std::to_string(_tilePosY) + ':' + std::to_string(_tileWidth) + ':'
           + std::to_string(_tileHeight) + ':' + std::to_string(_normalizedViewId);
}

std::string TileDesc::debugName() const
{
    return '(' + std::to_string(_normalizedViewId) + ',' + std::to_string(_part) + ','
           + std::to_string(_tilePosX) + ',' + std::to_string(_tilePosY) + ')';
}

TileDesc TileDesc::parse(const StringVector& tokens)
{
    int normalizedViewId = 0;
    int part = 0;
    int width = 0;
    int height = 0;
    int tilePosX = 0;
    int tilePosY = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    // Stays -1 when the message has no version, which keeps that case apart from version 0.
    int ver = -1;
    int imgSize = 0;
    int id = -1;
    // Ties each key to the local it fills, so that one loop handles the signed fields. The wire
    // ids are not in it, since they use the whole unsigned 32-bit range.
    const struct
    {
        const char* name;
        int* value;
    } keys[] = {
        { "nviewid", &normalizedViewId }, { "part", &part },
        { "width", &width },              { "height", &height },
        { "tileposx", &tilePosX },        { "tileposy", &tilePosY },
        { "tilewidth", &tileWidth },      { "tileheight", &tileHeight },
        { "ver", &ver },                  { "imgsize", &imgSize },
        { "id", &id },
    };

    std::uint32_t oldWireId = 0;
    std::uint32_t wireId = 0;
    bool broadcast = false;
    bool broadcastSeen = false;
    for (const StringToken& token : tokens)
    {
        const std::string word = tokens.getParam(token);
        // Comes before the table lookup. A word that gave a wire id is finished; one without
        // digits falls through and matches no key below.
        if (readWireIdWord(word, "oldwid", oldWireId) || readWireIdWord(word, "wid", wireId))
            continue;

        std::string flag;
        // Only the first broadcast flag found counts, and only the exact value "yes" turns it on.
        // The word then runs on through the lookup, where no key matches it.
        if (!broadcastSeen && ZORVProtocol::getTokenString(word, "broadcast", flag))
        {
            broadcastSeen = true;
            broadcast = flag == "yes";
        }

        const std::size_t equals = word.find('=');
        // Words without '=' are passed over, such as a message name at the start of the line.
        if (equals == std::string::npos)
            continue;

        const std::string key = word.substr(0, equals);
        // Unknown keys match nothing and are ignored. A repeated key overwrites the earlier value:
        // "width=128 width=256" leaves 256.
        for (const auto& field : keys)
        {
            if (key != field.name)
                continue;
            // A value that is no number leaves the field as it was.
            if (readInt32(word.substr(equals + 1), *field.value) == Reading::OutOfRange)
                throw BadArgumentException(InvalidTile);
            break;
        }
    }

    // The constructor checks the collected fields and throws if they don't make a valid tile. It
    // has no parameters for the wire ids, so they are set afterwards.
    TileDesc tile(normalizedViewId, part, width, height, tilePosX, tilePosY, tileWidth,
                  tileHeight, ver, imgSize, id, broadcast);
    tile.setOldWireId(oldWireId);
    tile.setWireId(wireId);
    return tile;
}

// tokenize stops at the first newline, so bytes after the first line of the message are not read
// as fields.
TileDesc TileDesc::parse(const std::string& message) { return parse(Util::tokenize(message, ' ')); }

// Leaves out version, wire ids, image size, id and broadcast flag, so a lookup finds a tile
// whatever these are. A field added here may stay out of the hasher, but a field hashed there must
// be compared here, or equal tiles could get different hashes.
bool TileDescCacheCompareEq::operator()(const TileDesc& l, const TileDesc& r) const
{
    return l.getPart() == r.getPart() && l.getWidth() == r.getWidth()
           && l.getHeight() == r.getHeight() && l.getTilePosX() == r.getTilePosX()
           && l.getTilePosY() == r.getTilePosY() && l.getTileWidth() == r.getTileWidth()
           && l.getTileHeight() == r.getTileHeight()
           && l.getNormalizedViewId() == r.getNormalizedViewId();
}

std::size_t TileDescCacheHasher::operator()(const TileDesc& t) const
{
    std::uint64_t hash = widen(t.getPart());
    // Multiplying by 33 at each step makes the order of the fields count: the pair 1, 2 adds 1 *
    // 33 + 2 = 35, the pair 2, 1 adds 67.
    for (const int value : { t.getWidth(), t.getHeight(), t.getTilePosX(), t.getTilePosY(),
                             t.getTileWidth(), t.getTileHeight(), t.getNormalizedViewId() })
        hash = hash * 33 + widen(value);
    return static_cast<std::size_t>(hash);
}

namespace
{
/// One list of a batch: its items, and whether it was given at all.
// Thread: any; a value.
struct BatchList
{
    // tokenize drops empty items, so "1,,2" has two. given is taken from the text rather than the
    // items: "," was given but has none, and so fits only a batch of no tiles.
    BatchList(const std::string& text)
        : items(Util::tokenize(text, ','))
        , given(!text.empty())
    {
    }

    /// A list not given fits any tile count.
    bool fits(std::size_t count) const { return !given || items.size() == count; }
    bool hasItems() const { return !items.empty(); }

    StringVector items;
    bool given;
};

int readItem(const StringVector& list, std::size_t index, const char* error)
{
    int value = 0;
    // Stricter than a single tile's fields: text that is no number is refused too, since a
    // position has no default to fall back on. An index past the end reads as empty text and is
    // refused the same way.
    if (readInt32(list[index], value) != Reading::Number)
        throw BadArgumentException(error);
    return value;
}

std::uint32_t readWireIdItem(const BatchList& list, std::size_t index)
{
    std::uint32_t value = 0;
    // Without a list the id is 0. With one, an item that is no number throws, whereas the single
    // tile's parser would make it 0.
    if (list.hasItems() && readWireId(list.items[index], value) != Reading::Number)
        throw BadArgumentException(InvalidBatch);
    return value;
}

/// A version that is no number reads as 0: only one outside the range is refused.
int readVersionItem(const BatchList& list, std::size_t index)
{
    // The same default as for a single tile without a version.
    if (!list.hasItems())
        return -1;
    int value = 0;
    if (readInt32(list.items[index], value) == Reading::OutOfRange)
        throw BadArgumentException("Invalid 'ver' in tilecombine descriptor.");
    return value;
}
} // namespace

TileCombined::TileCombined(int normalizedViewId, int part, int width, int height,
                           const std::string& tilePositionsX, const std::string& tilePositionsY,
                           int tileWidth, int tileHeight, const std::string& vers,
                           const std::string& imgSizes, const std::string& oldWireIds,
                           const std::string& wireIds)
    : _normalizedViewId(normalizedViewId)
    , _part(part)
    , _width(width)
    , _height(height)
    , _tileWidth(tileWidth)
    , _tileHeight(tileHeight)
{
    // The view id is checked with each tile.
    if (tileHeight < 1 || tileWidth < 1 || !isValidSize(height) || !isValidSize(width)
        || part < 0)
        throw BadArgumentException(InvalidBatch);

    const StringVector positionsX = Util::tokenize(tilePositionsX, ',');
    const StringVector positionsY = Util::tokenize(tilePositionsY, ',');
    const BatchList versions(vers);
    const BatchList sizes(imgSizes);
    const BatchList oldIds(oldWireIds);
    const BatchList ids(wireIds);

    // The x positions set the number of tiles. Two positions with "ver=5" are refused, but with no
    // version list they pass. After this check a list that has items has exactly count of them, so
    // index i is in range for each list in the loop.
    const std::size_t count = positionsX.size();
    if (positionsY.size() != count || !versions.fits(count) || !sizes.fits(count)
        || !oldIds.fits(count) || !ids.fits(count))
        throw BadArgumentException(
            "Invalid tilecombine descriptor. Unequal number of tiles in parameters.");

    _tiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const int x = readItem(positionsX, i, "Invalid 'tileposx' in tilecombine descriptor.");
        const int y = readItem(positionsY, i, "Invalid 'tileposy' in tilecombine descriptor.");
        // An image size list is optional; without it each size is 0.
        const int size = sizes.hasItems() ? readItem(sizes.items, i, InvalidSize) : 0;
        const int ver = readVersionItem(versions, i);
        const std::uint32_t oldId = readWireIdItem(oldIds, i);
        const std::uint32_t id = readWireIdItem(ids, i);

        // A batch carries no id and no broadcast flag, hence -1 and false. The TileDesc
        // constructor checks view and positions here. From "tileposx=0,3840 tileposy=0,0 wid=7,8"
        // the second tile is at (3840,0) with wire id 8, version -1 and size 0.
        _tiles.emplace_back(normalizedViewId, part, width, height, x, y, tileWidth, tileHeight,
                            ver, size, -1, false);
        _tiles.back().setOldWireId(oldId);
        _tiles.back().setWireId(id);
    }
}

std::string TileCombined::serialize(const std::string& prefix, const std::string& suffix,
                                    const std::vector<TileDesc>& tiles) const
{
    std::string text;
    text.reserve(prefix.size() + suffix.size() + 160 + tiles.size() * 40);
    text += prefix;
    // The shared fields come from this batch and only the lists from tiles, so the tiles passed in
    // must have the same view, part and sizes as the batch.
    appendField(text, " nviewid=", _normalizedViewId);
    appendField(text, " part=", _part);
    appendField(text, " width=", _width);
    appendField(text, " height=", _height);
    appendList(text, " tileposx=", tiles, [](const TileDesc& t) { return t.getTilePosX(); });
    appendList(text, " tileposy=", tiles, [](const TileDesc& t) { return t.getTilePosY(); });
    // Written even when the sizes are 0, unlike in a single tile, because a list must have one
    // item for each tile.
    appendList(text, " imgsize=", tiles, [](const TileDesc& t) { return t.getImgSize(); });
    appendField(text, " tilewidth=", _tileWidth);
    appendField(text, " tileheight=", _tileHeight);
    appendList(text, " ver=", tiles, [](const TileDesc& t) { return t.getVersion(); });
    appendList(text, " oldwid=", tiles, [](const TileDesc& t) { return t.getOldWireId(); });
    appendList(text, " wid=", tiles, [](const TileDesc& t) { return t.getWireId(); });
    text += suffix;
    return text;
}

std::string TileCombined::serialize(const std::string& prefix, const std::string& suffix) const
{
    return serialize(prefix, suffix, _tiles);
}

TileCombined TileCombined::parse(const StringVector& tokens)
{
    int normalizedViewId = 0;
    int part = 0;
    int width = 0;
    int height = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    const struct
    {
        const char* name;
        int* value;
    } numbers[] = {
        { "nviewid", &normalizedViewId }, { "part", &part },
        { "width", &width },              { "height", &height },
        { "tilewidth", &tileWidth },      { "tileheight", &tileHeight },
    };

    std::string positionsX;
    std::string positionsY;
    std::string imgSizes;
    std::string vers;
    std::string oldWireIds;
    std::string wireIds;
    // These values stay text here, because their items can be checked only once the number of
    // tiles is known. The constructor does that.
    const struct
    {
        const char* name;
        std::string* text;
    } lists[] = {
        { "tileposx", &positionsX }, { "tileposy", &positionsY }, { "imgsize", &imgSizes },
        { "ver", &vers },            { "oldwid", &oldWireIds },   { "wid", &wireIds },
    };

    for (const StringToken& token : tokens)
    {
        const std::string word = tokens.getParam(token);
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos)
            continue;

        const std::string key = word.substr(0, equals);
        // A repeated key replaces the whole list rather than adding to it.
        for (const auto& list : lists)
            if (key == list.name)
                *list.text = word.substr(equals + 1);

        // No key is in both tables, so a word fills at most one local. Text that is no number
        // leaves the field unchanged, and a size left at 0 is refused by the constructor.
        for (const auto& field : numbers)
        {
            if (key == field.name
                && readInt32(word.substr(equals + 1), *field.value) == Reading::OutOfRange)
                throw BadArgumentException(InvalidBatch);
        }
    }

    return TileCombined(normalizedViewId, part, width, height, positionsX, positionsY, tileWidth,
                        tileHeight, vers, imgSizes, oldWireIds, wireIds);
}

TileCombined TileCombined::parse(const std::string& message)
{
    return parse(Util::tokenize(message, ' '));
}

TileCombined TileCombined::create(const std::vector<TileDesc>& tiles)
{
    // first below needs an element: front() of an empty vector is undefined.
    if (tiles.empty())
        throw BadArgumentException("Invalid tilecombine descriptor. No tiles.");

    std::string positionsX;
    std::string positionsY;
    std::string vers;
    std::string oldWireIds;
    std::string wireIds;
    for (const TileDesc& tile : tiles)
    {
        // Worked out before positionsX grows. A number's text is never empty, so positionsX is
        // empty for the first tile only, and the same separator is right for all five lists.
        const char* const comma = positionsX.empty() ? "" : ",";
        positionsX += comma + std::to_string(tile.getTilePosX());
        positionsY += comma + std::to_string(tile.getTilePosY());
        // A version of -1 is written as "-1" and read back as -1, so a missing version survives
        // the way through text.
        vers += comma + std::to_string(tile.getVersion());
        oldWireIds += comma + std::to_string(tile.getOldWireId());
        wireIds += comma + std::to_string(tile.getWireId());
    }

    const TileDesc& first = tiles.front();
    // View, part and sizes are taken from the first tile and not compared with the others, so
    // callers must pass tiles that share them. The empty image size list makes each size 0; ids
    // and broadcast flags are not carried over.
    return TileCombined(first.getNormalizedViewId(), first.getPart(), first.getWidth(),
                        first.getHeight(), positionsX, positionsY, first.getTileWidth(),
                        first.getTileHeight(), vers, std::string(), oldWireIds, wireIds);
}
