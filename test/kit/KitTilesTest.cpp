// The development kit's tiles: PNG images of the document's bytes that change only over the
// changed bytes, answers to single tiles and batches through its render queue, one slice at a
// time after whatever else came, cancelled and replaced requests, the malformed answers of its
// switch, font renderings and command values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/PngImage.hpp"
#include "../support/TempDir.hpp"
#include "KitDocument.hpp"
#include "KitMessageHandler.hpp"
#include "KitTiles.hpp"
#include "TileDesc.hpp"

namespace
{
// A tile of 3840 by 3840 twips, at a position also in twips. With 256 pixels a side, each pixel
// covers 15 twips.
TileDesc tileAt(int x, int y, int pixels = 256)
{
    return TileDesc(0, 0, pixels, pixels, x, y, 3840, 3840, 1, 0, -1, false);
}

// An answer is a line of text, a newline, then the image bytes. Without a newline find returns
// npos, and the whole answer is the header.
std::string headerOf(const std::string& answer) { return answer.substr(0, answer.find('\n')); }

// Joins a document and its tiles on one message handler. Nothing is rendered by itself: the test
// calls renderAll where the kit would have a free turn.
class KitTilesTest : public ::testing::Test
{
protected:
    void makeKit(KitTiles::Behaviour behaviour = KitTiles::Behaviour())
    {
        _jail.write("doc.odt", "hello tiles");
        const KitMessageHandler::Sender sender = [this](const std::string& text)
        {
            _sent.push_back(text);
            return true;
        };
        _handler = std::make_unique<KitMessageHandler>(sender);
        _document = std::make_unique<KitDocument>(_jail.path(), sender);
        _document->install(*_handler);
        // The tiles keep to the document made just before, so that has to exist first and live on;
        // the members' order destroys _tiles ahead of it.
        _tiles = std::make_unique<KitTiles>(sender, *_document, behaviour);
        _tiles->install(*_handler, *_document);
        _handler->handle("session 001 key 00f");
        _handler->handle("child-001 load url=x jail=file:///doc.odt");
        // Removes the load's answer, so the counts in the tests cover their own requests only.
        _sent.clear();
    }

    /// Renders until nothing is queued; how many slices that took.
    int renderAll()
    {
        int slices = 0;
        // The bound turns a queue that never empties into a failing count instead of a test that
        // hangs.
        while (_tiles->hasWork() && slices < 100000)
        {
            _tiles->renderNext();
            ++slices;
        }
        return slices;
    }

    TempDir _jail;
    std::vector<std::string> _sent;
    std::unique_ptr<KitMessageHandler> _handler;
    std::unique_ptr<KitDocument> _document;
    std::unique_ptr<KitTiles> _tiles;
};
} // namespace

TEST(KitTileImageTest, ATileShowsTheBytesUnderItAndAnEditChangesOnlyThoseTiles)
{
    const std::string before(100, 'a');
    // The five new bytes are numbers 100 to 104. With 51 to a row, row 2 starts at byte 102, so
    // "ped" takes its columns 0 to 2, within the 3840 / 240 = 16 columns that the first tile
    // shows.
    const std::string after = before + "typed";
    const TileDesc first = tileAt(0, 0);
    // 51 cells of 240 twips make a row: the appended bytes sit on row 1 and 2, far left.
    const TileDesc far = tileAt(3 * 3840, 3 * 3840);

    const testsupport::PngImage image = testsupport::decodePng(KitTiles::renderTile(first, before));
    ASSERT_TRUE(image.valid);
    EXPECT_EQ(256, image.width);
    EXPECT_EQ(256, image.height);

    EXPECT_NE(KitTiles::renderTile(first, before), KitTiles::renderTile(first, after));
    // Comparing whole images for equality also demands that the same content gives the same PNG
    // bytes each time.
    EXPECT_EQ(KitTiles::renderTile(far, before), KitTiles::renderTile(far, after));
    // Same length, different byte: the image must depend on the content and not just on where it
    // ends.
    EXPECT_NE(KitTiles::renderTile(first, "b"), KitTiles::renderTile(first, "c"));
    // At 3 pixels a side one pixel spans 1280 twips, more than five cells wide, and the result
    // must still be a valid image.
    EXPECT_TRUE(testsupport::decodePng(KitTiles::renderTile(tileAt(0, 0, 3), "x")).valid);
}

