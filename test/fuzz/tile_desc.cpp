// Tile descriptors: TileDesc::parse and TileCombined::parse of one message line. What parses
// is a valid tile or batch whose written text parses back to the same; what does not is
// refused with one of the known texts, never with another exception.
// Input: one byte choosing single tile (even) or batch (odd), then the line.
// libFuzzer: -max_len=4096 -dict=test/fuzz/tile_desc.dict
#include <cstdint>
#include <set>
#include <string>

#include "Exceptions.hpp"
#include "FuzzSupport.hpp"
#include "TileDesc.hpp"

namespace
{
void checkValid(const TileDesc& tile)
{
    FUZZ_CHECK(tile.getNormalizedViewId() >= 0 && tile.getPart() >= 0);
    FUZZ_CHECK(tile.getWidth() >= 1 && tile.getWidth() <= TileDesc::MaxPixelSize);
    FUZZ_CHECK(tile.getHeight() >= 1 && tile.getHeight() <= TileDesc::MaxPixelSize);
    FUZZ_CHECK(tile.getTileWidth() >= 1 && tile.getTileHeight() >= 1);
    FUZZ_CHECK(tile.getTilePosX() >= 0 && tile.getTilePosY() >= 0 && tile.getImgSize() >= 0);
}

/// Every field, the ones equality leaves out included. Any negative preview id means an
/// ordinary tile, which the text writes without one.
bool sameFields(const TileDesc& a, const TileDesc& b)
{
    const bool sameId = a.isPreview() ? a.getId() == b.getId() : !b.isPreview();
    return TileDescCacheCompareEq()(a, b) && sameId && a.getBroadcast() == b.getBroadcast()
           && a.getVersion() == b.getVersion() && a.getImgSize() == b.getImgSize()
           && a.getOldWireId() == b.getOldWireId() && a.getWireId() == b.getWireId();
}

void checkTile(const std::string& line)
{
    TileDesc tile(0, 0, 1, 1, 0, 0, 1, 1, -1, 0, -1, false);
    try
    {
        tile = TileDesc::parse(line);
    }
    catch (const BadArgumentException& exc)
    {
        FUZZ_CHECK(std::string(exc.what()) == "Invalid tile descriptor.");
        return;
    }

    checkValid(tile);
    const std::string text = tile.serialize("tile");
    const TileDesc back = TileDesc::parse(text);
    FUZZ_CHECK(sameFields(tile, back));
    FUZZ_CHECK(back.serialize("tile") == text);
    FUZZ_CHECK(TileDescCacheCompareEq()(tile, back));
    FUZZ_CHECK(TileDescCacheHasher()(tile) == TileDescCacheHasher()(back));
    FUZZ_CHECK(tile.generateID() == back.generateID());
}

void checkBatch(const std::string& line)
{
    static const std::set<std::string> Refusals = {
        "Invalid tile descriptor.",
        "Invalid tilecombine descriptor.",
        "Invalid tilecombine descriptor. Unequal number of tiles in parameters.",
        "Invalid 'tileposx' in tilecombine descriptor.",
        "Invalid 'tileposy' in tilecombine descriptor.",
        "Invalid 'imgsize' in tilecombine descriptor.",
        "Invalid 'ver' in tilecombine descriptor.",
    };

    TileCombined batch(0, 0, 1, 1, "", "", 1, 1, "", "", "", "");
    try
    {
        batch = TileCombined::parse(line);
    }
    catch (const BadArgumentException& exc)
    {
        FUZZ_CHECK(Refusals.count(exc.what()) == 1);
        return;
    }

    for (const TileDesc& tile : batch.getTiles())
    {
        checkValid(tile);
        FUZZ_CHECK(tile.getNormalizedViewId() == batch.getNormalizedViewId());
        FUZZ_CHECK(tile.getPart() == batch.getPart() && tile.getWidth() == batch.getWidth());
        FUZZ_CHECK(tile.getHeight() == batch.getHeight());
        FUZZ_CHECK(tile.getTileWidth() == batch.getTileWidth());
        FUZZ_CHECK(tile.getTileHeight() == batch.getTileHeight());
        FUZZ_CHECK(!tile.isPreview() && !tile.getBroadcast());
    }

    const std::string text = batch.serialize("tilecombine");
    const TileCombined back = TileCombined::parse(text);
    FUZZ_CHECK(back.serialize("tilecombine") == text);
    FUZZ_CHECK(back.getTiles().size() == batch.getTiles().size());
    for (std::size_t i = 0; i < batch.getTiles().size(); ++i)
        FUZZ_CHECK(sameFields(batch.getTiles()[i], back.getTiles()[i]));

    if (batch.getTiles().empty())
        return;

    // A batch made of its own tiles is the same batch without image sizes.
    const TileCombined made = TileCombined::create(batch.getTiles());
    FUZZ_CHECK(made.getTiles().size() == batch.getTiles().size());
    for (std::size_t i = 0; i < made.getTiles().size(); ++i)
    {
        const TileDesc& tile = made.getTiles()[i];
        FUZZ_CHECK(tile == batch.getTiles()[i] && tile.getImgSize() == 0);
        FUZZ_CHECK(tile.getVersion() == batch.getTiles()[i].getVersion());
        FUZZ_CHECK(tile.getWireId() == batch.getTiles()[i].getWireId());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const bool batch = input.take() % 2 == 1;
    const std::string line = input.rest();
    if (batch)
        checkBatch(line);
    else
        checkTile(line);
    return 0;
}
