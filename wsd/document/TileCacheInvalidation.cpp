// The tile cache's invalidation by area, its "invalidatetiles:" reader and the file names of
// tiles in log lines.
#include "TileCache.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "Log.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"
#include "StringVector.hpp"

namespace
{
const Rectangle WholeArea(0, 0, INT_MAX, INT_MAX);

/// Reads one "%d" of the file-name pattern at pos: blanks, a sign and digits, in 32 bits.
bool readNumber(const std::string& text, std::size_t& pos, int& value)
{
    // A position at the end of the text means the number is missing, and the check also keeps the
    // pointer below within the string.
    if (pos >= text.size())
        return false;

    const char* start = text.c_str() + pos;
    char* end = nullptr;
    // strtoll sets errno only when it fails, so an old ERANGE left here would reject a good
    // number.
    errno = 0;
    // Base 10 is stated because an 'x' separates widths from heights: automatic detection would
    // read "0x10" as one hexadecimal number.
    const long long number = std::strtoll(start, &end, 10);
    // No digits, or a value outside int such as 2147483648, fails before the cast could change it.
    // On failure value and pos keep what they had.
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;

    value = static_cast<int>(number);
    pos += static_cast<std::size_t>(end - start);
    return true;
}
} // namespace

// Three forms are read: "EMPTY" alone covers all parts, "EMPTY, 3" covers the whole of part 3, and
// five named numbers give a part and an area. Part -1 is the wildcard that intersectsTile
// understands.
std::pair<int, Rectangle> TileCache::parseInvalidateMsg(const std::string& message)
{
    const StringVector tokens = Util::tokenize(message, ' ');

    if (tokens.size() == 2 && tokens.equals(1, "EMPTY"))
        return std::make_pair(-1, WholeArea);

    // The split is at blanks only, so the comma stays on the word. If the number does not convert,
    // control falls through to the error at the end.
    if (tokens.size() == 3 && tokens.equals(1, "EMPTY,"))
    {
        const std::pair<std::int32_t, bool> part = Util::i32FromString(tokens[2]);
        if (part.second)
            return std::make_pair(part.first, WholeArea);
    }

    if (tokens.size() == 6)
    {
        int part = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        // The fields are read by position, so the same names in another order are not accepted.
        if (ZORVProtocol::getTokenInteger(tokens[1], "part", part)
            && ZORVProtocol::getTokenInteger(tokens[2], "x", x)
            && ZORVProtocol::getTokenInteger(tokens[3], "y", y)
            && ZORVProtocol::getTokenInteger(tokens[4], "width", width)
            && ZORVProtocol::getTokenInteger(tokens[5], "height", height))
            return std::make_pair(part, Rectangle::fromExtent(x, y, width, height));
    }

    LOG_ERR("Unexpected invalidatetiles request [" << Util::loggableMessage(message) << "].");
    return std::make_pair(-1, Rectangle(0, 0, 0, 0));
}

// Part, view and area must all agree. Part -1 matches any part, but the view id has no such
// wildcard.
bool TileCache::intersectsTile(const TileDesc& tile, int part, int x, int y, int width,
                               int height, int normalizedViewId)
{
    if (part != -1 && tile.getPart() != part)
        return false;
    if (normalizedViewId != tile.getNormalizedViewId())
        return false;

    // In 64 bits: a tile's far edge, or the kit's, may lie beyond the 32-bit range.
    const std::int64_t tileLeft = tile.getTilePosX();
    const std::int64_t tileTop = tile.getTilePosY();
    const std::int64_t tileRight = tileLeft + tile.getTileWidth();
    const std::int64_t tileBottom = tileTop + tile.getTileHeight();
    const std::int64_t right = std::int64_t(x) + width;
    const std::int64_t bottom = std::int64_t(y) + height;

    // Touching edges count: an area starting at x 3840 meets a tile spanning 0 to 3840, as 3840 >=
    // 3840. A negative width or height matches nothing, since the far edge then lies before the
    // near one.
    return std::min(right, tileRight) >= std::max<std::int64_t>(x, tileLeft)
           && std::min(bottom, tileBottom) >= std::max<std::int64_t>(y, tileTop);
}

void TileCache::invalidateTiles(int part, int x, int y, int width, int height,
                                int normalizedViewId)
{
    LOG_TRC("Removing invalidated tiles: part: " << part << ", x: " << x << ", y: " << y
                                                 << ", width: " << width
                                                 << ", height: " << height);
    assertCorrectThread();

    for (auto it = _cache.begin(); it != _cache.end();)
    {
        if (intersectsTile(it->first, part, x, y, width, height, normalizedViewId))
        {
            LOG_TRC("Removing tile: " << it->first.serialize());
            // Erasing ends the old iterator's life, so the walk goes on from the returned one and
            // increments only when the tile stays.
            it = eraseTile(it);
        }
        else
            ++it;
    }
}

void TileCache::invalidateTiles(const std::string& message, int normalizedViewId)
{
    const std::pair<int, Rectangle> result = parseInvalidateMsg(message);
    const Rectangle& area = result.second;
    invalidateTiles(result.first, area.getLeft(), area.getTop(), area.getWidth(),
                    area.getHeight(), normalizedViewId);
}

// View 0, part 2, 256x256 pixels at 3840,0 covering 3840x3840 gives
// "0_2_256x256.3840,0.3840x3840.png". The tile's version is not in the name, so two versions of a
// tile log alike.
std::string TileCache::cacheFileName(const TileDesc& tile)
{
    std::ostringstream oss;
    oss << tile.getNormalizedViewId() << '_' << tile.getPart() << '_' << tile.getWidth() << 'x'
        << tile.getHeight() << '.' << tile.getTilePosX() << ',' << tile.getTilePosY() << '.'
        << tile.getTileWidth() << 'x' << tile.getTileHeight() << ".png";
    return oss.str();
}

// Numbers are stored as they are read, so the outputs count only when this returns true: "0_2_256"
// sets view, part and width, then fails for want of an 'x'.
bool TileCache::parseCacheFileName(const std::string& fileName, int& part, int& width,
                                   int& height, int& tilePosX, int& tilePosY, int& tileWidth,
                                   int& tileHeight, int& normalizedViewId)
{
    // The name's order; what follows the last number is not compared.
    int* const numbers[] = { &normalizedViewId, &part, &width, &height,
                             &tilePosX, &tilePosY, &tileWidth, &tileHeight };
    // Entry i - 1 stands before number i, hence one separator fewer than numbers.
    const char separators[] = { '_', '_', 'x', '.', ',', '.', 'x' };

    std::size_t pos = 0;
    for (std::size_t i = 0; i < 8; ++i)
    {
        if (i > 0)
        {
            if (pos >= fileName.size() || fileName[pos] != separators[i - 1])
                return false;
            ++pos;
        }
        if (!readNumber(fileName, pos, *numbers[i]))
            return false;
    }
    return true;
}
