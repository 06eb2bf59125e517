// The broker loop's checks at a given time: the load time limit, the idle document, the document
// left without sessions and the shutdown, on a broker whose thread never starts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/RecordingProtocol.hpp"

#include "BrokerSettings.hpp"
#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "TestBroker.hpp"
#include "ZORVWSD.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The loop's checks, run by the test at the times it chooses.
class TurnBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;
    using DocumentBroker::checkTurn;
    using DocumentBroker::startTimers;
};

class DocumentBrokerLoopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
    }

    void SetUp() override { broker->startTimers(start); }

    void TearDown() override
    {
        if (session)
            session->dispose();
        BrokerSettings::setIdleTimeoutSecsForTest(3600);
    }

    /// A session in the map, as admission leaves it, without a load.
    void admitWithoutLoad()
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        session = std::make_shared<ClientSession>(protocol, "s1", broker,
                                                  Poco::URI("file:///tmp/doc.odt"), false, details);
        session->construct();
        broker->getSessionsForTest().emplace("s1", session);
        broker->updateLastActivityTime();
    }

    const Clock::time_point start = Clock::now();
    std::shared_ptr<TurnBroker> broker = testsupport::makeBroker<TurnBroker>("loop");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<ClientSession> session;
};
} // namespace

TEST_F(DocumentBrokerLoopTest, ADocumentNotLoadedInTimeIsStopped)
{
    admitWithoutLoad();
    // The default limit is 100 s.
    broker->checkTurn(start + 100s);
    EXPECT_FALSE(broker->isStopped());
    broker->checkTurn(start + 101s);
    EXPECT_TRUE(broker->isStopped());
    EXPECT_EQ(broker->getCloseReason(), "Load timed out");
    EXPECT_EQ(session->getSendQueueSize(), 1u) << "error: cmd=load kind=docloadtimeout";
}

TEST_F(DocumentBrokerLoopTest, ALoadedDocumentIsNeverTimedOutByTheLoadLimit)
{
    admitWithoutLoad();
    broker->setLoaded();
    broker->checkTurn(start + 500s);
    EXPECT_FALSE(broker->isStopped());
}

TEST_F(DocumentBrokerLoopTest, AnIdleLoadedDocumentStopsWithIdle)
{
    struct Case
    {
        int timeoutSecs;
        std::chrono::seconds after;
        bool stops;
    };
    const Case cases[] = {
        { 10, 9s, false },
        { 10, 10s, true },
        { 0, 0s, true },
        // Negative: compared as a large unsigned number, nothing is ever idle.
        { -1, 100000s, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.timeoutSecs) + " s after " + std::to_string(c.after.count()));
        broker = testsupport::makeBroker<TurnBroker>("loop");
        broker->startTimers(start);
        if (session)
            session->dispose();
        admitWithoutLoad();
        broker->setLoaded();
        BrokerSettings::setIdleTimeoutSecsForTest(c.timeoutSecs);
        const Clock::time_point active = Clock::now();
        broker->checkTurn(active + c.after);
        EXPECT_EQ(broker->isStopped(), c.stops);
        if (c.stops)
        {
            EXPECT_EQ(broker->getCloseReason(), "idle");
        }
    }
}

TEST_F(DocumentBrokerLoopTest, ADocumentLeftWithoutSessionsIsDead)
{
    // Never loaded nor marked: it lingers until its load limit.
    broker->updateLastActivityTime();
    broker->checkTurn(start + 1s);
    EXPECT_FALSE(broker->isStopped());
    broker->setLoaded();
    broker->checkTurn(start + 2s);
    EXPECT_TRUE(broker->isStopped());
    EXPECT_EQ(broker->getCloseReason(), "dead");
}

TEST_F(DocumentBrokerLoopTest, ACloseRequestStopsWithItsReason)
{
    admitWithoutLoad();
    broker->closeDocument("ownertermination");
    EXPECT_FALSE(broker->isStopped());
    broker->checkTurn(start + 1s);
    EXPECT_TRUE(broker->isStopped());
    EXPECT_EQ(broker->getCloseReason(), "ownertermination");
}
