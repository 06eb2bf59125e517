// The tile flow between a session and its broker: the limit of tiles on fly, their expiry, the
// budget of pixels a session may have pending at the kit, its release and its cancellation,
// the wire-id filter, the panes of a visible area, the bounds of the client's area and zoom,
// the tiles an invalidation asks again for, the kit's replies, and the cached font renderings
// and command values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/LogCapture.hpp"
#include "../support/RecordingProtocol.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "TileCache.hpp"
#include "TileDesc.hpp"
#include "TileRenderBudget.hpp"
#include "ZORVWSD.hpp"

namespace
{
// Width and height of a tile in twips, and so the step between neighbouring columns and rows in
// all positions here.
constexpr int Twips = 3840;

/// A broker that keeps what it would send its kit.
class RecordingBroker : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;
    // Replaces the sending to the kit, so no kit process is needed and a test can read each
    // request as text, in the order it was made.
    void sendTileTextToKit(const std::string& text) override { toKit.push_back(text); }
    std::vector<std::string> toKit;
};

/// "x1,x2,..." of count tiles in one row from column 0.
std::string positions(int count, int start = 0)
{
    // positions(3, 1) gives "3840,7680,11520".
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + std::to_string((start + i) * Twips);
    return list;
}

// The y list that goes with positions(): the lists of a tilecombine pair up by index, so both need
// the same count.
std::string zeros(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += i ? ",0" : "0";
    return list;
}

// A tile of view 0 with the values of a fresh request: version -1, no image size, no preview id
// and no broadcast.
TileDesc tileAt(int x, int y, int part = 0)
{
    return TileDesc(0, part, 256, 256, x, y, Twips, Twips, -1, 0, -1, false);
}

/// A loaded session of a broker whose thread never starts: the test's thread owns both.
class TileFlowTest : public ::testing::Test
{
protected:
    // The two settings are shared by the whole process and are set before the first session of
    // this suite is built.
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
    }

    // Builds the session in the order the broker would: created with its request, constructed,
    // entered under its id, and then loaded. The later commands of the tests rely on the load
    // having been accepted.
    void SetUp() override
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        session = std::make_shared<ClientSession>(protocol, "0a1", broker,
                                                  Poco::URI("file:///tmp/doc.odt"), false,
                                                  details);
        session->construct();
        // Entered directly into the broker's map, because the broker thread that would add it does
        // not run.
        broker->getSessionsForTest()[session->getId()] = session;
        send("load url=file:///tmp/doc.odt");
    }

    void TearDown() override
    {
        // The broker lets go of the session before it is disposed, so the map never holds a
        // disposed one.
        broker->getSessionsForTest().clear();
        session->dispose();
    }

    /// The broker's tile cache, as the first load makes it.
    TileCache& cache()
    {
        // Made on first use, so a test that never calls cache() or cacheTile() runs against a
        // broker without a tile cache. TileRequestsWithoutALoadedDocumentAreDropped depends on
        // that.
        if (!broker->getTileCache())
            broker->makeTileCache(std::chrono::system_clock::time_point());
        return *broker->getTileCache();
    }

    void cacheTile(const TileDesc& tile, const std::string& bytes = "png")
    {
        cache().saveDataToCache(tile, bytes.data(), bytes.size());
    }

    /// The kit's status for this view: the part shown and the document type.
    void status(const std::string& type, int current)
    {
        // Four parts, so a test can name a part that exists but is not the one shown.
        kitSays("status: type=" + type + " parts=4 current=" + std::to_string(current)
                + " width=100000 height=100000 viewid=0");
        // Takes the frames caused by the status out of the way, so they do not count in the next
        // comparison.
        frames();
    }

    void kitSays(const std::string& text)
    {
        session->handleKitToClientMessage(text.data(), static_cast<int>(text.size()));
    }

    void send(const std::string& text)
    {
        // Enters as a message from the client; kitSays is the way in from the other side.
        session->handleMessage(std::vector<char>(text.begin(), text.end()));
    }

    /// The frames the client got since the last call.
    std::vector<std::string> frames()
    {
        std::size_t turns = 0;
        // Writes until the queue is empty, but at most 1000 times, so a session that keeps
        // queueing fails its test instead of hanging it.
        while (session->hasQueuedMessages() && turns++ < 1000)
            session->writeQueuedMessages();
        std::vector<std::string> sent;
        // _seen marks how far the recorded frames were handed out. Calling frames() and dropping
        // the result therefore discards what was sent so far.
        for (std::size_t i = _seen; i < protocol->frames.size(); ++i)
            sent.push_back(protocol->frames[i].data);
        _seen = protocol->frames.size();
        return sent;
    }

    static std::size_t countStarting(const std::vector<std::string>& texts,
                                     const std::string& prefix)
    {
        std::size_t count = 0;
        // rfind with position 0 can match only at the very start, so a prefix inside an image is
        // not counted.
        for (const std::string& text : texts)
            count += text.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    std::shared_ptr<RecordingBroker> broker = testsupport::makeBroker<RecordingBroker>("docKey");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<ClientSession> session;

private:
    std::size_t _seen = 0;
};
} // namespace

