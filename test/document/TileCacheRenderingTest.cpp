// Renderings in progress: the sessions that wait for a tile get it from the kit once, the first
// as sent and the others marked cached; the awaited version, the staleness rule and the
// cancellation of one session's tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/LogCapture.hpp"
#include "../support/RecordingProtocol.hpp"
#include "TestBroker.hpp"
#include "TileCacheTestSupport.hpp"

#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "TileCache.hpp"
#include "ZORVWSD.hpp"

using namespace tilecachetest;

namespace
{
using Clock = TileCache::Clock;
using std::chrono::milliseconds;

/// One client: its session and what its connection was sent.
// Thread: the test's.
struct Client
{
    // Kept beside the session so that the recorded frames can still be read after the session has
    // been dropped.
    std::shared_ptr<RecordingProtocol> protocol;
    std::shared_ptr<ClientSession> session;

    /// Writes the session's queue out; the frames written so far, as binary tile texts.
    std::vector<std::string> tiles()
    {
        // The limit of 100 turns keeps a queue that never empties from hanging the test. A dropped
        // client has no session, so nothing is written and the earlier frames are returned.
        for (int turn = 0; session && session->hasQueuedMessages() && turn < 100; ++turn)
            session->writeQueuedMessages();
        std::vector<std::string> texts;
        // The list holds everything since the client was made, not just what is new: a second call
        // after a second reply returns two entries. Text frames get a prefix, so one sent by
        // mistake cannot match an expected tile.
        for (const RecordingProtocol::Frame& frame : protocol->frames)
            texts.push_back(frame.binary ? frame.data : "text frame: " + frame.data);
        return texts;
    }
};

/// A broker whose thread never starts, so the test's thread acts as its owner, and its cache.
// Thread: the test's.
class TileCacheRenderingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
    }

    void TearDown() override
    {
        // The protocol handler and its session hold each other until disposed of.
        for (Client& client : _clients)
            if (client.session)
                client.session->dispose();
    }

    // Builds a live session without any network. Session ids are "0a" followed by the number of
    // clients so far, so the first is "0a0" and the second "0a1"; the dump test relies on this.
    Client& addClient()
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        Client client;
        client.protocol = std::make_shared<RecordingProtocol>();
        client.session = std::make_shared<ClientSession>(
            client.protocol, "0a" + std::to_string(_clients.size()), broker,
            Poco::URI("file:///tmp/doc.odt"), false, details);
        // A separate step from the constructor, run once a shared_ptr owns the session.
        client.session->construct();
        // No document is loaded here, so the state is set by hand.
        client.session->setState(ClientSession::SessionState::LIVE);
        _clients.push_back(client);
        return _clients.back();
    }

    /// The client's session goes away: nothing holds it but the cache's weak references.
    void dropClient(Client& client)
    {
        // Disposing comes first because it breaks the cycle between session and protocol handler.
        // With a reset alone the handler would keep the session alive, and the cache's weak
        // references would not expire.
        client.session->dispose();
        // The empty pointer also tells tiles() and TearDown() to leave this client's session
        // alone.
        client.session.reset();
    }

    void reply(const TileDesc& tile, const std::string& bytes)
    {
        cache.saveTileAndNotify(tile, bytes.data(), bytes.size());
    }

    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("docKey");
    TileCache cache{ "file:///tmp/doc.odt", someModifiedTime(), false };
    // A fixed starting time passed to the cache by hand, so that tests can ask about moments
    // seconds later without waiting for them.
    const Clock::time_point t0 = Clock::now();

private:
    /// A deque: the references addClient returns stay valid.
    std::deque<Client> _clients;
};

/// The kit's reply for the tile: version and wire id set.
TileDesc replyTile(int ver, std::uint32_t wid = 7)
{
    // The default position, x 0 and y 3840, is the one most tests subscribe to. Subscriptions use
    // wire id 0 and replies 7, yet they meet, so the wire id plays no part in finding a rendering.
    TileDesc tile = makeTile(0, 0, 0, 3840, wid, ver);
    // Matches the five bytes of "image", the payload most tests send with this tile.
    tile.setImgSize(5);
    return tile;
}

