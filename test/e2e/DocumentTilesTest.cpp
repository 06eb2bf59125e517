// Tiles between a client, the server and our kit: a rendering asked once and then served from
// the tile cache, shared with a second subscriber, batches and cancellations as the kit sees
// them, font renderings and command values from the cache, and malformed kit answers dropped.
#include "DocumentLoadFixture.hpp"

#include "../support/PngImage.hpp"
#include "TileDesc.hpp"

using document_e2e::DocumentClient;

namespace
{
// Sends tile, batch, font and command requests through a running server and holds the frames the
// clients get against the lines the kit recorded. A test starts the server, stores a document and
// loads it through loadedClient, which also yields the session id and the kit that kitLog needs.
// What the cache answered shows as a missing line in the kit's log, so counting lines by prefix is
// the main proof. Frames are a descriptor line, a newline and the image bytes; item reads the
// first part, decodePng the rest.
const std::string FirstTile = "tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                              "tilewidth=3840 tileheight=3840";

/// The value of the item in a descriptor line; empty when absent.
std::string item(const std::string& line, const std::string& name)
{
    // The leading space stops a name from matching the end of a longer one: "wid" does not match
    // inside " oldwid=1".
    const std::size_t at = line.find(' ' + name + '=');
    if (at == std::string::npos)
        return std::string();
    // Skips the space, the name and the equals sign: for " ver=12" found at 10 the value starts at
    // 15. For a value at the very end the search gives npos, and substr then takes what is left.
    const std::size_t from = at + name.size() + 2;
    return line.substr(from, line.find_first_of(" \n", from) - from);
}

/// How many recorded lines of the kit begin with the prefix.
std::size_t linesStarting(const std::string& log, const std::string& prefix)
{
    std::size_t count = 0;
    std::istringstream lines(log);
    std::string line;
    // Searching backwards from position 0 tests the start of the line alone. The prefix "tile "
    // with its space leaves out "tilecombine" lines.
    while (std::getline(lines, line))
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

class DocumentTiles : public DocumentLoadFixture
{
protected:
    /// A client with the document loaded; its session id and kit.
    std::unique_ptr<DocumentClient> loadedClient(const std::string& docUri, std::string& sid,
                                                 int& kit)
    {
        // A missing status is reported but the client is still returned: ASSERT macros cannot be
        // used in a function that returns a value. Waiting for the status here means a test's own
        // requests follow a finished load.
        auto client = admitted(docUri);
        loadLine(*client, "load url=" + docUri, &sid, &kit);
        EXPECT_FALSE(client->waitText("status: ").empty()) << tail();
        return client;
    }
};
} // namespace

// The same request is sent twice. The second answer must carry a new version with the same image,
// while both the render count and the kit's log stay at one.
TEST_F(DocumentTiles, ATileIsRenderedOnceThenServedFromTheCache)
{
    startLoadServer();
    const std::string docUri = document("tiles.odt", "some text on the first tile");
    std::string sid;
    int kit = 0;
    auto client = loadedClient(docUri, sid, kit);

    client->send(FirstTile);
    const std::string first = client->waitBinary("tile: ");
    ASSERT_FALSE(first.empty()) << tail();
    const std::string header = first.substr(0, first.find('\n'));
    EXPECT_EQ("1", item(header, "ver")) << header;
    const std::string image = first.substr(header.size() + 1);
    // The announced size counts the bytes after the newline, so a header that reached into the
    // image or an image cut short fails here.
    EXPECT_EQ(std::to_string(image.size()), item(header, "imgsize")) << header;
    const testsupport::PngImage png = testsupport::decodePng(image);
    EXPECT_TRUE(png.valid);
    EXPECT_EQ(256, png.width);
    EXPECT_EQ(256, png.height);

    const std::string log = kitLog(kit);
    // The kit's line has two spaces after "tile", unlike the client's request; the prefix has to
    // keep both to match.
    EXPECT_EQ(1u, linesStarting(log, "tile  nviewid=0 part=0 width=256 height=256 tileposx=0 "
                                     "tileposy=0 tilewidth=3840 tileheight=3840"))
        << log;
    EXPECT_NE(std::string::npos, log.find(" oldwid=0 wid=0 ver=1\n")) << log;

    client->send(FirstTile);
    const std::string again = client->waitBinary("tile: ");
    ASSERT_FALSE(again.empty()) << tail();
    // The version goes up from 1 to 2 even though nothing was rendered, so it cannot be used to
    // count renderings.
    EXPECT_EQ("2", item(again.substr(0, again.find('\n')), "ver"));
    EXPECT_EQ(image, again.substr(again.find('\n') + 1));
    client->send("ping");
    EXPECT_EQ("pong rendercount=1", client->waitText("pong "));
    EXPECT_EQ(1u, linesStarting(kitLog(kit), "tile ")) << "the cache answered";
}

// The second client never asks for the tile and still receives it, because the request says
// broadcast=yes. The two frames differ in their renderid: the requester's is not marked cached,
// the other's is.
TEST_F(DocumentTiles, ABroadcastRenderingReachesTheSecondSubscriberAsCached)
{
    startLoadServer();
    const std::string docUri = document("shared.odt", "shared bytes");
    std::string sid;
    int kit = 0;
    auto first = loadedClient(docUri, sid, kit);
    std::string otherSid;
    int otherKit = 0;
    auto second = loadedClient(docUri, otherSid, otherKit);
    // Sharing is tested within one kit; with two kits the single "tile " line expected at the end
    // would prove nothing.
    ASSERT_EQ(kit, otherKit);

    first->send(FirstTile + " broadcast=yes");
    const std::string own = first->waitBinary("tile: ");
    const std::string shared = second->waitBinary("tile: ");
    ASSERT_FALSE(own.empty()) << tail();
    ASSERT_FALSE(shared.empty()) << tail();
    EXPECT_EQ(std::string::npos, own.substr(0, own.find('\n')).find("renderid=cached"));
    EXPECT_NE(std::string::npos, shared.substr(0, shared.find('\n')).find(" renderid=cached"))
        << shared.substr(0, shared.find('\n'));
    EXPECT_EQ(1u, linesStarting(kitLog(kit), "tile ")) << kitLog(kit);
}

TEST_F(DocumentTiles, ABatchOfNewTilesIsOneKitRequestAndACancelNamesItsRenderings)
{
    // Slow renderings keep the second batch pending until the cancel arrives.
    startLoadServer("", false, "information", { { "SORVANE_DEVKIT_SLOW_TILES_MS", "1500" } });
    const std::string docUri = document("batch.odt", "batch bytes");
    std::string sid;
    int kit = 0;
    auto client = loadedClient(docUri, sid, kit);

    // The two batches cover four different cells, the first row and then the second, so no tile of
    // one can stand in for a tile of the other.
    client->send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                 "tileposy=0,0 tilewidth=3840 tileheight=3840");
    client->send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                 "tileposy=3840,3840 tilewidth=3840 tileheight=3840");
    client->send("canceltiles");
    // The cancel was sent last, so once it is in the log both batches are expected there too and
    // one reading of the log is enough.
    ASSERT_TRUE(waitKitLog(kit, "canceltiles ")) << kitLog(kit);

    const std::string log = kitLog(kit);
    ASSERT_EQ(2u, linesStarting(log, "tilecombine nviewid=0 ")) << log;
    std::istringstream lines(log);
    std::string line;
    std::vector<std::string> batches;
    std::string cancel;
    while (std::getline(lines, line))
    {
        if (line.rfind("tilecombine ", 0) == 0)
            batches.push_back(line);
        else if (line.rfind("canceltiles ", 0) == 0)
            cancel = line;
    }
    EXPECT_EQ("0,0", item(batches[0], "imgsize")) << batches[0];
    // Lists have one entry per tile, and versions run on from one batch to the next: 1 and 2 here,
    // then 3 and 4.
    EXPECT_EQ("1,2", item(batches[0], "ver")) << batches[0];
    EXPECT_EQ("3,4", item(batches[1], "ver")) << batches[1];
    // The first batch may be rendered before the cancel comes; the second cannot be. The
    // versions come in no set order, each followed by a comma.
    EXPECT_NE(std::string::npos, (',' + cancel.substr(12)).find(",3,")) << cancel;
    // The first 12 characters are "canceltiles ". A comma put before the rest lets the first
    // version match like the others: "3,4," becomes ",3,4,", where ",3," is found but would not be
    // in "13,4,".
    EXPECT_NE(std::string::npos, (',' + cancel.substr(12)).find(",4,")) << cancel;
    EXPECT_EQ(',', cancel.back()) << cancel;
}