// The limit is 1.1 times the number of tiles that the area touches, with 10 as the least. Without
// a usable area or tile size it is 200.
TEST(TileFlowLimitTest, TheLimitFollowsTheTilesTheVisibleAreaTouches)
{
    struct Case
    {
        const char* name;
        int left, top, right, bottom, tileWidth, tileHeight;
        float limit;
    };
    // 38400 / 3840 = 10, and the right edge touches one more column, so 11; the height likewise
    // gives 6. 11 * 6 * 1.1 = 72.6. An area of exactly one tile touches 2 * 2 = 4, whose 4.4 is
    // raised to 10. Negative edges are taken as 0 first, so they do not add columns or rows.
    const Case cases[] = {
        { "nothing known", 0, 0, 0, 0, 0, 0, 200.0f },
        { "no tile size", 0, 0, 38400, 19200, 0, 3840, 200.0f },
        { "10 by 5 tile extents touch 11 by 6 tiles", 0, 0, 38400, 19200, 3840, 3840, 72.6f },
        { "one tile's area touches four", 0, 0, 3840, 3840, 3840, 3840, 10.0f },
        { "negative left and top count as 0", -7680, -3840, 38400, 19200, 3840, 3840, 72.6f },
        { "no width", 3840, 0, 3840, 19200, 3840, 3840, 200.0f },
        { "off the grid", 100, 100, 3900, 3900, 3840, 3840, 10.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.limit, DocumentBroker::tilesOnFlyLimit(c.left, c.top, c.right,
                                                                 c.bottom, c.tileWidth,
                                                                 c.tileHeight));
    }
}

// All tiles are cached, so the limit of tiles on fly alone decides how many go out in one pass.
// The others stay in the session's queue until the client acknowledges one.
TEST_F(TileFlowTest, APassSendsCachedTilesUpToTheLimitAndTheRestWait)
{
    struct Case
    {
        const char* name;
        const char* area;
        const char* zoom;
        int tiles;
        std::size_t sent;
    };
    // The order matters: the session remembers area and zoom, so the case with an unknown area
    // must run first. Limit 72.6 lets 73 tiles go, because the 73rd is still sent while 72 are on
    // fly; limit 10 lets 10 go.
    const Case cases[] = {
        { "area unknown", nullptr, nullptr, 250, 200 },
        { "11 by 6 tiles", "clientvisiblearea x=0 y=0 width=38400 height=19200",
          "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=3840",
          100, 73 },
        { "one tile", "clientvisiblearea x=0 y=0 width=3000 height=3000",
          "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=3840",
          30, 10 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the queue and the tiles on fly of the previous case, which would otherwise use up
        // the limit of this one.
        send("canceltiles");
        if (c.area)
            send(c.area);
        if (c.zoom)
            send(c.zoom);
        for (int i = 0; i < c.tiles; ++i)
            cacheTile(tileAt(i * Twips, 0));
        frames();
        broker->toKit.clear();

        send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=" + positions(c.tiles)
             + " tileposy=" + zeros(c.tiles) + " tilewidth=3840 tileheight=3840");
        EXPECT_EQ(c.sent, countStarting(frames(), "tile: "));
        EXPECT_EQ(c.sent, session->getTilesOnFlyCount());
        EXPECT_EQ(c.tiles - c.sent, session->getRequestedTiles().size());
        EXPECT_TRUE(broker->toKit.empty()) << "cached tiles never reach the kit";

        // Each acknowledgement lets one more go.
        send("tileprocessed tile=" + tileAt(0, 0).generateID());
        // The tile at (0, 0) went out first, so its acknowledgement frees exactly one place and
        // one waiting tile follows.
        EXPECT_EQ(1u, countStarting(frames(), "tile: "));
    }
}

// Follows one tile from the cache to the client, and another one through the kit and back. Both
// requests get a version, so the first reply carries ver=1 although the tile was cached with
// version -1.
TEST_F(TileFlowTest, ATileRequestIsStampedAndAnsweredFromTheCacheOrTheKit)
{
    // The bytes are easy to tell from those of the kit's reply, so the frame shows where its image
    // came from.
    cacheTile(tileAt(0, 0), "cached-png");
    send("tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
         "tileheight=3840");
    const std::vector<std::string> sent = frames();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("tile: nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
              "tilewidth=3840 tileheight=3840 oldwid=0 wid=0 ver=1\ncached-png",
              sent[0]);
    EXPECT_TRUE(broker->toKit.empty());

    send("tile nviewid=0 part=0 width=256 height=256 tileposx=3840 tileposy=0 tilewidth=3840 "
         "tileheight=3840");
    ASSERT_EQ(1u, broker->toKit.size());
    // The version is 2 because the request served from the cache already took 1.
    EXPECT_EQ("tile  nviewid=0 part=0 width=256 height=256 tileposx=3840 tileposy=0 "
              "tilewidth=3840 tileheight=3840 oldwid=0 wid=0 ver=2",
              broker->toKit[0]);
    EXPECT_EQ(1, broker->getRenderedTileCount()) << "a cached tile is no rendering";

    // The kit's reply reaches the subscriber.
    const std::string reply = "tile: nviewid=0 part=0 width=256 height=256 tileposx=3840 "
                              "tileposy=0 tilewidth=3840 tileheight=3840 oldwid=0 wid=1 ver=2 "
                              "imgsize=3\nPNG";
    broker->handleTileResponse(std::vector<char>(reply.begin(), reply.end()));
    const std::vector<std::string> rendered = frames();
    ASSERT_EQ(1u, rendered.size());
    // The image begins after the first line feed; everything before it is the descriptor.
    EXPECT_EQ("PNG", rendered[0].substr(rendered[0].find('\n') + 1));
    // The kit's tile was stored as well as delivered, next to the one cached at the start.
    EXPECT_EQ(2u, cache().getTileCount());
}