/// "canceltiles " and the versions in any order, each followed by a comma.
bool isCancelLine(const std::string& line, std::vector<int> versions)
{
    const std::string prefix = "canceltiles ";
    // An empty result, which means that nothing was cancelled, fails at the prefix. The final
    // comma is required too.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.empty() || line.back() != ',')
        return false;
    std::vector<int> listed;
    std::istringstream list(line.substr(prefix.size()));
    std::string item;
    // getline gives no empty item after the last comma, so "9,7," yields 9 and 7. An item that
    // does not start with a number makes stoi throw, which fails the test.
    while (std::getline(list, item, ','))
        listed.push_back(std::stoi(item));
    // Both lists are sorted before the comparison, so "canceltiles 9,7," matches { 7, 9 }, while a
    // missing, extra or repeated version does not.
    std::sort(listed.begin(), listed.end());
    std::sort(versions.begin(), versions.end());
    return listed == versions;
}

// The text form of replyTile(12). The payload follows after one newline, and the cached form
// differs from the plain one by the added renderid alone.
const std::string Header = "tile: nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=3840 "
                           "tilewidth=3840 tileheight=3840 oldwid=0 wid=7 ver=12 imgsize=5";
const std::string Plain = Header + "\nimage";
const std::string Cached = Header + " renderid=cached\nimage";
} // namespace

TEST_F(TileCacheRenderingTest, SubscribersGetTheFirstAsSentAndTheOthersCached)
{
    struct Case
    {
        const char* name;
        std::vector<bool> alive; ///< Per subscriber, in subscription order.
        std::vector<std::string> expected;
    };
    // An empty expected string marks a subscriber that has gone and is not checked. In the last
    // case nobody gets the plain form: the place in the subscription list decides, not who is the
    // first still alive.
    const Case cases[] = {
        { "one", { true }, { Plain } },
        { "two", { true, true }, { Plain, Cached } },
        { "three", { true, true, true }, { Plain, Cached, Cached } },
        { "a gone one in the middle is skipped", { true, false, true }, { Plain, "", Cached } },
        { "after a gone first one all are cached", { false, true, true }, { "", Cached, Cached } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case has its own cache, while the clients of earlier cases stay in the fixture
        // until TearDown().
        TileCache fresh("file:///tmp/doc.odt", someModifiedTime(), false);
        std::vector<Client*> clients;
        for (std::size_t i = 0; i < c.alive.size(); ++i)
        {
            // The pointer stays good while more clients are added, because push_back on a deque
            // does not move existing elements.
            clients.push_back(&addClient());
            fresh.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 12), clients[i]->session, t0);
        }
        // Sessions are dropped after all have subscribed, so the cache meets expired references
        // inside its list when the reply comes.
        for (std::size_t i = 0; i < c.alive.size(); ++i)
            if (!c.alive[i])
                dropClient(*clients[i]);

        const TileDesc tile = replyTile(12);
        fresh.saveTileAndNotify(tile, "image", 5);

        for (std::size_t i = 0; i < c.alive.size(); ++i)
        {
            if (!c.alive[i])
                continue;
            // Comparing whole lists also proves that exactly one frame was sent to each live
            // subscriber.
            EXPECT_EQ(std::vector<std::string>{ c.expected[i] }, clients[i]->tiles())
                << "subscriber " << i;
        }
        EXPECT_EQ("image", cachedText(fresh, tile));
        EXPECT_FALSE(fresh.hasTileBeingRendered(tile));
    }
}

