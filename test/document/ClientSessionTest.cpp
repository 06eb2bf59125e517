// A client session towards its broker and its client: the states and the stale wait for the
// kit, the session map, the outgoing queue written in turns of a bounded size, the clipboard keys and
// the kit messages that make a view live or end it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/ForeignCall.hpp"
#include "../support/KitlessBroker.hpp"
#include "../support/LogCapture.hpp"
#include "../support/NamedThread.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/SessionFrames.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "ClientSessionMap.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "ZORVWSD.hpp"

namespace
{
using State = ClientSession::SessionState;
using Clock = std::chrono::steady_clock;

// Carries no wid, so the tests that need a wire id append one: TileMessage followed by " wid=7" is
// a complete message for TileDesc::parse.
const char* const TileMessage = "tile: nviewid=0 part=0 width=256 height=256 tileposx=0 "
                                "tileposy=0 tilewidth=3840 tileheight=3840 ver=1";

// True for an empty string as well, as no character offends there. The callers therefore check the
// length separately.
bool isHex(const std::string& text)
{
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

/// A broker whose thread never starts: the test's thread may act as its owner.
class ClientSessionTest : public ::testing::Test
{
protected:
    // Runs once, before the first fixture object exists, so both settings are fixed before a
    // broker or session of this suite is made.
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
    }

    // Only sessions still alive are disposed of. One that a test has released already leaves an
    // expired weak pointer, which lock() turns into null.
    void TearDown() override
    {
        // The protocol handler and its session hold each other until disposed of.
        for (const std::weak_ptr<ClientSession>& weak : _made)
        {
            if (const std::shared_ptr<ClientSession> session = weak.lock())
                session->dispose();
        }
    }

    // Makes a session the way the tests need it: a shared owner first, then construct(), which
    // throws when no shared_ptr owns the session. Without a protocol no reference cycle arises, so
    // dropping the returned pointer destroys the session at once.
    std::shared_ptr<ClientSession>
    makeSession(const std::string& id = "0a1",
                const std::shared_ptr<ProtocolHandlerInterface>& withProtocol = nullptr,
                const std::string& uri = "file:///tmp/doc.odt")
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        auto session = std::make_shared<ClientSession>(withProtocol, id, broker, Poco::URI(uri),
                                                       false, details);
        session->construct();
        // Recorded only after construct() has succeeded, so TearDown meets fully linked sessions
        // alone.
        _made.push_back(session);
        return session;
    }

    // Sets the state directly instead of feeding a status message through
    // handleKitToClientMessage, so tests of a live view do not depend on how that message is
    // parsed.
    std::shared_ptr<ClientSession> makeLiveSession()
    {
        std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
        session->setState(State::LIVE);
        return session;
    }

    std::shared_ptr<Message> message(const std::string& text)
    {
        return std::make_shared<Message>(text, Message::Dir::Out);
    }

    /// Writes until the session says it has nothing queued.
    std::size_t writeAll(ClientSession& session)
    {
        // The limit of 100 turns keeps a queue that never drains from hanging the test. The loop
        // then ends with messages left over, and the caller's comparison of the written frames
        // fails.
        std::size_t turns = 0;
        while (session.hasQueuedMessages() && turns < 100)
        {
            session.writeQueuedMessages();
            ++turns;
        }
        return turns;
    }

    // Googletest builds a new fixture object for each test, so broker and protocol start fresh
    // every time. A test may therefore reset the broker or replace it without touching its
    // neighbours.
    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("docKey");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();

private:
    // Weak on purpose: a shared pointer here would keep sessions alive after a test drops them,
    // and the counts in ASecondSessionOfTheSameIdKeepsItsMapEntry would no longer fall.
    std::vector<std::weak_ptr<ClientSession>> _made;
};
} // namespace