// The sending time is read inside traceTileBySend, so the test brackets it between two clock
// readings and does not need to sleep.
TEST_F(TileFlowTest, TilesOnFlyExpireOnlyAfter5000Ms)
{
    const auto before = std::chrono::steady_clock::now();
    session->traceTileBySend(tileAt(0, 0), false);
    session->traceTileBySend(tileAt(Twips, 0), false);
    // The flag marks a merged copy. The tile at Twips is on fly already, so the count must stay at
    // 2.
    session->traceTileBySend(tileAt(Twips, 0), true);
    const auto after = std::chrono::steady_clock::now();
    EXPECT_EQ(2u, session->getTilesOnFlyCount()) << "a merged copy is not on fly again";

    // No tile was sent earlier than before, so none is older than 5000 ms here and both must stay.
    session->removeOutdatedTilesOnFly(before + std::chrono::milliseconds(5000));
    EXPECT_EQ(2u, session->getTilesOnFlyCount());
    // No tile was sent later than after, so each is at least 5001 ms old and must go.
    session->removeOutdatedTilesOnFly(after + std::chrono::milliseconds(5001));
    EXPECT_EQ(0u, session->getTilesOnFlyCount());
}

// The session remembers which wire id the client holds for a tile in the visible area and drops a
// tile that would bring the same one again.
TEST_F(TileFlowTest, ATileTheClientHoldsWithTheSameWireIdIsNotSentAgain)
{
    send("clientvisiblearea x=0 y=0 width=7680 height=3840");
    struct Case
    {
        const char* name;
        int x;
        std::uint32_t wid;
        bool sent;
    };
    // The cases build on one another: each depends on what the earlier ones sent. Wire id 0 is
    // never filtered. The tile at x = 15360 lies outside the area, which ends at 7680, so nothing
    // is remembered for it and the repeated sending goes out as well.
    const Case cases[] = {
        { "first sending", 0, 7, true },
        { "same wire id", 0, 7, false },
        { "new wire id", 0, 8, true },
        { "the newer id is held now", 0, 8, false },
        { "wire id 0 always goes", 0, 0, true },
        { "outside the area: not held", 4 * Twips, 9, true },
        { "outside the area again", 4 * Twips, 9, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TileDesc tile = tileAt(c.x, 0);
        tile.setWireId(c.wid);
        const std::string text = tile.serialize("tile:", "\n") + "png";
        // Queued straight at the session, past the broker, so that its filter alone decides
        // whether a frame leaves.
        session->enqueueSendMessage(std::make_shared<Message>(text, Message::Dir::Out));
        EXPECT_EQ(c.sent ? 1u : 0u, frames().size());
    }
}

// A split cuts the visible area into up to four panes: 0 top left, 1 top right, 2 bottom left, 3
// bottom right. The frozen panes begin at 0, the scrolled ones behind the split.
TEST_F(TileFlowTest, PanesOfTheVisibleArea)
{
    // The rectangle of a pane that does not exist. Its left lies beyond its right and its top
    // beyond its bottom, so it holds no point.
    const Rectangle none(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    struct Case
    {
        const char* area;
        int pane;
        bool exists;
        Rectangle rect;
    };
    const char* frozenColumns = "clientvisiblearea x=3000 y=0 width=6000 height=4000 splitx=1000 "
                                "splity=0";
    const char* frozenBoth = "clientvisiblearea x=3000 y=5000 width=6000 height=4000 "
                             "splitx=1000 splity=2000";
    const char* frozenRows = "clientvisiblearea x=3000 y=5000 width=6000 height=4000 splitx=0 "
                             "splity=2000";
    const char* negative = "clientvisiblearea x=-500 y=-200 width=5500 height=4200 splitx=0 "
                           "splity=0";
    // For frozenBoth the left panes span 0 to 1000, and the right ones go from 3000 + 1000 = 4000
    // to 3000 + 6000 = 9000. Vertically the bottom panes go from 5000 + 2000 = 7000 to 9000.
    // Without a split pane 3 is the whole area, and without a vertical offset of the split the
    // left pane is 2, not 0. Negative coordinates are cut at 0: -500 + 5500 leaves 0 to 5000. An
    // index outside 0 to 3 is answered like a missing pane.
    const Case cases[] = {
        { frozenColumns, 0, false, none },
        { frozenColumns, 1, false, none },
        { frozenColumns, 2, true, Rectangle(0, 0, 1000, 4000) },
        { frozenColumns, 3, true, Rectangle(4000, 0, 9000, 4000) },
        { frozenBoth, 0, true, Rectangle(0, 0, 1000, 2000) },
        { frozenBoth, 1, true, Rectangle(4000, 0, 9000, 2000) },
        { frozenBoth, 2, true, Rectangle(0, 7000, 1000, 9000) },
        { frozenBoth, 3, true, Rectangle(4000, 7000, 9000, 9000) },
        { frozenRows, 0, false, none },
        { frozenRows, 1, true, Rectangle(3000, 0, 9000, 2000) },
        { frozenRows, 2, false, none },
        { frozenRows, 3, true, Rectangle(3000, 7000, 9000, 9000) },
        { negative, 3, true, Rectangle(0, 0, 5000, 4000) },
        { negative, 0, false, none },
        { frozenBoth, 4, false, none },
        { frozenBoth, -1, false, none },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.area) + " pane " + std::to_string(c.pane));
        send(c.area);
        EXPECT_EQ(c.exists, session->isSplitPane(c.pane));
        const Rectangle got = session->getNormalizedVisiblePaneArea(c.pane);
        EXPECT_EQ(c.rect, got) << got.getLeft() << ',' << got.getTop() << ',' << got.getRight()
                               << ',' << got.getBottom();
    }
}