TEST_F(TileCacheRenderingTest, ARenderingEndsWhenTheAwaitedVersionComes)
{
    struct Case
    {
        const char* name;
        int subscribed;    ///< ver of the first subscription
        int resubscribed;  ///< ver of the same session's second subscription, 0 for none
        int replied;
        bool ends;
    };
    // A rendering ends when the reply's version is at least the awaited one, and the latest
    // subscription sets that version, downwards too. After 12 and then 8, a reply of 9 ends it;
    // keeping the larger of the two would have left it waiting for 12.
    const Case cases[] = {
        { "the version itself", 12, 0, 12, true },
        { "a newer version", 12, 0, 13, true },
        { "an older version", 12, 0, 11, false },
        { "raised by a redundant subscription", 12, 15, 12, false },
        { "reached after the raise", 12, 15, 15, true },
        { "lowered by a redundant subscription", 12, 8, 9, true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TileCache fresh("file:///tmp/doc.odt", someModifiedTime(), false);
        Client& client = addClient();
        fresh.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, c.subscribed), client.session,
                                       t0);
        if (c.resubscribed != 0)
            fresh.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, c.resubscribed),
                                           client.session, t0);

        fresh.saveTileAndNotify(replyTile(c.replied), "image", 5);

        // The reply is sent even when it is too old to end the rendering.
        EXPECT_EQ(1u, client.tiles().size());
        // Version 0 is enough for the lookup, since the version does not take part in finding the
        // rendering.
        EXPECT_EQ(!c.ends, fresh.hasTileBeingRendered(replyTile(0)));
        if (c.ends)
            continue;

        // The same subscribers get the next reply too.
        fresh.saveTileAndNotify(replyTile(99), "later", 5);
        // Two in total, because tiles() returns the first frame again together with the new one.
        EXPECT_EQ(2u, client.tiles().size());
        EXPECT_FALSE(fresh.hasTileBeingRendered(replyTile(0)));
    }
}

TEST_F(TileCacheRenderingTest, ASessionSubscribedTwiceIsListedOnce)
{
    Client& client = addClient();
    LogCapture log;
    cache.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 12), client.session, t0);
    cache.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 12), client.session, t0);

    EXPECT_EQ(1u, cache.countTilesBeingRenderedForSession(client.session, t0));
    // The second subscription is logged and otherwise ignored, so the reply below goes out once
    // and not twice.
    EXPECT_EQ(1u, log.count("Redundant request to subscribe on tile (0,0,0,3840)"));
    reply(replyTile(12), "image");
    EXPECT_EQ(std::vector<std::string>{ Plain }, client.tiles());
}

TEST_F(TileCacheRenderingTest, AReplyWithoutSubscribersIsStoredAndSentToNobody)
{
    Client& client = addClient();
    const TileDesc registered = makeTile(0, 0, 3840, 0, 0, 4);
    // Registering starts a rendering that has no subscribers. The two replies below cover that
    // case and the case of a tile that was never registered.
    cache.registerTileBeingRendered(registered, t0);

    cache.saveTileAndNotify(makeTile(0, 0, 3840, 0, 3, 4), "first", 5);
    cache.saveTileAndNotify(replyTile(12), "image", 5);

    EXPECT_EQ("first", cachedText(cache, registered));
    EXPECT_FALSE(cache.hasTileBeingRendered(registered));
    EXPECT_EQ("image", cachedText(cache, replyTile(12)));
    // The client exists but has not subscribed, so it must not receive either tile.
    EXPECT_TRUE(client.tiles().empty());
}

TEST_F(TileCacheRenderingTest, AnEmptyReplyIsNeitherStoredNorSent)
{
    struct Case
    {
        int replied;
        bool ends;
    };
    // An empty reply still carries a version: 12 ends the rendering that waits for 12, while 11
    // leaves it open for a later reply.
    for (const Case& c : { Case{ 12, true }, Case{ 11, false } })
    {
        SCOPED_TRACE(c.replied);
        TileCache fresh("file:///tmp/doc.odt", someModifiedTime(), false);
        Client& client = addClient();
        fresh.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 12), client.session, t0);

        fresh.saveTileAndNotify(replyTile(c.replied), "", 0);

        EXPECT_TRUE(client.tiles().empty());
        EXPECT_EQ(0u, fresh.getTileCount());
        EXPECT_EQ(!c.ends, fresh.hasTileBeingRendered(replyTile(0)));
    }
}