// The client holds two tiles when it types. The server then asks for six cells by itself, giving
// the old image ids 1 and 2 for the two held and 0 for the four never sent.
TEST_F(DocumentTiles, TypingMakesTheVisibleTilesAskedAgainAndTheirImagesChange)
{
    startLoadServer();
    const std::string docUri = document("typed.odt", "short");
    std::string sid;
    int kit = 0;
    auto client = loadedClient(docUri, sid, kit);
    // With cells of 3840 the area ends exactly on the borders at x=7680 and y=3840. Cells that
    // start on a border count as touched, which gives three columns by two rows.
    client->send("clientvisiblearea x=0 y=0 width=7680 height=3840");
    client->send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                 "tiletwipheight=3840");
    client->send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                 "tileposy=0,0 tilewidth=3840 tileheight=3840");
    std::map<std::string, std::string> before;
    for (int i = 0; i < 2; ++i)
    {
        const std::string frame = client->waitBinary("tile: ");
        ASSERT_FALSE(frame.empty()) << tail();
        const TileDesc tile = TileDesc::parse(frame.substr(0, frame.find('\n')));
        // Images are kept under the tile's id because frames may come in another order and the
        // later ones carry other versions.
        before[tile.generateID()] = frame.substr(frame.find('\n') + 1);
        client->send("tileprocessed tile=" + tile.generateID());
    }

    client->send("textinput id=0 text=typed");
    ASSERT_TRUE(waitKitLog(kit, "child-" + sid + " textinput")) << kitLog(kit);
    // Every cell the visible area touches, its bottom and right edges included, in one batch.
    const std::string batch = "tilecombine nviewid=0 part=0 width=256 height=256 "
                              "tileposx=0,3840,7680,0,3840,7680 tileposy=0,0,0,3840,3840,3840 ";
    ASSERT_TRUE(waitKitLog(kit, batch)) << kitLog(kit);
    // One line is the client's own batch, the other the renewed one; a renewal split into several
    // requests would raise the count.
    EXPECT_EQ(2u, linesStarting(kitLog(kit), "tilecombine ")) << kitLog(kit);
    // The kit can compare with the images the client holds.
    EXPECT_NE(std::string::npos, kitLog(kit).find(" oldwid=1,2,0,0,0,0 ")) << kitLog(kit);

    std::map<std::string, std::string> after;
    for (int i = 0; i < 6; ++i)
    {
        const std::string frame = client->waitBinary("tile: ");
        ASSERT_FALSE(frame.empty()) << tail();
        const TileDesc tile = TileDesc::parse(frame.substr(0, frame.find('\n')));
        after[tile.generateID()] = frame.substr(frame.find('\n') + 1);
    }
    // Rebuilds the ids from part, size and position, so the two cells can be looked up without
    // relying on the order of the frames.
    const std::string first = TileDesc(0, 0, 256, 256, 0, 0, 3840, 3840, -1, 0, -1, false)
                                  .generateID();
    const std::string second = TileDesc(0, 0, 256, 256, 3840, 0, 3840, 3840, -1, 0, -1, false)
                                   .generateID();
    // These must be assertions: operator[] on a missing id would insert an empty image, and the
    // comparison that expects a difference would pass for no reason.
    ASSERT_EQ(1u, after.count(first));
    ASSERT_EQ(1u, after.count(second));
    EXPECT_NE(before[first], after[first]) << "the typed bytes are on the first tile";
    EXPECT_EQ(before[second], after[second]) << "no byte of the second tile changed";
    EXPECT_TRUE(testsupport::decodePng(after[first]).valid);
}