// The corner is tested against the panes, edges included, and the extent of the tile is not looked
// at. A tile that overlaps the area from the left or from above thus counts as outside.
TEST_F(TileFlowTest, OnlyTheTopLeftCornerOfATileDecidesWhetherItIsVisible)
{
    struct Case
    {
        const char* area;
        int x, y;
        bool inside;
    };
    const char* plain = "clientvisiblearea x=1000 y=2000 width=4000 height=4000 splitx=0 "
                        "splity=0";
    const char* frozen = "clientvisiblearea x=3000 y=0 width=6000 height=4000 splitx=1000 "
                         "splity=0";
    // In the plain area, which spans 1000 to 5000 and 2000 to 6000, the tile at (0, 0) reaches
    // into it with its 3840 twips and is still outside. In the frozen one x = 3000 is the left of
    // the area as sent, but the scrolled pane begins at 4000, so it falls into the gap between the
    // panes.
    const Case cases[] = {
        { plain, 5000, 6000, true },  { plain, 1000, 2000, true },  { plain, 0, 0, false },
        { plain, 5001, 6000, false }, { frozen, 0, 0, true },       { frozen, 1000, 4000, true },
        { frozen, 2000, 0, false },   { frozen, 4000, 4000, true }, { frozen, 3000, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.area) + " at " + std::to_string(c.x) + ','
                     + std::to_string(c.y));
        send(c.area);
        EXPECT_EQ(c.inside, session->isTileInsideVisibleArea(
                                TileDesc(0, 0, 256, 256, c.x, c.y, 3840, 3840, -1, 0, -1, false)));
    }
}

// A refused command is logged, is not passed on to the kit and leaves the session's values as they
// were.
TEST_F(TileFlowTest, VisibleAreaAndZoomOutsideTheirBoundsAreRefused)
{
    struct Case
    {
        const char* command;
        bool accepted;
    };
    // A width of 1000000000 is the largest accepted; one more is refused. Sizes must be above 0,
    // while a moderately negative origin is allowed. A negative split is refused.
    const Case cases[] = {
        { "clientvisiblearea x=0 y=0 width=100 height=100", true },
        { "clientvisiblearea x=-1000 y=-1000 width=100 height=100", true },
        { "clientvisiblearea x=0 y=0 width=1000000000 height=1000000000", true },
        { "clientvisiblearea x=0 y=0 width=100 height=100 splitx=10 splity=0", true },
        { "clientvisiblearea x=0 y=0 width=0 height=100", false },
        { "clientvisiblearea x=0 y=0 width=100 height=-5", false },
        { "clientvisiblearea x=0 y=0 width=1000000001 height=100", false },
        { "clientvisiblearea x=-2000000000 y=0 width=100 height=100", false },
        { "clientvisiblearea x=2000000000 y=0 width=2000000000 height=100", false },
        { "clientvisiblearea x=0 y=0 width=100 height=100 splitx=-1 splity=0", false },
        { "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=3840",
          true },
        { "clientzoom tilepixelwidth=0 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=3840",
          false },
        { "clientzoom tilepixelwidth=256 tilepixelheight=5000 tiletwipwidth=3840 "
          "tiletwipheight=3840",
          false },
        { "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=-3840 "
          "tiletwipheight=3840",
          false },
        { "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=0",
          false },
        { "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=2000000000",
          false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        LogCapture log;
        send(c.command);
        // Exactly one of the two lines must appear: a command is either forwarded or reported as
        // invalid.
        EXPECT_EQ(c.accepted, log.contains("forwarding to the kit: ")) << log.all();
        EXPECT_EQ(!c.accepted, log.contains("Invalid values in '")) << log.all();
    }
    send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
         "tiletwipheight=2000000000");
    // The 3840 comes from the last accepted zoom. The refused commands sent after it, each with
    // one bad value among good ones, must not have been taken over in part.
    EXPECT_EQ(3840, session->getTileHeightInTwips()) << "a refused zoom changes nothing";
}

