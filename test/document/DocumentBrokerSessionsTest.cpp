// A broker's sessions: admission, the relay between kit and sessions, removal and the end of
// every client, on a broker whose thread never starts (the test's thread acts as its owner) and
// whose load is taken over by a test hook.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/LogCapture.hpp"
#include "../support/RecordingProtocol.hpp"

#include "ClientSession.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "Message.hpp"
#include "RequestDetails.hpp"
#include "TestBroker.hpp"
#include "Unit.hpp"
#include "ZORVWSD.hpp"

namespace
{
using State = ClientSession::SessionState;

/// Loads without storage: the answer is the test's.
class LoadHooks : public UnitWSD
{
public:
    // Returning true says that the hook has dealt with the load; the result passed back decides
    // whether that load succeeded. The broker therefore never touches the URI's file.
    bool filterLoad(const std::string&, const std::string&, bool& result) override
    {
        result = answer;
        return true;
    }

    bool answer = true;
};

// Each test gets a broker of its own and plays both sides: it speaks as the kit through kitSays()
// and reads what the clients would receive from the recording protocols or the send queues.
class DocumentBrokerSessionsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
    }

    void SetUp() override
    {
        // The global pointer owns the hooks. The plain pointer kept here only lets a test change
        // the answer, and is valid until TearDown resets the global one.
        hooks = new LoadHooks();
        UnitBase::Global.reset(hooks);
    }

    void TearDown() override
    {
        // Sessions are disposed of while the hooks are still in place. Those that a test has
        // already let go of are skipped, which is why the list holds weak pointers: it must not
        // keep a session alive.
        for (const std::weak_ptr<ClientSession>& weak : _made)
        {
            if (const std::shared_ptr<ClientSession> session = weak.lock())
                session->dispose();
        }
        UnitBase::Global.reset();
    }

    struct Made
    {
        std::shared_ptr<ClientSession> session;
        std::shared_ptr<RecordingProtocol> protocol;
    };

    // Makes a session tied to the broker but does not admit it; tests that check admission itself
    // call addSession() on the result.
    Made makeSession(const std::string& id, bool readOnly = false)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        auto protocol = std::make_shared<RecordingProtocol>();
        auto session = std::make_shared<ClientSession>(
            protocol, id, broker, Poco::URI("file:///tmp/doc.odt"), readOnly, details);
        session->construct();
        _made.push_back(session);
        return Made{ session, protocol };
    }

    // Admission sets the state to LOADING, so the wanted state has to be set afterwards or it
    // would be overwritten.
    Made admit(const std::string& id, State state = State::LOADING, bool readOnly = false)
    {
        Made made = makeSession(id, readOnly);
        broker->addSession(made.session);
        made.session->setState(state);
        return made;
    }

    // Passes the text on as raw bytes, as from the kit. The result says whether the broker
    // accepted the message, not whether a session received it.
    bool kitSays(const std::string& text)
    {
        return broker->handleKitMessage(std::vector<char>(text.begin(), text.end()));
    }

    std::vector<std::string> ids()
    {
        std::vector<std::string> result;
        for (const auto& session : broker->getSessionsTestOnlyUnsafe())
            result.push_back(session->getId());
        return result;
    }

    LoadHooks* hooks = nullptr;
    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("sessions");

private:
    std::vector<std::weak_ptr<ClientSession>> _made;
};
} // namespace

// addSession() returns the number of sessions after the admission, and the log names the same
// number.
TEST_F(DocumentBrokerSessionsTest, AdmissionCountsSessionsAndSetsThemLoading)
{
    LogCapture log;
    Made a = makeSession("a", /*readOnly=*/true);
    Made b = makeSession("b");
    EXPECT_EQ(broker->addSession(a.session), 1u);
    EXPECT_EQ(broker->addSession(b.session), 2u);
    EXPECT_EQ(a.session->getState(), State::LOADING);
    EXPECT_TRUE(log.contains("Added readonly session [a] to docKey [sessions] to have 1 sessions."));
    EXPECT_TRUE(
        log.contains("Added non-readonly session [b] to docKey [sessions] to have 2 sessions."));
}

