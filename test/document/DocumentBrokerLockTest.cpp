// The storage lock while a document is open: whose credentials renew it, a refusal tried once
// more, a lock lost for good making the editors read-only, and the loop's renewal on schedule.
#include "DocumentBrokerSaveFixture.hpp"

#include "../support/LogCapture.hpp"

namespace
{
using namespace std::chrono_literals;

class DocumentBrokerLockTest : public DocumentBrokerSaveFixture
{
protected:
    void SetUp() override
    {
        DocumentBrokerSaveFixture::SetUp();
        storage->lockRequests.clear();
    }
};
} // namespace

TEST_F(DocumentBrokerLockTest, RefreshActsForTheOwnerElseTheLastLiveEditorElseTheFirst)
{
    struct Member
    {
        std::string id;
        bool readOnly;
        bool live;
        bool owner;
    };
    struct Case
    {
        const char* name;
        std::vector<Member> members;
        std::string expected;
    };
    const Case cases[] = {
        { "editors", { { "s2", false, true, false }, { "s3", false, true, false } }, "s3" },
        { "an editor still loading",
          { { "s2", false, true, false }, { "s3", false, false, false } },
          "s2" },
        { "viewers only", { { "s2", true, true, false }, { "s3", true, true, false } }, "s1" },
        { "an owner that only views",
          { { "s2", false, true, false }, { "s3", true, false, true } },
          "s3" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        open();
        // The first session views only: it renews the lock only when nobody else can.
        broker->getSessionsForTest()["s1"]->setReadOnly(true);
        for (const Member& member : c.members)
        {
            const auto session = admit(member.id, member.readOnly);
            session->setReadOnly(member.readOnly);
            session->setDocumentOwner(member.owner);
            if (!member.live)
                session->setState(ClientSession::SessionState::LOADING);
        }
        storage->lockRequests.clear();
        broker->refreshLock();
        EXPECT_EQ((std::vector<std::string>{ "lock token-" + c.expected }), storage->lockRequests);
    }
}

TEST_F(DocumentBrokerLockTest, ARefusedRefreshIsTriedOnceMore)
{
    storage->lockAnswers = { false, true };
    broker->refreshLock();
    EXPECT_EQ(2u, storage->lockRequests.size());
    EXPECT_FALSE(broker->getSessionsForTest()["s1"]->isReadOnly());
    EXPECT_TRUE(sent("s1").empty());
}

TEST_F(DocumentBrokerLockTest, ALockLostForGoodMakesTheEditorsReadOnly)
{
    admit("viewer", true);
    sent("viewer");
    storage->lockAnswers = { false, false };
    LogCapture log;
    broker->refreshLock();
    EXPECT_EQ(2u, storage->lockRequests.size());
    EXPECT_TRUE(log.contains("Failed to refresh lock"));

    const std::shared_ptr<ClientSession> editor = broker->getSessionsForTest()["s1"];
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_TRUE(editor->isLockFailed());
    EXPECT_EQ((std::vector<std::string>{ "perm: readonly", "lockfailed:held by another" }),
              sent("s1"));
    EXPECT_TRUE(sent("viewer").empty()) << "a viewer has nothing to lose";

    // Not held: the loop stops renewing it, and the editor may ask for it again.
    const auto later = std::chrono::steady_clock::now() + 100000s;
    broker->checkTurn(later);
    EXPECT_EQ(2u, storage->lockRequests.size());
    std::string reason;
    EXPECT_TRUE(broker->attemptLock(*editor, reason));
    EXPECT_EQ("", reason);
}

TEST_F(DocumentBrokerLockTest, AnExceptionOfTheStorageIsARefusal)
{
    storage->throwOnLock = true;
    EXPECT_NO_THROW(broker->refreshLock());
    EXPECT_EQ(2u, storage->lockRequests.size());
    EXPECT_TRUE(broker->getSessionsForTest()["s1"]->isLockFailed());

    std::string reason = "untouched";
    bool locked = true;
    EXPECT_NO_THROW(locked = broker->attemptLock(*broker->getSessionsForTest()["s1"], reason));
    EXPECT_FALSE(locked);
}

TEST_F(DocumentBrokerLockTest, ARefusedAttemptGivesTheStoragesReason)
{
    storage->lockAnswers = { false };
    std::string reason;
    EXPECT_FALSE(broker->attemptLock(*broker->getSessionsForTest()["s1"], reason));
    EXPECT_EQ("held by another", reason);
}

TEST_F(DocumentBrokerLockTest, WithoutSessionsNothingIsAsked)
{
    broker->getSessionsForTest().clear();
    LogCapture log;
    broker->refreshLock();
    EXPECT_TRUE(storage->lockRequests.empty());
    EXPECT_TRUE(log.contains("No write-able session to refresh lock with"));
}

TEST_F(DocumentBrokerLockTest, TheLoopRenewsTheLockWhenItIsDue)
{
    // The lock was taken at the load; the refresh interval is 900 s by default.
    const auto taken = storage->lockTime;
    broker->checkTurn(taken + 899s);
    EXPECT_TRUE(storage->lockRequests.empty());
    broker->checkTurn(taken + 900s);
    EXPECT_EQ((std::vector<std::string>{ "lock token-s1" }), storage->lockRequests);
}