// An invalidation from the kit first removes tiles from the cache and then requests the touched
// cells of the visible area in one batch, without waiting for the client. In a spreadsheet only
// the part shown is asked for.
TEST_F(TileFlowTest, AnInvalidationAsksAgainForTheVisibleCellsItTouches)
{
    status("spreadsheet", 2);
    // The far edges count as touching: 7680 also meets column 2 and 3840 also meets row 1. That
    // makes 3 * 2 = 6 visible cells, the number the EMPTY case asks for.
    send("clientvisiblearea x=0 y=0 width=7680 height=3840");
    send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
         "tiletwipheight=3840");
    // The client holds the tile at (0, 0) of part 2 under wire id 5.
    cacheTile(tileAt(0, 0, 2));
    TileDesc held = tileAt(0, 0, 2);
    held.setWireId(5);
    session->traceTileBySend(held, false);
    send("canceltiles");
    held.setWireId(5);
    const std::string text = held.serialize("tile:", "\n") + "png";
    // Sending the tile inside the visible area makes the session note wire id 5 as held by the
    // client.
    session->enqueueSendMessage(std::make_shared<Message>(text, Message::Dir::Out));
    frames();
    broker->toKit.clear();

    struct Case
    {
        const char* message;
        std::vector<std::string> toKit;
    };
    // Versions are given only to tiles that are asked for: the first message uses 1 and 2, the two
    // without effect use none, and EMPTY goes on with 3 to 8. The oldwid of 5 stands at the cell
    // (0, 0), the others have none the client holds.
    const Case cases[] = {
        // Touching the right edge of column 0 keeps it; row 1 is not met.
        { "invalidatetiles: part=2 x=3840 y=0 width=100 height=100",
          { "tilecombine nviewid=0 part=2 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
            "imgsize=0,0 tilewidth=3840 tileheight=3840 ver=1,2 oldwid=5,0 wid=0,0" } },
        { "invalidatetiles: part=3 x=0 y=0 width=100 height=100", {} },
        { "invalidatetiles: part=2 x=20000 y=0 width=100 height=100", {} },
        { "invalidatetiles: EMPTY",
          { "tilecombine nviewid=0 part=2 width=256 height=256 tileposx=0,3840,7680,0,3840,7680 "
            "tileposy=0,0,0,3840,3840,3840 imgsize=0,0,0,0,0,0 tilewidth=3840 tileheight=3840 "
            "ver=3,4,5,6,7,8 oldwid=5,0,0,0,0,0 wid=0,0,0,0,0,0" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Cancels the renderings the previous case left pending. This may itself send a message to
        // the kit, so toKit is cleared after it and not before.
        send("canceltiles");
        broker->toKit.clear();
        // The held wire id comes back after each cancel.
        session->setOldWireId(held.generateID(), 5);
        kitSays(c.message);
        EXPECT_EQ(c.toKit, broker->toKit);
    }
    EXPECT_EQ(0u, cache().getTileCount()) << "the invalidated tile left the cache";
}

// Unlike in a spreadsheet, the invalidated part need not be the one shown: the status says part 0,
// yet part 3 is asked for.
TEST_F(TileFlowTest, ATextDocumentReRequestsTheInvalidatedPart)
{
    status("text", 0);
    cache();
    send("clientvisiblearea x=0 y=0 width=3000 height=3000");
    send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
         "tiletwipheight=3840");
    broker->toKit.clear();
    kitSays("invalidatetiles: EMPTY, 3");
    ASSERT_EQ(1u, broker->toKit.size());
    // Tests the beginning only, since the number and versions of the tiles are not the point here.
    EXPECT_EQ(0u, broker->toKit[0].find("tilecombine nviewid=0 part=3 ")) << broker->toKit[0];
}

// Without a visible area and a zoom there are no cells to ask for, but the cached tile must still
// go, or a later request would get the outdated image.
TEST_F(TileFlowTest, AnInvalidationBeforeAreaAndZoomAsksForNothing)
{
    status("spreadsheet", 0);
    cacheTile(tileAt(0, 0));
    kitSays("invalidatetiles: EMPTY");
    EXPECT_TRUE(broker->toKit.empty());
    EXPECT_EQ(0u, cache().getTileCount());
}

// With tiles of one twip, the area has about 10^18 cells. The number asked for is capped, and the
// walk must be limited to the cells that can matter, or this test would not end.
TEST_F(TileFlowTest, OneInvalidationOfAHugeAreaWithTinyTilesIsCapped)
{
    status("spreadsheet", 0);
    send("clientvisiblearea x=0 y=0 width=1000000000 height=1000000000");
    send("clientzoom tilepixelwidth=1 tilepixelheight=1 tiletwipwidth=1 tiletwipheight=1");
    cache();
    kitSays("invalidatetiles: EMPTY");
    ASSERT_EQ(1u, broker->toKit.size()) << broker->toKit.back().substr(0, 300);
    const TileCombined asked = TileCombined::parse(broker->toKit[0]);
    EXPECT_EQ(ClientSession::MaxInvalidatedTiles, asked.getTiles().size());

    // A small invalidation of the same huge pane walks only the cells it meets.
    send("canceltiles");
    broker->toKit.clear();
    kitSays("invalidatetiles: part=0 x=500000000 y=500000000 width=1 height=1");
    ASSERT_EQ(1u, broker->toKit.size());
    // The area from 500000000 to 500000001 touches three cells in each direction, counting the one
    // before it whose edge it meets: 3 * 3 = 9.
    EXPECT_EQ(9u, TileCombined::parse(broker->toKit[0]).getTiles().size());
}

// This test never calls cache(), so the broker has no tile cache. A request for tiles is dropped
// with a warning, whereas acknowledging or cancelling is silently without effect.
TEST_F(TileFlowTest, TileRequestsWithoutALoadedDocumentAreDropped)
{
    struct Case
    {
        const char* request;
        bool warns;
    };
    const Case cases[] = {
        { "tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
          "tileheight=3840",
          true },
        { "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
          "tilewidth=3840 tileheight=3840",
          true },
        { "tileprocessed tile=0:0:0:3840:3840:0", false },
        { "canceltiles", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request);
        LogCapture log;
        send(c.request);
        EXPECT_EQ(c.warns, log.contains("Tile request without a loaded document?")) << log.all();
        EXPECT_TRUE(broker->toKit.empty());
        EXPECT_TRUE(frames().empty());
    }
    // An invalidation from the kit has to cope with the missing cache too, and asks for nothing.
    kitSays("invalidatetiles: EMPTY");
    EXPECT_TRUE(broker->toKit.empty());
}