// A load that fails must not take down a document others are working on. The broker is marked for
// destruction only when the failed candidate would have been its first session.
TEST_F(DocumentBrokerSessionsTest, FailedAdmissionMarksOnlyABrokerWithoutSessions)
{
    for (const bool haveOne : { false, true })
    {
        SCOPED_TRACE(haveOne ? "another session admitted" : "only candidate");
        // A new broker for each round, since the mark set in the first one would carry over.
        broker = testsupport::makeBroker("sessions");
        // The first session has to load, so the answer is switched to failure only after it is in.
        hooks->answer = true;
        if (haveOne)
            admit("first");
        hooks->answer = false;
        Made failing = makeSession("failing");
        try
        {
            broker->addSession(failing.session);
            ADD_FAILURE() << "admitted";
        }
        catch (const std::runtime_error& exc)
        {
            EXPECT_STREQ(exc.what(), "Failed to load document with URI [file:///tmp/doc.odt].");
        }
        // Either way the failed session is not left in the list.
        EXPECT_EQ(broker->isMarkedToDestroy(), !haveOne);
        EXPECT_EQ(ids(), haveOne ? std::vector<std::string>{ "first" } : std::vector<std::string>{});
    }
}

// Sessions are removed by identity where a session is passed, not by id alone. Otherwise a refused
// duplicate would take the admitted session with it when it leaves.
TEST_F(DocumentBrokerSessionsTest, ASecondSessionOfTheSameIdNeverErasesTheFirst)
{
    Made first = admit("dup");
    Made second = makeSession("dup");
    // The count stays at 1: the duplicate is not added and does not replace the first.
    EXPECT_EQ(broker->addSession(second.session), 1u);
    ASSERT_EQ(broker->getSessionsTestOnlyUnsafe().at(0), first.session);

    // The second one leaving, in every way a session leaves, takes nothing from the first.
    second.session->onDisconnect();
    ASSERT_EQ(broker->getSessionsTestOnlyUnsafe().size(), 1u);
    broker->removeSession(second.session);
    broker->finalRemoveSession(second.session);
    ASSERT_EQ(broker->getSessionsTestOnlyUnsafe().size(), 1u);
    EXPECT_EQ(broker->getSessionsTestOnlyUnsafe().at(0), first.session);

    broker->finalRemoveSession(first.session);
    EXPECT_TRUE(ids().empty());
}

TEST_F(DocumentBrokerSessionsTest, KitMessagesReachTheirSessions)
{
    Made a = admit("a", State::LIVE);
    Made b = admit("b", State::LIVE);
    Made leaving = admit("c", State::LIVE);
    // Set after admission; a session in this state is only waiting for the kit's goodbye.
    leaving.session->setState(State::WAIT_DISCONNECT);

    // The prefix names the receiver: "client-" with an id for one session, "client-all" for the
    // live ones. Messages pile up in the queue until written, so a has two after the second
    // message.
    EXPECT_TRUE(kitSays("client-a hello: one"));
    EXPECT_EQ(a.session->getSendQueueSize(), 1u);
    EXPECT_EQ(b.session->getSendQueueSize(), 0u);

    EXPECT_TRUE(kitSays("client-all hello: all"));
    EXPECT_EQ(a.session->getSendQueueSize(), 2u);
    EXPECT_EQ(b.session->getSendQueueSize(), 1u);
    EXPECT_EQ(leaving.session->getSendQueueSize(), 0u) << "a leaving session gets no broadcast";

    LogCapture log;
    // A message to an unknown session still counts as handled; the only trace is in the log.
    EXPECT_TRUE(kitSays("client-zz hello: nobody"));
    EXPECT_TRUE(log.contains("Client session [zz] not found to forward message: "));
}