// WAIT_DISCONNECT is the one state with no way out. The other states may follow each other in
// either direction, even LIVE back to LOADING.
TEST_F(ClientSessionTest, StatesChangeFreelyUntilWaitDisconnect)
{
    struct Case
    {
        State from;
        State to;
        // The state expected afterwards, which differs from the requested one when the change is
        // refused: asking a WAIT_DISCONNECT session for LIVE leaves WAIT_DISCONNECT.
        State result;
    };
    const Case cases[] = {
        { State::DETACHED, State::LOADING, State::LOADING },
        { State::LOADING, State::LIVE, State::LIVE },
        { State::LIVE, State::LOADING, State::LOADING },
        { State::LIVE, State::DETACHED, State::DETACHED },
        { State::LOADING, State::LOADING, State::LOADING },
        { State::LIVE, State::WAIT_DISCONNECT, State::WAIT_DISCONNECT },
        { State::WAIT_DISCONNECT, State::LIVE, State::WAIT_DISCONNECT },
        { State::WAIT_DISCONNECT, State::DETACHED, State::WAIT_DISCONNECT },
        { State::WAIT_DISCONNECT, State::WAIT_DISCONNECT, State::WAIT_DISCONNECT },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(ClientSession::nameOfState(c.from)) + " -> "
                     + ClientSession::nameOfState(c.to));
        // Each row needs a session of its own, since one that has reached WAIT_DISCONNECT cannot
        // be brought to the next row's starting state.
        std::shared_ptr<ClientSession> session = makeSession();
        session->setState(c.from);
        // Opened after the first setState, so that only the transition under test is counted.
        LogCapture log;
        session->setState(c.to);
        EXPECT_EQ(c.result, session->getState());
        // Repeating WAIT_DISCONNECT also leaves the state as it was, but it is not a refusal and
        // must log nothing. The last row thus expects a count of 0, the two before it a count of
        // 1.
        const bool refused = c.from == State::WAIT_DISCONNECT && c.to != State::WAIT_DISCONNECT;
        EXPECT_EQ(refused ? 1u : 0u,
                  log.count("Unusual race - attempts to transition from wait_disconnect to "));
    }
    // A value outside the named states still yields a printable name, so logging a state needs no
    // check beforehand.
    EXPECT_STREQ("invalid", ClientSession::nameOfState(static_cast<State>(7)));
}

// The time is passed in with each call, so the limit is tested to the nanosecond without sleeping.
TEST_F(ClientSessionTest, WaitDisconnectIsStaleTwentySecondsAfterItsFirstRequest)
{
    std::shared_ptr<ClientSession> session = makeSession();
    const Clock::time_point start = Clock::now();
    session->setState(State::LIVE, start);
    // No wait has begun in a live session, so it is not stale however much time has passed.
    EXPECT_FALSE(session->staleWaitDisconnect(start + std::chrono::hours(1)));

    session->setState(State::WAIT_DISCONNECT, start);
    // A repeated request keeps the first time stamp.
    session->setState(State::WAIT_DISCONNECT, start + std::chrono::seconds(15));
    // This change is refused, and it must not clear the time stamp either, or the checks below
    // would find no wait running.
    session->setState(State::LIVE, start + std::chrono::seconds(16));

    EXPECT_FALSE(session->staleWaitDisconnect(start));
    // One nanosecond short of 20 seconds. The limit itself already counts as stale, as the next
    // line shows. Had the request at 15 seconds replaced the first stamp, only 5 seconds would
    // have passed by then and that check would fail.
    EXPECT_FALSE(session->staleWaitDisconnect(start + std::chrono::nanoseconds(19999999999)));
    EXPECT_TRUE(session->staleWaitDisconnect(start + std::chrono::seconds(20)));
    EXPECT_TRUE(session->staleWaitDisconnect(start + std::chrono::seconds(21)));
}

// disconnectFromKit returns true when the session can go at once and false when it has to wait for
// the kit's answer.
TEST_F(ClientSessionTest, OnlyALiveViewAsksTheKitBeforeItGoes)
{
    // In these states there is nothing to ask the kit for: no message is forwarded and the state
    // stays as it was, so a session still loading is not moved to WAIT_DISCONNECT.
    for (const State state : { State::DETACHED, State::LOADING, State::WAIT_DISCONNECT })
    {
        SCOPED_TRACE(ClientSession::nameOfState(state));
        std::shared_ptr<ClientSession> session = makeSession();
        session->setState(state);
        LogCapture log;
        EXPECT_TRUE(session->disconnectFromKit());
        EXPECT_FALSE(log.contains("forwarding to the kit: "));
        EXPECT_EQ(state, session->getState());
    }

    std::shared_ptr<ClientSession> session = makeLiveSession();
    LogCapture log;
    // False tells the caller to keep the session until the kit has answered. The state changes in
    // the same call, which is what starts the stale wait.
    EXPECT_FALSE(session->disconnectFromKit());
    EXPECT_EQ(State::WAIT_DISCONNECT, session->getState());
    // The clipboard is asked for first, so it can be kept after the view is gone.
    EXPECT_EQ((std::vector<std::string>{ "getclipboard", "disconnect" }),
              testsupport::forwardedToKit(log));
}