TEST_F(KitTilesTest, ATileIsAnsweredWithItsVersionAFreshWireIdAndItsImage)
{
    makeKit();
    _handler->handle("tile  nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                     "tilewidth=3840 tileheight=3840 oldwid=0 wid=0 ver=7");
    EXPECT_TRUE(_sent.empty()) << "queued, rendered on the kit's next free turn";
    renderAll();
    // Asks for the same place again once the first answer is out, so it is a request of its own
    // and not a replacement in the queue.
    _handler->handle("tile  nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                     "tilewidth=3840 tileheight=3840 oldwid=1 wid=0 ver=8");
    renderAll();
    ASSERT_EQ(2u, _sent.size());
    const TileDesc first = TileDesc::parse(headerOf(_sent[0]));
    const TileDesc second = TileDesc::parse(headerOf(_sent[1]));
    EXPECT_EQ(0u, _sent[0].rfind("tile: ", 0));
    EXPECT_EQ(7, first.getVersion());
    EXPECT_EQ(8, second.getVersion());
    // Wire ids count up from 1 by answer, whatever wid the request carried.
    EXPECT_EQ(1u, first.getWireId());
    EXPECT_EQ(2u, second.getWireId());
    const std::string image = _sent[0].substr(headerOf(_sent[0]).size() + 1);
    // The size announced in the header must match the bytes behind the newline exactly.
    EXPECT_EQ(static_cast<int>(image.size()), first.getImgSize());
    EXPECT_TRUE(testsupport::decodePng(image).valid);
}

TEST_F(KitTilesTest, ABatchIsAnsweredAsOneBatchWithItsImagesBackToBack)
{
    makeKit();
    // Lists hold one entry per tile: the first is at x 0 with version 3, the second at x 3840 with
    // version 4.
    _handler->handle("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                     "tileposy=0,0 imgsize=0,0 tilewidth=3840 tileheight=3840 ver=3,4 "
                     "oldwid=0,0 wid=0,0");
    EXPECT_EQ(1, renderAll()) << "small tiles make one slice";
    ASSERT_EQ(1u, _sent.size());
    const std::string header = headerOf(_sent[0]);
    const TileCombined combined = TileCombined::parse(header);
    ASSERT_EQ(2u, combined.getTiles().size());
    // The images have no separators. The first starts behind the header and its newline, and each
    // next one where the announced size of the last one ends.
    std::size_t offset = header.size() + 1;
    for (const TileDesc& tile : combined.getTiles())
    {
        const std::string image = _sent[0].substr(offset, tile.getImgSize());
        EXPECT_TRUE(testsupport::decodePng(image).valid);
        offset += tile.getImgSize();
    }
    // Ending exactly here shows that the sizes account for all the bytes and nothing trails them.
    EXPECT_EQ(_sent[0].size(), offset);
    EXPECT_EQ(3, combined.getTiles()[0].getVersion());
    EXPECT_EQ(4, combined.getTiles()[1].getVersion());
}

TEST_F(KitTilesTest, TheSwitchMakesEveryTileAnswerMalformed)
{
    KitTiles::Behaviour bad;
    bad.badAnswers = true;
    makeKit(bad);
    _handler->handle("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                     "tileposy=0,0 tilewidth=3840 tileheight=3840 ver=3,4");
    _handler->handle("tile  nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                     "tilewidth=3840 tileheight=3840 ver=5");
    renderAll();
    ASSERT_EQ(2u, _sent.size());
    const std::string header = headerOf(_sent[0]);
    std::size_t claimed = 0;
    const TileCombined combined = TileCombined::parse(header);
    for (const TileDesc& tile : combined.getTiles())
        claimed += static_cast<std::size_t>(tile.getImgSize());
    // The batch header still parses, but its sizes add up to more than the bytes that follow; the
    // 1 is the newline. For the single tile below it is the header itself that cannot be parsed.
    EXPECT_GT(claimed, _sent[0].size() - header.size() - 1);
    EXPECT_ANY_THROW(TileDesc::parse(headerOf(_sent[1])));
}

TEST_F(KitTilesTest, FontRenderingsAndCommandValuesAnswerTheView)
{
    makeKit();
    _handler->handle("child-001 renderfont font=Serif");
    _handler->handle("child-001 renderfont font=Serif char=ab");
    _handler->handle("child-001 commandvalues command=.uno:CharFontName");
    _handler->handle("child-001 commandvalues command=.uno:Other\"");
    // Four answers without renderAll: these requests do not pass through the render queue.
    ASSERT_EQ(4u, _sent.size());
    EXPECT_EQ("client-001 renderfont: font=Serif char=", headerOf(_sent[0]));
    EXPECT_EQ("client-001 renderfont: font=Serif char=ab", headerOf(_sent[1]));
    EXPECT_TRUE(testsupport::decodePng(_sent[1].substr(_sent[1].find('\n') + 1)).valid);
    EXPECT_EQ("client-001 commandvalues: {\"commandName\":\".uno:CharFontName\","
              "\"commandValues\":{\"Sans\":[],\"Serif\":[],\"Mono\":[]}}",
              _sent[2]);
    // The quote in the command name has to come back escaped, or the answer would not be valid
    // JSON. An unknown command gets an empty object, not silence.
    EXPECT_EQ("client-001 commandvalues: {\"commandName\":\".uno:Other\\\"\","
              "\"commandValues\":{}}",
              _sent[3]);
}

TEST_F(KitTilesTest, TypingAndSavingAreAnsweredBeforeQueuedRenderingsAndCancelsDropThem)
{
    makeKit();
    // Three slices of 2048 by 2048; the second tile is cancelled, the third asked again.
    _handler->handle("tilecombine nviewid=0 part=0 width=2048 height=2048 tileposx=0,3840,7680 "
                     "tileposy=0,0,0 tilewidth=3840 tileheight=3840 ver=1,2,3");
    // Has x 0 like the first tile but y 3840, so it is another place and does not replace version
    // 1.
    _handler->handle("tile  nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=3840 "
                     "tilewidth=3840 tileheight=3840 ver=4");
    _handler->handle("child-001 key type=input char=97 key=0");
    _handler->handle("child-001 uno .uno:Save {}");
    // Cancels by version, given as a list with a comma behind each entry; 2 is the tile at x 3840.
    _handler->handle("canceltiles 2,");
    // Same place and size as version 3, which is still queued, so version 5 takes over.
    _handler->handle("tilecombine nviewid=0 part=0 width=2048 height=2048 tileposx=7680 "
                     "tileposy=0 tilewidth=3840 tileheight=3840 ver=5");

    std::vector<std::string> before;
    for (const std::string& text : _sent)
        before.push_back(headerOf(text));
    EXPECT_EQ((std::vector<std::string>{
                  "client-001 statechanged: .uno:ModifiedStatus=true",
                  "client-all invalidatetiles: part=0 x=0 y=0 width=12240 height=15840",
                  "client-001 unocommandresult: {\"commandName\":\".uno:Save\",\"success\":true}",
                  "client-001 statechanged: .uno:ModifiedStatus=false" }),
              before)
        << "nothing is rendered while messages come";
    _sent.clear();

    // Of five requested renderings version 2 was cancelled and version 3 replaced, which leaves 1,
    // 4 and 5 with one slice each.
    EXPECT_EQ(3, renderAll());
    std::vector<std::pair<int, int>> rendered;
    for (const std::string& text : _sent)
    {
        const std::string header = headerOf(text);
        // Batches and single tiles have headers of different form, so the prefix picks the parser,
        // and both end up as a list of tiles.
        const std::vector<TileDesc> tiles = header.rfind("tilecombine:", 0) == 0
                                                ? TileCombined::parse(header).getTiles()
                                                : std::vector<TileDesc>{ TileDesc::parse(header) };
        for (const TileDesc& tile : tiles)
            rendered.emplace_back(tile.getTilePosX(), tile.getVersion());
    }
    // Pairs of x position and version. Both versions 1 and 4 have x 0, as they differ only in y.
    EXPECT_EQ((std::vector<std::pair<int, int>>{ { 0, 1 }, { 0, 4 }, { 7680, 5 } }), rendered)
        << "in the order asked, the cancelled and the replaced version left out";
}

TEST_F(KitTilesTest, QueuedRenderingsGoWithTheLastViewAndCheapImagesKeepTheirDescriptor)
{
    KitTiles::Behaviour cheap;
    cheap.cheapImages = true;
    makeKit(cheap);
    _handler->handle("tile  nviewid=0 part=0 width=4096 height=4096 tileposx=0 tileposy=0 "
                     "tilewidth=3840 tileheight=3840 ver=1");
    renderAll();
    ASSERT_EQ(1u, _sent.size());
    const TileDesc tile = TileDesc::parse(headerOf(_sent[0]));
    EXPECT_EQ(4096, tile.getWidth());
    const testsupport::PngImage image =
        testsupport::decodePng(_sent[0].substr(headerOf(_sent[0]).size() + 1));
    EXPECT_TRUE(image.valid);
    // The image is a single pixel while the descriptor still says 4096, so a receiver sees the
    // size it asked for at little cost to the kit.
    EXPECT_EQ(1, image.width);

    _handler->handle("tilecombine nviewid=0 part=0 width=4096 height=4096 tileposx=0,3840 "
                     "tileposy=0,0 tilewidth=3840 tileheight=3840 ver=2,3");
    // Ends the only view while two tiles are still queued.
    _handler->handle("child-001 disconnect");
    // Removes the line that answers the disconnect, so anything found afterwards would be a
    // rendering.
    _sent.clear();
    // One turn is enough to empty the queue: both tiles go at once, without being rendered or
    // answered.
    EXPECT_EQ(1, renderAll());
    EXPECT_TRUE(_sent.empty()) << "no view is left to want them";
}