// The images follow the descriptor line back to back, so their sizes decide where each one starts.
// They are checked against the message before anything is stored: a batch is kept whole or not at
// all.
TEST_F(TileFlowTest, AKitBatchIsStoredOnlyWhenItsImagesLieWithinTheMessage)
{
    const std::string header = "tilecombine: nviewid=0 part=0 width=256 height=256 "
                               "tileposx=0,3840 tileposy=0,0 tilewidth=3840 tileheight=3840 ";
    struct Case
    {
        const char* name;
        std::string message;
        std::size_t stored;
        bool failed;
    };
    // The payload has 9 bytes. Sizes 4 + 5 use it up, 4 + 4 leave one over, and 5 + 5 = 10 go
    // beyond it; then even the first image, which would fit, is not stored. Two sizes of
    // 2147483647 add up to -2 in signed 32-bit arithmetic, which would pass a simple comparison
    // with the length. A message without a line feed is dropped without the failure line.
    const Case cases[] = {
        { "fits", header + "imgsize=4,5\nAAAABBBBB", 2, false },
        { "fits with bytes to spare", header + "imgsize=4,4\nAAAABBBBB", 2, false },
        { "one byte short", header + "imgsize=5,5\nAAAABBBBB", 0, true },
        { "negative size", header + "imgsize=-1,5\nAAAABBBBB", 0, true },
        { "sizes that wrap a 32-bit sum", header + "imgsize=2147483647,2147483647\nAB", 0, true },
        { "bad descriptor", "tilecombine: nviewid=0 part=-1\nAB", 0, true },
        { "no line feed", header + "imgsize=0,0", 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases use the same two tiles, so leftovers of a good batch would hide that a bad one
        // stored nothing.
        cache().clear();
        LogCapture log;
        broker->handleTileCombinedResponse(std::vector<char>(c.message.begin(), c.message.end()));
        EXPECT_EQ(c.stored, cache().getTileCount());
        EXPECT_EQ(c.failed, log.contains("Failed to process tile response [")) << log.all();
    }
    // A width of 0 makes the descriptor invalid, although an image follows it.
    const std::string single = "tile: nviewid=0 part=0 width=0 height=256 tileposx=0 tileposy=0 "
                               "tilewidth=3840 tileheight=3840\nPNG";
    LogCapture log;
    broker->handleTileResponse(std::vector<char>(single.begin(), single.end()));
    EXPECT_TRUE(log.contains("Failed to process tile response [")) << log.all();
    // Here the descriptor is valid and the image is missing, which is reported by a line of its
    // own.
    const std::string empty = "tile: nviewid=0 part=0 width=256 height=256 tileposx=0 "
                              "tileposy=0 tilewidth=3840 tileheight=3840\n";
    broker->handleTileResponse(std::vector<char>(empty.begin(), empty.end()));
    EXPECT_TRUE(log.contains("Dropping empty tile response: ")) << log.all();
}

// The same kind of request is sent before and after the kit has answered. A miss goes to the kit
// without a reply to the client, a hit is answered at once and does not reach the kit, and a
// malformed request gets a syntax error.
TEST_F(TileFlowTest, FontRenderingsAndCommandValuesComeFromTheCacheOnceTheKitAnswered)
{
    cache();
    struct Case
    {
        const char* request;
        std::vector<std::string> replies;
        bool toKit;
    };
    const Case before[] = {
        { "renderfont", { "error: cmd=renderfont kind=syntax" }, false },
        { "renderfont char=x", { "error: cmd=renderfont kind=syntax" }, false },
        { "renderfont font=Serif", {}, true },
        { "commandvalues command=.uno:CharFontName x", { "error: cmd=commandvalues kind=syntax" }, false },
        { "commandvalues name=x", { "error: cmd=commandvalues kind=syntax" }, false },
        { "commandvalues command=.uno:CharFontName", {}, true },
    };
    for (const Case& c : before)
    {
        SCOPED_TRACE(c.request);
        LogCapture log;
        send(c.request);
        EXPECT_EQ(c.replies, frames());
        EXPECT_EQ(c.toKit, log.contains("forwarding to the kit: ")) << log.all();
    }

    // The kit's answers fill the cache on their way to the client. This one has an empty char and
    // will also serve requests that leave char out.
    kitSays("renderfont: font=Serif char=\nIMG");
    kitSays("renderfont: font=Serif char=abc\nABC");
    kitSays(R"(commandvalues: {"commandName":".uno:CharFontName","commandValues":{"Serif":[]}})");
    // Its commandValues are empty, and such an answer is not kept: the last case below has to go
    // to the kit again.
    kitSays(R"(commandvalues: {"commandName":".uno:Bold","commandValues":{}})");
    // The answers also went to the client as frames; they are taken out here so that the cases
    // below see only their own replies.
    frames();

    // The reply repeats the request's own words, with runs of spaces reduced to one, and not the
    // header the kit sent. That is why the first two cases differ in their first line and share
    // the image.
    const Case after[] = {
        { "renderfont font=Serif", { "renderfont: font=Serif\nIMG" }, false },
        { "renderfont font=Serif char=", { "renderfont: font=Serif char=\nIMG" }, false },
        { "renderfont  font=Serif   char=abc", { "renderfont: font=Serif char=abc\nABC" }, false },
        { "renderfont font=Sans", {}, true },
        { "commandvalues command=.uno:CharFontName",
          { R"(commandvalues: {"commandName":".uno:CharFontName","commandValues":{"Serif":[]}})" },
          false },
        { "commandvalues command=.uno:Bold", {}, true },
    };
    for (const Case& c : after)
    {
        SCOPED_TRACE(c.request);
        LogCapture log;
        send(c.request);
        EXPECT_EQ(c.replies, frames());
        EXPECT_EQ(c.toKit, log.contains("forwarding to the kit: ")) << log.all();
    }
}

namespace
{
/// A batch of count tiles of the pixel size in one row from column start.
std::string batchOf(int count, int width, int height, int start = 0)
{
    return "tilecombine nviewid=0 part=0 width=" + std::to_string(width)
           + " height=" + std::to_string(height) + " tileposx=" + positions(count, start)
           + " tileposy=" + zeros(count) + " tilewidth=3840 tileheight=3840";
}

/// The tiles of a kit request ("tile" or "tilecombine").
std::vector<TileDesc> tilesOf(const std::string& request)
{
    // The longer word is tested first, because a tilecombine request begins with "tile" as well.
    if (request.rfind("tilecombine", 0) == 0)
        return TileCombined::parse(request).getTiles();
    return { TileDesc::parse(request) };
}

/// The kit's answer for the tile as it was asked.
std::string renderedReply(const TileDesc& tile)
{
    // Keeps the version the tile was asked with, since the budget frees its pixels by that
    // version. The imgsize of 3 matches the three bytes that follow.
    return tile.serialize("tile:") + " imgsize=3\nPNG";
}
} // namespace

// The budget adds up the pixels of the tiles a session awaits from the kit. fits() only asks,
// add() takes the room, and release() gives it back when the version that comes in is not older
// than the one asked for.
TEST(TileRenderBudgetTest, TilesFitUpTo64MpixelsAndComeFreeAsTheirVersionsComeBack)
{
    using Clock = TileRenderBudget::Clock;
    const Clock::time_point now = Clock::now();
    // One such tile has 4096 * 4096 = 16777216 pixels, so four of them make 67108864, exactly the
    // bound.
    const auto big = [](int column, int ver)
    { return TileDesc(0, 0, 4096, 4096, column * Twips, 0, Twips, Twips, ver, 0, -1, false); };

    TileRenderBudget budget;
    struct Step
    {
        const char* name;
        int column;
        int ver;
        bool fits;
    };
    // The bound itself is still allowed, so the fourth tile fits and the fifth does not. The last
    // step asks again for column 2 with version 6: the tile is pending already, so its pixels are
    // not counted a second time and it fits in a full budget.
    const Step steps[] = {
        { "first", 0, 1, true }, { "second", 1, 2, true }, { "third", 2, 3, true },
        { "fourth: exactly 64 Mpixel", 3, 4, true }, { "fifth passes the bound", 4, 5, false },
        { "a pending tile may be asked again", 2, 6, true },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.fits, budget.fits(big(step.column, step.ver), now));
        if (step.fits)
            budget.add(big(step.column, step.ver), now);
    }
    EXPECT_EQ(TileRenderBudget::MaxPendingPixels, budget.pendingPixels(now));
    // Five adds but four tiles: version 6 took the place of version 3 at column 2.
    EXPECT_EQ(4u, budget.pendingCount());

    // Version 3 was overtaken by version 6, so its arrival must not free the room still needed for
    // the newer rendering.
    EXPECT_FALSE(budget.release(big(2, 3))) << "an older rendering than the one asked for";
    EXPECT_FALSE(budget.release(big(9, 9))) << "never asked";
    EXPECT_TRUE(budget.release(big(2, 6)));
    EXPECT_FALSE(budget.release(big(2, 6))) << "released once";
    EXPECT_TRUE(budget.fits(big(4, 7), now)) << "the room of the released tile";

    // A rendering that never came back stops counting once it has stalled.
    EXPECT_EQ(3 * TileRenderBudget::pixelsOf(big(0, 1)),
              budget.pendingPixels(now + TileRenderBudget::StaleAfter));
    // The query also forgets the stale tiles for good. Otherwise version 4 at column 3 would turn
    // up in the result of clear() below.
    EXPECT_EQ(0u, budget.pendingPixels(now + TileRenderBudget::StaleAfter
                                       + std::chrono::milliseconds(1)));

    budget.add(big(0, 8), now);
    budget.add(big(1, 9), now);
    std::vector<int> versions;
    // clear() hands back the tiles it drops, so that the caller can name their versions to the
    // kit. Their order is not fixed, hence the sort.
    for (const TileDesc& tile : budget.clear())
        versions.push_back(tile.getVersion());
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ((std::vector<int>{ 8, 9 }), versions);
    EXPECT_EQ(0u, budget.pendingPixels(now));
    EXPECT_TRUE(budget.fits(big(5, 10), now));
}