TEST_F(ClientSessionTest, WithoutItsBrokerASessionGoesAtOnceAndQueuesNothing)
{
    std::shared_ptr<ClientSession> session = makeLiveSession();
    // The session lives on while its broker goes, so it must not hold the broker alive itself and
    // has to cope with finding none.
    broker.reset();
    LogCapture log;
    EXPECT_TRUE(session->disconnectFromKit());
    session->sendTextFrame("text: dropped");
    EXPECT_FALSE(session->hasQueuedMessages());
    // The length is passed without the terminating zero: "status: type=text" has 17 characters.
    // False reports that the message was not handled.
    EXPECT_FALSE(session->handleKitToClientMessage("status: type=text", 17));

    // The missing broker ends up as a failed check in the log. No exception may leave
    // onDisconnect, or the test would stop here.
    session->onDisconnect();
    EXPECT_TRUE(log.contains("Check failed. Expected (docBroker && \"Null DocumentBroker instance\")."));
    // The connection is left to its handler.
    EXPECT_TRUE(protocol->closes.empty());
}

TEST_F(ClientSessionTest, ASecondSessionOfTheSameIdKeepsItsMapEntry)
{
    // The counter is global and other sessions may have moved it, so the test compares against its
    // value at the start.
    const int connections = ZORVWSD::NumConnections;
    std::shared_ptr<ClientSession> first = makeSession("0b7");
    // The newer session takes over the map entry of the same id, while both are counted as
    // connections.
    std::shared_ptr<ClientSession> second = makeSession("0b7");
    EXPECT_EQ(connections + 2, ZORVWSD::NumConnections);
    EXPECT_EQ(second, ClientSessionMap::find("0b7"));

    // The older session's end must compare the entry with itself before removing it. Removal by id
    // alone would make the living second session impossible to find.
    first.reset();
    EXPECT_EQ(connections + 1, ZORVWSD::NumConnections);
    EXPECT_EQ(second, ClientSessionMap::find("0b7"));

    // Now the entry does belong to the session that ends, so it goes and find returns null.
    second.reset();
    EXPECT_EQ(connections, ZORVWSD::NumConnections);
    EXPECT_EQ(nullptr, ClientSessionMap::find("0b7"));
}

TEST_F(ClientSessionTest, ConstructNeedsASharedOwnerAndLinksTheProtocol)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    request.setHost("example.com");
    // Lives on the stack without a shared_ptr, so construct() cannot obtain a shared pointer to it
    // and throws instead of linking a handler to an object nobody shares.
    ClientSession unowned(nullptr, "0c1", broker, Poco::URI("file:///d.odt"), false,
                          RequestDetails(request, ""));
    EXPECT_THROW(unowned.construct(), std::bad_weak_ptr);

    std::shared_ptr<ClientSession> session = makeSession("0c2", protocol);
    EXPECT_EQ(session, protocol->getMessageHandler());
}