TEST_F(DocumentBrokerSessionsTest, KitServiceMessagesAreCheckedAndOthersRefused)
{
    struct Case
    {
        const char* text;
        bool accepted;
        const char* logged;
    };
    // The number of tokens is checked first, then each value. Download paths are judged after
    // percent-decoding, so %2F at the start is an absolute path, and a/%2E%2E/%2E%2E/x becomes
    // a/../../x, which leaves the directory.
    const Case cases[] = {
        { "statusindicator: ready", false, "Unexpected message: [" },
        { "errortoall: cmd=internal", false, "Check failed. Expected (message->tokens().size() == 3)." },
        { "errortoall: cmd= kind=diskfull", false, "Check failed. Expected (cmd != \"\")." },
        { "errortoall: what=internal kind=diskfull", false, "Check failed. Expected (cmd != \"\")." },
        { "errortoall: cmd=internal kind=", false, "Check failed. Expected (kind != \"\")." },
        { "registerdownload: downloadid=d1", false, "Check failed. Expected (message->tokens().size() == 3)." },
        { "registerdownload: downloadid= url=/x", false, "Check failed. Expected (downloadid != \"\")." },
        { "registerdownload: downloadid=d1 url=", false, "Check failed. Expected (url != \"\")." },
        { "registerdownload: downloadid=d1 url=first/a.pdf", true, nullptr },
        { "registerdownload: downloadid=d1 url=second/b%20c.pdf", true, nullptr },
        // Nothing outside the documents directory may be registered.
        { "registerdownload: downloadid=d1 url=/etc/passwd", false, "Refused download [d1]" },
        { "registerdownload: downloadid=d1 url=%2Fetc%2Fpasswd", false, "Refused download [d1]" },
        { "registerdownload: downloadid=d1 url=../x.pdf", false, "Refused download [d1]" },
        { "registerdownload: downloadid=d1 url=a/%2E%2E/%2E%2E/x", false, "Refused download [d1]" },
        { "registerdownload: downloadid=d1 url=a%00b.pdf", false, "Refused download [d1]" },
        { "registerdownload: downloadid=d1 url=file:///x", false, "Refused download [d1]" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // One capture per case, so a line logged for an earlier row cannot satisfy a later one.
        LogCapture log;
        EXPECT_EQ(kitSays(c.text), c.accepted);
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // The second registration of an id replaces the first, and none of the refused ones after it
    // changed the entry. The URL is kept still encoded, as it was received.
    EXPECT_EQ(broker->getDownloadURL("d1"), "second/b%20c.pdf");
}

// A broadcast made by the broker also goes to sessions waiting to disconnect, unlike the kit's
// "client-all". An alert leaves them out, so their queue stays at 1 while the live one grows to 2.
TEST_F(DocumentBrokerSessionsTest, BroadcastsReachLeavingSessionsAlertsDoNot)
{
    Made live = admit("a", State::LIVE);
    Made leaving = admit("b", State::LIVE);
    leaving.session->setState(State::WAIT_DISCONNECT);

    broker->broadcastMessage("error: cmd=load kind=docloadtimeout");
    EXPECT_EQ(live.session->getSendQueueSize(), 1u);
    EXPECT_EQ(leaving.session->getSendQueueSize(), 1u);

    broker->alertAllUsers("internal", "diskfull");
    EXPECT_EQ(live.session->getSendQueueSize(), 2u);
    EXPECT_EQ(leaving.session->getSendQueueSize(), 1u);
}

TEST_F(DocumentBrokerSessionsTest, OneBroadcastIsOneMessageQueuedByEveryView)
{
    Made a = admit("a", State::LIVE);
    Made b = admit("b", State::LIVE);
    Made leaving = admit("c", State::LIVE);
    leaving.session->setState(State::WAIT_DISCONNECT);

    const std::string text = "lastmodtime: 2027-01-01T12:00:00.000000Z";
    const auto message = std::make_shared<Message>(text, Message::Dir::Out);
    // Passing the shared message, not its text, is what lets the queues hold the same object.
    broker->broadcastMessage(message);
    // Each queue holds the one message; a copy per view made a join cost as many as views.
    EXPECT_EQ(message.use_count(), 4);

    for (Made* made : { &a, &b, &leaving })
    {
        SCOPED_TRACE(made->session->getId());
        made->session->writeQueuedMessages();
        ASSERT_EQ(made->protocol->frames.size(), 1u);
        EXPECT_EQ(made->protocol->frames[0].data, text);
        EXPECT_FALSE(made->protocol->frames[0].binary);
    }
    EXPECT_EQ(message.use_count(), 1) << "written messages are let go of";
}

TEST_F(DocumentBrokerSessionsTest, AViewThatLeavesDropsItsQueue)
{
    Made stays = admit("a", State::LIVE);
    Made leaves = admit("b", State::LOADING);
    const auto message = std::make_shared<Message>("lastmodtime: x", Message::Dir::Out);
    broker->broadcastMessage(message);
    // The test's reference and one for each of the two queues.
    ASSERT_EQ(message.use_count(), 3);

    broker->finalRemoveSession("b");
    // The test still holds the session object, so an empty queue shows that removal clears it and
    // does not rely on the session being destroyed.
    EXPECT_EQ(leaves.session->getSendQueueSize(), 0u);
    EXPECT_EQ(message.use_count(), 2) << "only the view that stays holds the broadcast";
    EXPECT_EQ(stays.session->getSendQueueSize(), 1u);
}

// Most text can go out the same to all, but copied HTML must carry the address of the receiving
// view's own clipboard. Such a message therefore has to be made separately for each view.
TEST_F(DocumentBrokerSessionsTest, AKitMessageForAllGivesEveryViewTheSameBytesOrItsOwnOrigin)
{
    Made a = admit("a", State::LIVE);
    Made b = admit("b", State::LIVE);
    struct Case
    {
        const char* text;
        bool ownOrigin;
    };
    const Case cases[] = {
        { "hello: all", false },
        { "textselectioncontent: text/html\n<meta name=\"generator\" content=\"kit\"/>", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        // The protocols keep what they recorded, so the previous case's frame has to go before
        // frames are counted again.
        a.protocol->frames.clear();
        b.protocol->frames.clear();
        kitSays("client-all " + text);
        for (Made* made : { &a, &b })
        {
            made->session->writeQueuedMessages();
            ASSERT_EQ(made->protocol->frames.size(), 1u);
            const std::string& sent = made->protocol->frames[0].data;
            if (!c.ownOrigin)
            {
                EXPECT_EQ(sent, text);
                continue;
            }
            // The origin names this view's clipboard, in this view's frame only.
            EXPECT_NE(sent.find(made->session->getClipboardURI(true)), std::string::npos);
            // First and last occurrence at the same place means that the tag was put in no more
            // than once.
            EXPECT_EQ(sent.find("<meta name=\"origin\""), sent.rfind("<meta name=\"origin\""));
        }
    }
}

TEST_F(DocumentBrokerSessionsTest, CommandsForUnknownSessionsAreNotForwarded)
{
    admit("a");
    LogCapture log;
    EXPECT_FALSE(broker->forwardToChild("zz", "status"));
    EXPECT_TRUE(log.contains("Child session [zz] not found to forward message: status"));
    EXPECT_TRUE(broker->forwardToChild("a", "status"));
    // Before the document is loaded the activity notices are swallowed, for any session.
    EXPECT_TRUE(broker->forwardToChild("zz", "useractive"));
    // Only the exact text is swallowed; with another word after it, this is an ordinary command
    // and fails for an unknown session.
    EXPECT_FALSE(broker->forwardToChild("zz", "useractive now"));
}

// A live view has a counterpart in the kit that must say goodbye first, so removal only changes
// its state. One still loading is dropped straight away.
TEST_F(DocumentBrokerSessionsTest, RemovalWaitsForTheKitOnlyForALiveView)
{
    Made loading = admit("a");
    Made live = admit("b", State::LIVE);

    EXPECT_EQ(broker->removeSession("a"), 1u) << "a view not yet live goes at once";
    EXPECT_FALSE(broker->isMarkedToDestroy());

    // The count is still 1 because the session stays in the list while it waits. As it was the
    // last one, the broker is marked for destruction already.
    EXPECT_EQ(broker->removeSession("b"), 1u) << "a live view waits for the kit's answer";
    EXPECT_TRUE(broker->isMarkedToDestroy());
    EXPECT_EQ(live.session->getState(), State::WAIT_DISCONNECT);

    // Removed again while waiting: hard, at once.
    broker->disconnectSessionInternal("b");
    EXPECT_TRUE(ids().empty());
}

TEST_F(DocumentBrokerSessionsTest, ShutdownClosesEveryClientAsGoingAway)
{
    Made a = admit("a");
    Made b = admit("b");
    Made waiting = admit("c", State::LIVE);
    waiting.session->setState(State::WAIT_DISCONNECT);

    broker->shutdownClients("recycling");
    // 1001 is the WebSocket close code for an endpoint that is going away; the reason text is
    // passed on unchanged.
    EXPECT_EQ(a.protocol->closes, std::vector<std::string>{ "1001 recycling" });
    EXPECT_EQ(b.protocol->closes, std::vector<std::string>{ "1001 recycling" });
    EXPECT_TRUE(waiting.protocol->closes.empty()) << "a session waiting for the kit just goes";
    EXPECT_TRUE(ids().empty());
}

// An owner is chosen even while still loading. Without one, the session must be live and not
// read-only, and the list of candidates may be empty, which gives an empty id.
TEST_F(DocumentBrokerSessionsTest, WriteableSessionIsTheOwnerElseTheLastLiveEditor)
{
    EXPECT_EQ(broker->getWriteableSessionId(), "");
    admit("a", State::LIVE, /*readOnly=*/true);
    EXPECT_FALSE(broker->haveAnotherEditableSession("a"));
    admit("b", State::LIVE);
    Made c = admit("c", State::LOADING);
    // c was admitted later but is still loading, so b is chosen. Seen from c, b is the other
    // editor; seen from b there is none.
    EXPECT_EQ(broker->getWriteableSessionId(), "b");
    EXPECT_FALSE(broker->haveAnotherEditableSession("b"));
    EXPECT_TRUE(broker->haveAnotherEditableSession("c"));
    c.session->setDocumentOwner(true);
    EXPECT_EQ(broker->getWriteableSessionId(), "c");
}

// A broker counts as used once it has made a session, even if that session was never admitted.
// abandonUnused() ends only one that has made none, and the cleanup then takes it out of the
// shared map.
TEST_F(DocumentBrokerSessionsTest, ABrokerThatGotNoSessionIsRemoved)
{
    auto abandoned = testsupport::makeBroker("abandoned");
    auto used = testsupport::makeBroker("used");
    {
        // The shared map is touched only under its mutex; the inner block gives the lock back
        // before the calls that follow.
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        DocBrokers["abandoned"] = abandoned;
        DocBrokers["used"] = used;
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
    request.setHost("example.com:9980");
    const RequestDetails details(request, "");
    std::shared_ptr<ClientSession> session =
        used->createNewClientSession(nullptr, "s", Poco::URI("file:///tmp/doc.odt"), false, details);
    ASSERT_TRUE(session);
    // A later failure to make a session leaves a broker that already made one alone.
    used->abandonUnused("test");
    abandoned->abandonUnused("test");
    EXPECT_FALSE(abandoned->isAlive());
    EXPECT_TRUE(used->isAlive());

    // Ending a broker does not remove its entry; this call drops the one no longer alive and keeps
    // the other.
    cleanupDocBrokers();
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        EXPECT_EQ(DocBrokers.count("abandoned"), 0u);
        EXPECT_EQ(DocBrokers.count("used"), 1u);
        // The map is global, so it is emptied here to keep this test's brokers out of later ones.
        DocBrokers.clear();
    }
    // This session was not made through makeSession(), so TearDown does not know of it and the
    // test has to dispose of it itself.
    session->dispose();
}

TEST_F(DocumentBrokerSessionsTest, MakingASessionTellsTheClientReady)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
    request.setHost("example.com:9980");
    const RequestDetails details(request, "");
    auto protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<ClientSession> session = broker->createNewClientSession(
        protocol, "r", Poco::URI("file:///tmp/doc.odt"), false, details);
    ASSERT_TRUE(session);
    // The frame is there without any call to writeQueuedMessages(): the ready message is sent
    // directly and does not wait in the session's queue.
    ASSERT_EQ(protocol->frames.size(), 1u);
    EXPECT_EQ(protocol->frames[0].data, "statusindicator: ready");
    session->dispose();
}