TEST_F(TileCacheRenderingTest, StaleRenderingsNoLongerCount)
{
    Client& client = addClient();
    const TileDesc tile = makeTile(0, 0, 0, 3840, 0, 12);
    // For a tile without a rendering the answers are false, version 0 and an elapsed time of -1.
    EXPECT_FALSE(cache.hasTileBeingRendered(tile));
    EXPECT_EQ(0, cache.getTileBeingRenderedVersion(tile));
    EXPECT_EQ(-1.0, cache.getTileBeingRenderedElapsedTimeMs(tile));

    cache.subscribeToTileRendering(tile, client.session, t0);
    struct Case
    {
        Clock::duration after;
        bool counts;
    };
    // The age counts in whole milliseconds: 5000999 microseconds is cut to 5000 ms and still
    // passes, and 5001 ms is the first age that is stale.
    const Case cases[] = {
        { milliseconds(0), true },
        { milliseconds(5000), true },
        { std::chrono::microseconds(5000999), true },
        { milliseconds(5001), false },
    };
    for (const Case& c : cases)
    {
        // Traced in microseconds because in milliseconds the second and third cases would both
        // read 5000.
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(c.after).count());
        EXPECT_EQ(c.counts, cache.hasTileBeingRendered(tile, t0 + c.after));
        EXPECT_EQ(c.counts ? 1u : 0u, cache.countTilesBeingRenderedForSession(client.session,
                                                                              t0 + c.after));
    }
    // Asking about a late moment did not remove the entry: staleness is worked out for the time
    // given, and the rendering stays in the map.
    EXPECT_TRUE(cache.hasTileBeingRendered(tile));
    EXPECT_EQ(12, cache.getTileBeingRenderedVersion(tile));

    LogCapture log;
    Client& other = addClient();
    cache.subscribeToTileRendering(tile, other.session, t0 + milliseconds(5001));
    EXPECT_EQ(1u, log.count("Painting stalled; need to re-issue on tile (0,0,0,3840)"));
    // The late subscriber joins the stalled rendering, but the start time stays at t0. Seen from
    // 5001 ms the rendering is still stale and counts 0; seen from t0 it counts 1.
    EXPECT_EQ(0u, cache.countTilesBeingRenderedForSession(other.session, t0 + milliseconds(5001)));
    EXPECT_EQ(1u, cache.countTilesBeingRenderedForSession(other.session, t0));
}

TEST_F(TileCacheRenderingTest, RegisteringAgainChangesOnlyAStalledVersion)
{
    struct Case
    {
        milliseconds after;
        int version;
    };
    // At 5000 ms the rendering is not yet stale and keeps version 3; one millisecond later the new
    // version 8 replaces it.
    for (const Case& c : { Case{ milliseconds(5000), 3 }, Case{ milliseconds(5001), 8 } })
    {
        SCOPED_TRACE(c.after.count());
        TileCache fresh("file:///tmp/doc.odt", someModifiedTime(), false);
        Client& client = addClient();
        fresh.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 3), client.session, t0);

        fresh.registerTileBeingRendered(makeTile(0, 0, 0, 3840, 0, 8), t0 + c.after);

        const std::shared_ptr<TileCache::TileBeingRendered> rendering
            = fresh.findTileBeingRendered(replyTile(0));
        ASSERT_TRUE(rendering);
        EXPECT_EQ(c.version, rendering->getVersion());
        // Even the stalled rendering keeps its start time and its subscriber; the version is all
        // that a repeated registration may change.
        EXPECT_EQ(t0, rendering->getStartTime());
        EXPECT_EQ(1u, rendering->getSubscribers().size());
    }
}