// The first word of a message decides between a text and a binary frame. The method used to queue
// it has no say, which is why the table mixes both.
TEST_F(ClientSessionTest, AWriteTurnSendsTheQueuedFramesEachOfTheKindItsMessageNeeds)
{
    struct Case
    {
        const char* text;
        bool viaBinary;
        // The kind of frame expected on the wire. "status:" queued through sendBinaryFrame still
        // leaves as text, and a tile queued through sendTextFrame leaves as binary.
        bool binaryFrame;
    };
    const Case cases[] = {
        { "status: type=text", false, false },
        { "status: type=text", true, false },
        { "commandvalues: {\"commandName\": \"x\"}", true, false },
        { TileMessage, false, true },
        { "tilecombine: nviewid=0 part=0", false, true },
        { "renderfont: font=Sans", false, true },
        { "windowpaint: id=1", true, true },
    };
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    for (const Case& c : cases)
    {
        const std::string text = c.text;
        if (c.viaBinary)
            EXPECT_TRUE(session->sendBinaryFrame(text.data(), static_cast<int>(text.size())));
        else
            EXPECT_TRUE(session->sendTextFrame(text));
    }
    // Nothing is written until the poll gives the session a turn.
    EXPECT_TRUE(protocol->frames.empty());

    // One turn takes them all, in order.
    ASSERT_TRUE(session->hasQueuedMessages());
    // All seven messages are far smaller together than one turn's budget, so a single call has to
    // empty the queue.
    session->writeQueuedMessages();
    // An assertion that ends the test on a mismatch, because the loop below indexes the frames by
    // the table's size.
    ASSERT_EQ(std::size(cases), protocol->frames.size());
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(cases[i].text, protocol->frames[i].data);
        EXPECT_EQ(cases[i].binaryFrame, protocol->frames[i].binary);
    }
    EXPECT_FALSE(session->hasQueuedMessages());
    LogCapture log;
    // A turn with an empty queue is harmless: it writes no frame and still logs that the write was
    // performed.
    session->writeQueuedMessages();
    EXPECT_EQ(std::size(cases), protocol->frames.size());
    EXPECT_TRUE(log.contains("ToClient-0a1 ClientSession: performed write."));
}

// The budget is checked after a frame has been written. A frame larger than the budget therefore
// still goes out, and a turn may overshoot by part of its last frame.
TEST_F(ClientSessionTest, AWriteTurnEndsOnceItsBytesAreWrittenButTakesAtLeastOneFrame)
{
    constexpr std::size_t Turn = ClientSession::WriteTurnBytes;
    struct Case
    {
        // Whole message lengths in bytes, prefix included. Each must be at least 7, or the
        // subtraction that sizes the padding would wrap around.
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> framesPerTurn;
    };
    // In the last row the turn writes Turn - 20, then reaches Turn - 10 and Turn. Reaching the
    // budget exactly ends it, so three frames go and the fourth waits. In the second row two
    // frames add up to more than Turn, which leaves one for the next turn.
    const Case cases[] = {
        { { 10, 10, 10 }, { 3 } },
        { { Turn / 2 + 1, Turn / 2 + 1, Turn / 2 + 1 }, { 2, 1 } },
        { { Turn * 2, 10 }, { 1, 1 } },
        { { Turn - 20, 10, 10, 10 }, { 3, 1 } },
    };
    int made = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(made);
        // The recording protocol is shared by the rows, so frames of the row before would spoil
        // the comparison by index.
        protocol->frames.clear();
        std::shared_ptr<ClientSession> session
            = makeSession("0b" + std::to_string(++made), protocol);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
        {
            // The prefix "text", one digit, a colon and a blank make 7 characters, and the padding
            // supplies the rest up to the wanted size. This holds for fewer than ten messages.
            texts.push_back("text" + std::to_string(i) + ": "
                            + std::string(c.sizes[i] - 7, 'x'));
            session->sendTextFrame(texts.back());
        }
        for (const std::size_t expected : c.framesPerTurn)
        {
            const std::size_t before = protocol->frames.size();
            session->writeQueuedMessages();
            EXPECT_EQ(expected, protocol->frames.size() - before);
        }
        EXPECT_FALSE(session->hasQueuedMessages());
        ASSERT_EQ(texts.size(), protocol->frames.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], protocol->frames[i].data) << i;
        // Breaks the link between session and protocol before the next row attaches a new session
        // to the same protocol.
        session->dispose();
    }
}

// A tile is dropped before it is queued when its wid equals the wire id recorded for the same
// tile.
TEST_F(ClientSessionTest, ATileTheClientHoldsIsNotSentAgain)
{
    struct Case
    {
        // Zero stands for no tile held: a tile with wid=0 is sent although the two numbers are
        // equal.
        uint32_t held;
        const char* wid;
        bool sent;
    };
    const Case cases[] = {
        { 7, " wid=7", false },
        { 7, " wid=8", true },
        { 0, " wid=0", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wid);
        std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
        const std::string text = std::string(TileMessage) + c.wid;
        // The key comes from parsing the very message that is sent, so the recorded entry and the
        // later lookup concern the same tile.
        session->setOldWireId(TileDesc::parse(text).generateID(), c.held);
        session->sendTextFrame(text);
        EXPECT_EQ(c.sent, session->hasQueuedMessages());
        // Only a tile that was queued counts as being on its way. Counting a skipped one would
        // leave a tile in flight that the client never acknowledges.
        EXPECT_EQ(c.sent ? 1u : 0u, session->getTilesOnFlyCount());
        session->dispose();
    }
}

