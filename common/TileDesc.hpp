// Tile descriptors: one tile, or a batch of tiles of one part and size, with their text forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "StringVector.hpp"

/// One tile request or rendered tile: view, part, pixel size, covered area in twips, and its
/// bookkeeping (version, image size, preview id, broadcast flag, old and new wire id).
// Thread: any; a value.
class TileDesc
{
public:
    /// Largest image width or height accepted, in pixels: a larger request would make the kit
    /// allocate and render an image of any size a client names.
    static constexpr int MaxPixelSize = 4096;

    /// Throws BadArgumentException "Invalid tile descriptor." for values that name no tile.
    TileDesc(int normalizedViewId, int part, int width, int height, int tilePosX, int tilePosY,
             int tileWidth, int tileHeight, int ver, int imgSize, int id, bool broadcast);

    int getNormalizedViewId() const { return _normalizedViewId; }
    void setNormalizedViewId(int id) { _normalizedViewId = id; }
    int getPart() const { return _part; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    int getTilePosX() const { return _tilePosX; }
    int getTilePosY() const { return _tilePosY; }
    int getTileWidth() const { return _tileWidth; }
    int getTileHeight() const { return _tileHeight; }
    /// The rendering's version; -1 for none.
    int getVersion() const { return _ver; }
    void setVersion(int ver) { _ver = ver; }
    /// The image's byte size; 0 when not given.
    int getImgSize() const { return _imgSize; }
    void setImgSize(int imgSize) { _imgSize = imgSize; }
    /// The preview id; -1 for an ordinary tile.
    int getId() const { return _id; }
    bool isPreview() const { return _id >= 0; }
    bool getBroadcast() const { return _broadcast; }
    std::uint32_t getOldWireId() const { return _oldWireId; }
    void setOldWireId(std::uint32_t id) { _oldWireId = id; }
    std::uint32_t getWireId() const { return _wireId; }
    void setWireId(std::uint32_t id) { _wireId = id; }

    /// The same tile for the client: every field but version, image size and wire ids.
    bool operator==(const TileDesc& other) const;
    bool operator!=(const TileDesc& other) const { return !(*this == other); }

    /// prefix, " key=value" for every field (id, imgsize and broadcast only when set), suffix.
    std::string serialize(const std::string& prefix = std::string(),
                          const std::string& suffix = std::string()) const;

    /// "part:tileposx:tileposy:tilewidth:tileheight:nviewid": the tile's identity in a
    /// session's flow control.
    std::string generateID() const;

    /// "(nviewid,part,tileposx,tileposy)" for log lines.
    std::string debugName() const;

    /// The descriptor of the words of a message line; words that name no field are ignored.
    /// Throws BadArgumentException "Invalid tile descriptor." when the tile is not valid or a
    /// number is outside its field's range.
    static TileDesc parse(const StringVector& tokens);
    /// The same over the blank-separated first line of a message.
    static TileDesc parse(const std::string& message);

private:
    int _normalizedViewId;
    int _part;
    int _width;
    int _height;
    int _tilePosX;
    int _tilePosY;
    int _tileWidth;
    int _tileHeight;
    int _ver;
    int _imgSize;
    int _id;
    bool _broadcast;
    std::uint32_t _oldWireId = 0;
    std::uint32_t _wireId = 0;
};

/// Key equality of the tile cache: the area and image size of one view's part; version,
/// image size, preview id, broadcast and wire ids do not count.
// Thread: any; stateless.
struct TileDescCacheCompareEq
{
    bool operator()(const TileDesc& l, const TileDesc& r) const;
};

/// Hash of the tile cache's key: the fields TileDescCacheCompareEq compares.
// Thread: any; stateless.
struct TileDescCacheHasher
{
    std::size_t operator()(const TileDesc& t) const;
};

/// A batch of tiles of one view, part, image size and tile size, sent as one message.
// Thread: any; a value.
class TileCombined
{
public:
    /// The lists are comma-separated numbers, one item per tile; an empty ver, imgsize, oldwid
    /// or wid list is not given. Throws BadArgumentException at the first fault.
    TileCombined(int normalizedViewId, int part, int width, int height,
                 const std::string& tilePositionsX, const std::string& tilePositionsY,
                 int tileWidth, int tileHeight, const std::string& vers,
                 const std::string& imgSizes, const std::string& oldWireIds,
                 const std::string& wireIds);

    int getNormalizedViewId() const { return _normalizedViewId; }
    /// The view of the batch and of every tile in it.
    void setNormalizedViewId(int id)
    {
        _normalizedViewId = id;
        for (TileDesc& tile : _tiles)
            tile.setNormalizedViewId(id);
    }
    int getPart() const { return _part; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    int getTileWidth() const { return _tileWidth; }
    int getTileHeight() const { return _tileHeight; }
    /// May be empty: a batch without tiles is valid.
    const std::vector<TileDesc>& getTiles() const { return _tiles; }
    std::vector<TileDesc>& getTiles() { return _tiles; }

    /// The batch with the per-tile lists taken from tiles.
    std::string serialize(const std::string& prefix, const std::string& suffix,
                          const std::vector<TileDesc>& tiles) const;
    /// The batch with its own tiles.
    std::string serialize(const std::string& prefix = std::string(),
                          const std::string& suffix = std::string()) const;

    /// The batch of the words of a message line. Throws BadArgumentException.
    static TileCombined parse(const StringVector& tokens);
    /// The same over the blank-separated first line of a message.
    static TileCombined parse(const std::string& message);

    /// A batch with the common values of the first tile and the positions, versions and wire
    /// ids of all. Throws BadArgumentException when tiles is empty.
    static TileCombined create(const std::vector<TileDesc>& tiles);

private:
    int _normalizedViewId;
    int _part;
    int _width;
    int _height;
    int _tileWidth;
    int _tileHeight;
    std::vector<TileDesc> _tiles;
};