TEST_F(TileCacheRenderingTest, CancellingUnsubscribesOneSessionFromOrdinaryTiles)
{
    Client& leaving = addClient();
    Client& staying = addClient();
    const TileDesc alone7 = makeTile(0, 0, 0, 0, 0, 7);
    const TileDesc alone9 = makeTile(0, 0, 3840, 0, 0, 9);
    const TileDesc shared = makeTile(0, 0, 7680, 0, 0, 11);
    // The last argument, 2, sets this tile apart from the ordinary ones, and cancelling has to
    // pass it over.
    const TileDesc preview = makeTile(0, 0, 11520, 0, 0, 13, 2);
    const TileDesc others = makeTile(0, 0, 15360, 0, 0, 15);
    cache.subscribeToTileRendering(alone7, leaving.session, t0);
    cache.subscribeToTileRendering(alone9, leaving.session, t0);
    cache.subscribeToTileRendering(shared, leaving.session, t0);
    cache.subscribeToTileRendering(shared, staying.session, t0);
    cache.subscribeToTileRendering(preview, leaving.session, t0);
    cache.subscribeToTileRendering(others, staying.session, t0);

    // Versions 7 and 9 had no other subscriber, so their renderings end and are listed. Version 11
    // just loses this session, and 13 is left as it was.
    const std::string result = cache.cancelTiles(leaving.session);

    // The versions come in the map's order, each followed by a comma.
    EXPECT_TRUE(isCancelLine(result, { 7, 9 })) << result;
    EXPECT_FALSE(cache.hasTileBeingRendered(alone7));
    EXPECT_FALSE(cache.hasTileBeingRendered(alone9));
    EXPECT_EQ(1u, cache.findTileBeingRendered(shared)->getSubscribers().size());
    EXPECT_EQ(1u, cache.findTileBeingRendered(preview)->getSubscribers().size());
    // The one left is the preview, which still counts for the session that cancelled.
    EXPECT_EQ(1u, cache.countTilesBeingRenderedForSession(leaving.session, t0));
    EXPECT_EQ(2u, cache.countTilesBeingRenderedForSession(staying.session, t0));

    // The preview alone does not produce a line, so a second call returns an empty string.
    EXPECT_EQ("", cache.cancelTiles(leaving.session));
    // The shared tile has a single subscriber by now, so this time 11 is cancelled together with
    // 15.
    const std::string rest = cache.cancelTiles(staying.session);
    EXPECT_TRUE(isCancelLine(rest, { 11, 15 })) << rest;
    EXPECT_EQ("", cache.cancelTiles(staying.session));
}

TEST_F(TileCacheRenderingTest, RenderingsHoldTheirSessionsWeakly)
{
    Client& client = addClient();
    const std::weak_ptr<ClientSession> weak = client.session;
    cache.subscribeToTileRendering(replyTile(12), client.session, t0);

    dropClient(client);

    // Proves that the cache holds no strong reference, since the subscription is still in place at
    // this point.
    EXPECT_TRUE(weak.expired());
    // A rendering outlives its last session. The kit's reply still has to end it, even though
    // nobody is there to receive the tile.
    EXPECT_TRUE(cache.hasTileBeingRendered(replyTile(12)));
    reply(replyTile(12), "image");
    EXPECT_FALSE(cache.hasTileBeingRendered(replyTile(12)));
}

TEST_F(TileCacheRenderingTest, DumpShowsEachRenderingAndItsLiveSubscribers)
{
    Client& first = addClient();
    Client& gone = addClient();
    cache.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 12), first.session, t0);
    cache.subscribeToTileRendering(makeTile(0, 0, 0, 3840, 0, 12), gone.session, t0);
    dropClient(gone);

    std::ostringstream os;
    cache.findTileBeingRendered(replyTile(0))->dumpState(os, t0 + milliseconds(42));

    // The count of 2 includes the session that has gone, while the lines below list the live one
    // alone. The 42 ms are the given time less t0, and wid is 0 because the tile is shown as it
    // was subscribed.
    EXPECT_EQ("     nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=3840 "
              "tilewidth=3840 tileheight=3840 oldwid=0 wid=0 ver=12   42ms 2 subscribers\n"
              "      0a0 " + first.session->getUserId() + ' ' + first.session->getName() + '\n',
              os.str());
}