// No write turn is given here, so the queue only grows, as it does for a client that stops
// reading.
TEST_F(ClientSessionTest, AClientThatDoesNotReadIsClosedOnce)
{
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    LogCapture log;
    const std::size_t limit = SenderQueue<std::shared_ptr<Message>>::DefaultMaxItems;
    // The first limit messages fill the queue and the ten after them are turned away. All ten meet
    // the full queue, yet the close and the warning may appear only once.
    for (std::size_t i = 0; i < limit + 10; ++i)
        session->sendTextFrame("text: " + std::to_string(i));

    EXPECT_EQ(limit, session->getSendQueueSize());
    EXPECT_EQ((std::vector<std::string>{ "1001 client does not read" }), protocol->closes);
    EXPECT_EQ(1u, log.countLevel("WRN", "Closing its connection."));
}

TEST_F(ClientSessionTest, ClipboardKeysRotateAndStayOutOfTheLog)
{
    // Opened before the session is made, so the final check also covers whatever is logged while
    // the first keys are created.
    LogCapture log;
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    // Index 0 is the current key and index 1 the one before it. A new session already has both,
    // and they differ.
    const std::string first = session->getClipboardKeys()[0];
    const std::string beforeFirst = session->getClipboardKeys()[1];
    EXPECT_EQ(16u, first.size());
    EXPECT_TRUE(isHex(first));
    EXPECT_EQ(16u, beforeFirst.size());
    EXPECT_NE(first, beforeFirst);

    // Shifts the keys by one: first moves to index 1 and stays valid, so a link handed out shortly
    // before still works, while beforeFirst drops out and no longer matches.
    session->rotateClipboardKey(true);
    const std::string current = session->getClipboardKeys()[0];
    EXPECT_TRUE(session->matchesClipboardKeys("0", current));
    EXPECT_TRUE(session->matchesClipboardKeys("7", first));
    EXPECT_FALSE(session->matchesClipboardKeys("0", beforeFirst));
    // The whole key has to match: 15 of its 16 characters are not enough.
    EXPECT_FALSE(session->matchesClipboardKeys("0", current.substr(0, 15)));
    EXPECT_FALSE(session->matchesClipboardKeys("0", ""));
    EXPECT_TRUE(log.contains("Invalid, empty clipboard tag"));

    // One frame only: the client is told the key made by the rotation, whereas the keys a session
    // starts with are not announced by themselves.
    writeAll(*session);
    ASSERT_EQ(1u, protocol->frames.size());
    EXPECT_EQ("clipboardkey: " + current, protocol->frames[0].data);

    // The keys of a view that is going name its saved clipboard.
    session->setState(State::LIVE);
    session->setState(State::WAIT_DISCONNECT);
    // Without effect in WAIT_DISCONNECT: a new key would no longer fit the name under which the
    // clipboard is kept, and no frame is queued for it.
    session->rotateClipboardKey(true);
    EXPECT_EQ(current, session->getClipboardKeys()[0]);
    EXPECT_FALSE(session->hasQueuedMessages());

    for (const std::string& key : { first, beforeFirst, current })
        EXPECT_FALSE(log.contains(key)) << log.find(key);
}

TEST_F(ClientSessionTest, ProxyAccessIsMadeOnce)
{
    std::shared_ptr<ClientSession> session = makeSession();
    // Created by the first call and returned unchanged by later ones, so everyone who asks gets
    // the same 32 digits.
    const std::string access = session->getOrCreateProxyAccess();
    EXPECT_EQ(32u, access.size());
    EXPECT_TRUE(isHex(access));
    EXPECT_EQ(access, session->getOrCreateProxyAccess());

    std::ostringstream os;
    // Neither the proxy access nor the current clipboard key may turn up in the dump.
    session->dumpState(os);
    EXPECT_EQ(std::string::npos, os.str().find(access));
    EXPECT_EQ(std::string::npos, os.str().find(session->getClipboardKeys()[0]));
}