TEST_F(DocumentTiles, FontRenderingsAndFontNamesComeFromTheCacheTheSecondTime)
{
    startLoadServer();
    const std::string docUri = document("fonts.odt", "font bytes");
    std::string sid;
    int kit = 0;
    auto first = loadedClient(docUri, sid, kit);
    std::string otherSid;
    int otherKit = 0;
    auto second = loadedClient(docUri, otherSid, otherKit);

    first->send("renderfont font=Serif char=ab");
    const std::string rendered = first->waitBinary("renderfont: ");
    ASSERT_FALSE(rendered.empty()) << tail();
    // The extra spaces are deliberate: the request is still recognised as the same one, and its
    // answer starts with the evenly spaced form.
    second->send("renderfont  font=Serif   char=ab");
    const std::string cached = second->waitBinary("renderfont: ");
    EXPECT_EQ(0u, cached.rfind("renderfont: font=Serif char=ab\n", 0)) << cached.substr(0, 40);
    // Compares from the newline on, leaving the header lines out.
    EXPECT_EQ(rendered.substr(rendered.find('\n')), cached.substr(cached.find('\n')));
    EXPECT_TRUE(testsupport::decodePng(cached.substr(cached.find('\n') + 1)).valid);

    first->send("commandvalues command=.uno:CharFontName");
    const std::string values = first->waitText("commandvalues: ");
    EXPECT_NE(std::string::npos, values.find("\"Serif\"")) << values;
    second->send("commandvalues command=.uno:CharFontName");
    EXPECT_EQ(values, second->waitText("commandvalues: "));

    const std::string log = kitLog(kit);
    // Kit lines carry the session they came from, so the counts show that the first client's
    // request went through and the second's did not.
    EXPECT_EQ(1u, linesStarting(log, "child-" + sid + " renderfont")) << log;
    EXPECT_EQ(0u, linesStarting(log, "child-" + otherSid + " renderfont")) << log;
    EXPECT_EQ(0u, linesStarting(log, "child-" + otherSid + " commandvalues")) << log;
}

TEST_F(DocumentTiles, MalformedKitTileAnswersAreDroppedAndTheDocumentGoesOn)
{
    startLoadServer("", false, "information", { { "SORVANE_DEVKIT_BAD_TILES", "1" } });
    const std::string docUri = document("bad.odt", "bad bytes");
    std::string sid;
    int kit = 0;
    auto client = loadedClient(docUri, sid, kit);

    client->send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                 "tileposy=0,0 tilewidth=3840 tileheight=3840");
    // Repeats the first cell of the batch as a single request, so that both forms of kit answer,
    // tilecombine and tile, come back malformed.
    client->send(FirstTile);
    EXPECT_TRUE(_daemon->waitForStderr("Failed to process tile response [tilecombine:"))
        << tail();
    EXPECT_TRUE(_daemon->waitForStderr("Failed to process tile response [tile:")) << tail();
    client->send("ping");
    // Two from the batch and one from the single request: the count rises although no image was
    // delivered. The pong also shows that the session outlived both errors.
    EXPECT_EQ("pong rendercount=3", client->waitText("pong "));
    // Looked at after both failures are logged and the pong has come, so an image sent on despite
    // them would have been seen.
    EXPECT_TRUE(client->binaryReceived().empty());
}