TEST_F(TileFlowTest, ABatchAsksTheKitForAtMost64MpixelsOfTheSessionAndTheRestWaits)
{
    cache();
    struct Case
    {
        const char* name;
        int width;
        int height;
        int tiles;
        std::size_t asked;
    };
    // A tile of 2048 by 2048 has 4194304 pixels, of which 16 fill the bound of 67108864; one of
    // 4096 by 2048 has twice as many, so 8 fit. The 50 small tiles come to about 3.3 million and
    // stay far below.
    const Case cases[] = {
        { "small tiles all fit", 256, 256, 50, 50 },
        { "2048 square: 16 fit", 2048, 2048, 20, 16 },
        { "4096 by 2048: 8 fit", 4096, 2048, 20, 8 },
        { "4096 square: 4 fit", 4096, 4096, 2000, 4 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Gives back the pixels of the previous case, whose renderings never came back here. The
        // message this sends to the kit is removed by the clear() of toKit two steps on.
        send("canceltiles");
        cache().clear();
        broker->toKit.clear();
        send(batchOf(c.tiles, c.width, c.height));
        ASSERT_EQ(1u, broker->toKit.size());
        const std::vector<TileDesc> asked = tilesOf(broker->toKit[0]);
        EXPECT_EQ(c.asked, asked.size());
        EXPECT_EQ(0, asked.front().getTilePosX()) << "the batch's own order";
        // What did not fit is neither refused nor lost: it waits in the session's queue.
        EXPECT_EQ(c.tiles - c.asked, session->getRequestedTiles().size());
        EXPECT_LE(session->getRenderBudget().pendingPixels(std::chrono::steady_clock::now()),
                  TileRenderBudget::MaxPendingPixels);
    }
}

// The kit works off a large request in small portions: a rendering that comes back frees its
// pixels, and the next waiting tile is asked for at once.
TEST_F(TileFlowTest, EachTileBackFromTheKitLetsTheNextWaitingTileGo)
{
    cache();
    send(batchOf(2000, 4096, 4096));
    ASSERT_EQ(1u, broker->toKit.size());
    const std::vector<TileDesc> first = tilesOf(broker->toKit[0]);
    ASSERT_EQ(4u, first.size());

    // A single tile beyond the bound waits too, behind the batch.
    send("tile nviewid=0 part=0 width=4096 height=4096 tileposx=" + std::to_string(3000 * Twips)
         + " tileposy=0 tilewidth=3840 tileheight=3840");
    EXPECT_EQ(1u, broker->toKit.size());
    // 2000 - 4 = 1996 tiles of the batch wait, plus the single one.
    EXPECT_EQ(1997u, session->getRequestedTiles().size());

    const std::string reply = renderedReply(first[0]);
    broker->handleTileResponse(std::vector<char>(reply.begin(), reply.end()));
    EXPECT_EQ(1u, countStarting(frames(), "tile: ")) << "the subscriber got its tile";
    ASSERT_EQ(2u, broker->toKit.size());
    const std::vector<TileDesc> next = tilesOf(broker->toKit[1]);
    ASSERT_EQ(1u, next.size());
    // Columns 0 to 3 were asked for first, so column 4 is next. The single tile at column 3000 has
    // to wait behind the batch.
    EXPECT_EQ(4 * Twips, next[0].getTilePosX());
    EXPECT_GT(next[0].getVersion(), first[3].getVersion());

    // A stale answer of another tile frees nothing.
    TileDesc older = first[1];
    // One below the version this tile was asked with, so the rendering still awaited is a newer
    // one and its pixels stay taken.
    older.setVersion(first[1].getVersion() - 1);
    const std::string stale = renderedReply(older);
    broker->handleTileResponse(std::vector<char>(stale.begin(), stale.end()));
    EXPECT_EQ(2u, broker->toKit.size());
}

// The kit is told the versions of the renderings nobody needs any more, and the waiting tiles are
// dropped, whether the client cancels or its session leaves.
TEST_F(TileFlowTest, ACancelOrALeaveDropsTheSessionsQueueAndItsRenderingsAtTheKit)
{
    cache();
    // The cancel must come first, as leaving takes the session out of the broker and ends the
    // test.
    for (const bool leave : { false, true })
    {
        SCOPED_TRACE(leave ? "leave" : "cancel");
        broker->toKit.clear();
        // Ten tiles on fly and a limit of ten: the batch's renderings have no subscriber yet.
        send("clientvisiblearea x=0 y=0 width=3000 height=3000");
        send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
             "tiletwipheight=3840");
        // These tiles lie in row 7 and do not overlap the batch. They use up the limit, so the
        // session's requests are blocked by tiles on fly as well as by pixels.
        for (int i = 0; i < 10; ++i)
            session->traceTileBySend(tileAt(i * Twips, 7 * Twips), false);
        // Six tiles, of which four fill the pixel budget and two wait, so there is something to
        // drop in both places.
        send(batchOf(6, 4096, 4096, 100));
        ASSERT_EQ(1u, broker->toKit.size());
        const std::vector<TileDesc> asked = tilesOf(broker->toKit[0]);
        ASSERT_EQ(4u, asked.size());

        if (leave)
            broker->removeSession(session);
        else
            send("canceltiles");
        ASSERT_EQ(2u, broker->toKit.size());
        const std::string cancel = broker->toKit[1];
        ASSERT_EQ(0u, cancel.rfind("canceltiles ", 0)) << cancel;
        // The version list starts after the 12 characters of "canceltiles ". Searching with a
        // comma on both sides keeps version 1 from being found inside 11. The comma put in front
        // serves the first entry, and the last one needs the list to end with a comma.
        for (const TileDesc& tile : asked)
            EXPECT_NE(std::string::npos,
                      (',' + cancel.substr(12)).find(',' + std::to_string(tile.getVersion()) + ','))
                << cancel;
        EXPECT_TRUE(session->getRequestedTiles().empty());

        // A rendering may still arrive after its cancellation. It must not start a new request,
        // because the queue is empty by then.
        const std::string reply = renderedReply(asked[0]);
        broker->handleTileResponse(std::vector<char>(reply.begin(), reply.end()));
        EXPECT_EQ(2u, broker->toKit.size()) << "nothing waits any more";
        if (leave)
            return;
    }
}