TEST_F(ClientSessionTest, PermissionsAreToldToTheClient)
{
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    session->setReadOnly(true);
    // A repeated value is told again rather than suppressed, hence two equal frames at the start
    // of the expected list.
    session->setReadOnly(true);
    session->setReadOnly(false);
    session->sendFileMode(true, true);
    session->sendFileMode(false, false);
    // A failed lock also makes the session read-only, although the last setReadOnly asked for
    // editing. The client hears "perm: readonly" first and the reason after it.
    session->setLockFailed("locked by someone");
    EXPECT_TRUE(session->isReadOnly());
    EXPECT_TRUE(session->isLockFailed());

    writeAll(*session);
    std::vector<std::string> texts;
    for (const RecordingProtocol::Frame& frame : protocol->frames)
        texts.push_back(frame.data);
    EXPECT_EQ((std::vector<std::string>{
                  "perm: readonly", "perm: readonly", "perm: edit",
                  "filemode:{\"readOnly\": true, \"editComment\": true}",
                  "filemode:{\"readOnly\": false, \"editComment\": false}", "perm: readonly",
                  "lockfailed:locked by someone" }),
              texts);
}

// Follows a view from loading to its end using the kit's messages alone.
TEST_F(ClientSessionTest, StatusMakesTheViewLiveAndDisconnectedEndsIt)
{
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    session->setState(State::LOADING);
    session->setOldWireId("some-tile", 3);

    const std::string status = "status: type=text parts=3 current=2 width=100 viewid=4";
    EXPECT_FALSE(broker->isLoaded());
    // One status message does several things: the session becomes LIVE, the broker counts as
    // loaded, current=2 becomes the selected part and viewid=4 the kit's view id.
    EXPECT_TRUE(session->handleKitToClientMessage(status.data(), static_cast<int>(status.size())));
    EXPECT_EQ(State::LIVE, session->getState());
    EXPECT_TRUE(broker->isLoaded());
    EXPECT_TRUE(session->isTextDocument());
    EXPECT_EQ(2, session->getClientSelectedPart());
    EXPECT_EQ(4, session->getKitViewId());

    // Starts with the same letters as "status:" but is a message of its own, so it has to reach
    // the client unchanged.
    const std::string other = "statusindicatorfinish:";
    EXPECT_TRUE(session->handleKitToClientMessage(other.data(), static_cast<int>(other.size())));

    LogCapture log;
    const std::string disconnected = "disconnected:";
    EXPECT_TRUE(session->handleKitToClientMessage(disconnected.data(),
                                                  static_cast<int>(disconnected.size())));
    EXPECT_TRUE(log.contains("End of disconnection handshake for 0a1"));

    writeAll(*session);
    // Three messages came from the kit but two are passed on: "disconnected:" ends the handshake
    // between session and kit and is kept from the client.
    ASSERT_EQ(2u, protocol->frames.size());
    EXPECT_EQ(status, protocol->frames[0].data);
    EXPECT_EQ(other, protocol->frames[1].data);
}

TEST_F(ClientSessionTest, StatusTokensWithoutDigitsChangeNothing)
{
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    // The first value is empty and the second has no digit. Neither may be read as 0, which would
    // be a valid part, so both numbers keep their initial -1.
    const std::string status = "status: type=spreadsheet current= viewid=x";
    session->handleKitToClientMessage(status.data(), static_cast<int>(status.size()));
    EXPECT_FALSE(session->isTextDocument());
    EXPECT_EQ(-1, session->getClientSelectedPart());
    EXPECT_EQ(-1, session->getKitViewId());
}

TEST_F(ClientSessionTest, NothingIsForwardedOnceThePeerBeganToClose)
{
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    session->setIsCloseFrame();
    // Returns true although the message is dropped: it counts as dealt with, and the caller has no
    // failure to handle.
    EXPECT_TRUE(session->forwardToClient(message("text: late")));
    EXPECT_FALSE(session->hasQueuedMessages());
    // The session's own frames still go.
    session->sendTextFrame("text: own");
    EXPECT_TRUE(session->hasQueuedMessages());
}

TEST_F(ClientSessionTest, TheFirstConnectionLossGoesAwayAndASecondClosesNormally)
{
    std::shared_ptr<ClientSession> session = makeLiveSession();
    // The first call marks the session as closing, and the second finds that mark and closes with
    // 1000 instead of 1001. The reason is empty both times, so a recorded close ends in a blank.
    session->onDisconnect();
    EXPECT_TRUE(session->isCloseFrame());
    session->onDisconnect();
    EXPECT_EQ((std::vector<std::string>{ "1001 ", "1000 " }), protocol->closes);
    // The test gives the session no write turn, so these frames come from onDisconnect itself.
    ASSERT_EQ(2u, protocol->frames.size());
    EXPECT_EQ("close: ", protocol->frames[0].data);
}

TEST_F(ClientSessionTest, ClientInputOfALoadedViewGoesToTheKitAsItCame)
{
    std::shared_ptr<ClientSession> session = makeSession("0a1", protocol);
    const std::string load = "load url=file:///tmp/doc.odt";
    // The view has to be loaded first. The log is opened only afterwards, so a match below can
    // come from the key message alone.
    session->handleMessage(std::vector<char>(load.begin(), load.end()));
    LogCapture log;
    const std::string input = "key type=input char=97 key=0";
    session->handleMessage(std::vector<char>(input.begin(), input.end()));
    EXPECT_TRUE(log.contains("forwarding to the kit: key|")) << log.all();
}

TEST_F(ClientSessionTest, DumpShowsTheQueueAndNoSecrets)
{
    // The token sits in the query of the document's address, a part that the dump has to leave
    // out.
    std::shared_ptr<ClientSession> session
        = makeSession("0a1", protocol, "https://h/wopi/files/1?access_token=SECRETTOKEN");
    session->setState(State::LOADING);
    session->sendTextFrame("text: queued");
    std::ostringstream os;
    session->dumpState(os);
    const std::string dump = os.str();
    EXPECT_NE(std::string::npos, dump.find("\t\tstate: loading\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("\t\tsent/keystroke: 100bytes\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("queue size 1\n")) << dump;
    // Queued messages are listed by their first word without the colon, so "text: queued" shows up
    // as type text.
    EXPECT_NE(std::string::npos, dump.find("\t\t\ttype: text\n")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("SECRETTOKEN"));

    std::shared_ptr<ClientSession> bare = makeSession("0a2");
    std::ostringstream bareDump;
    bare->dumpState(bareDump);
    // The keystroke figure appears only for a session that has a protocol handler.
    EXPECT_EQ(std::string::npos, bareDump.str().find("sent/keystroke"));
    EXPECT_NE(std::string::npos, bareDump.str().find("queue size 0"));
}

TEST_F(ClientSessionTest, QueueingFromAnotherThreadThanTheBrokersIsReported)
{
    // A death test's child runs the test afresh: both make the same document id.
    const std::uint64_t savedId = DocumentBroker::DocBrokerId.exchange(0xd00);
    auto running = testsupport::makeBroker<KitlessBroker>("docKeyRunning");
    // The counter is put back at once, so that brokers made later continue from the number reached
    // before.
    DocumentBroker::DocBrokerId = savedId;
    const std::string owner = "docbroker_" + running->getDocId();
    // makeSession attaches sessions to the fixture's broker, so the broker whose thread will run
    // has to take its place first.
    broker = running;
    expectForeignCallReported(
        [this, running]()
        {
            // Made before the thread starts, while the test's own thread may still act for the
            // broker.
            std::shared_ptr<ClientSession> session = makeSession("0d1", protocol);
            ASSERT_TRUE(running->startThread());
            std::promise<void> started;
            // The callback runs on the broker's thread. Waiting for it makes sure that the thread
            // is up and owns the broker, since a call made earlier might not count as foreign.
            running->addCallback([&started]() { started.set_value(); });
            started.get_future().wait();
            NamedThread("cs-caller").run([&]() { session->sendTextFrame("text: foreign"); });
            running->stop("test over");
            running->joinThread();
            session->dispose();
        },
        "poll \\[" + literalPattern(owner) + "]", owner, "cs-caller");
    running->stop("test over");
    running->joinThread();
}
