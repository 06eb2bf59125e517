// Lock and Unlock against the test WOPI host.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "WopiStorageFixture.hpp"

// Runs WopiStorage's lock and unlock calls against a test host and compares three views of the
// outcome: the LockContext, the requests the host recorded and the lock the host holds. The helper
// first describes file "l" to the host and then reads its CheckFileInfo, which is what tells the
// context whether locks are supported. updateLockState then works on that same context, so the
// helper has to run before it. Refusals are scripted on the host; a scripted answer serves one
// request, after which the host answers by itself again.
class WopiLockRequestTest : public WopiStorageTest
{
protected:
    /// A storage of a host file whose CheckFileInfo declares lock support as given.
    std::unique_ptr<WopiStorage> storageWithLocks(bool supports, LockContext& context)
    {
        Poco::JSON::Object fileInfo;
        fileInfo.set("BaseFileName", "l.odt");
        fileInfo.set("SupportsLocks", supports);
        // The description and the contents must be on the host before getWOPIFileInfo asks for
        // them.
        host->setFileInfo("l", fileInfo);
        host->setContents("l", "doc");
        std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("l"));
        // Passes the declared lock support on to the context. A context that skipped this call
        // would count as unsupported, and updateLockState would succeed without sending anything.
        storage->getWOPIFileInfo(token, cookies, context);
        return storage;
    }
};

TEST_F(WopiLockRequestTest, LockAndUnlockCarryTheDocumentsToken)
{
    std::unique_ptr<WopiStorage> storage = storageWithLocks(true, lock);
    storage->setExtendedData("Why=Editing");
    // The last argument picks the operation: true sends LOCK, false sends UNLOCK.
    ASSERT_TRUE(storage->updateLockState(token, cookies, lock, true));
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lock.lockToken(), host->fileState("l")->getValue<std::string>("lock"));
    ASSERT_TRUE(storage->updateLockState(token, cookies, lock, false));
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ("", host->fileState("l")->getValue<std::string>("lock"));

    const auto locks = host->requests("LOCK");
    const auto unlocks = host->requests("UNLOCK");
    // One request per call, with no retry or extra refresh. The two size checks also guard the [0]
    // accesses below.
    ASSERT_EQ(1u, locks.size());
    ASSERT_EQ(1u, unlocks.size());
    for (const auto& record : { locks[0], unlocks[0] })
    {
        EXPECT_EQ("POST", text(record, "method"));
        EXPECT_EQ("/wopi/files/l", text(record, "path"));
        // The plus and the slash of the token arrive percent-encoded as %2B and %2F; a bare plus
        // in a query could be read back as a space.
        EXPECT_EQ("access_token=tok%2Ben%2F1", text(record, "query"));
        const std::string sent = WopiHost::header(record, "X-WOPI-Lock").value_or("");
        EXPECT_TRUE(std::regex_match(sent, std::regex("quilix-lock[0-9a-f]{8}"))) << sent;
        // The lock is already released here, so this also shows that unlocking keeps the token in
        // the context.
        EXPECT_EQ(lock.lockToken(), sent);
        // The requests have no body, yet the length is still stated.
        EXPECT_EQ("0", WopiHost::header(record, "Content-Length").value_or(""));
        EXPECT_EQ("Why=Editing", WopiHost::header(record, "X-ZORV-WOPI-ExtendedData").value_or(""));
    }
}

TEST_F(WopiLockRequestTest, WithoutLockSupportNothingIsSent)
{
    std::unique_ptr<WopiStorage> storage = storageWithLocks(false, lock);
    // Without lock support both calls report success, so a caller need not treat such a host as an
    // error.
    EXPECT_TRUE(storage->updateLockState(token, cookies, lock, true));
    EXPECT_TRUE(storage->updateLockState(token, cookies, lock, false));
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(host->requests("LOCK").empty());
    EXPECT_TRUE(host->requests("UNLOCK").empty());
    // An hour against an interval of one second would be long overdue, but a context without a
    // held lock has nothing to refresh.
    EXPECT_FALSE(lock.needsRefresh(std::chrono::steady_clock::now() + std::chrono::hours(1), 1));
}

TEST_F(WopiLockRequestTest, ARefusedLockKeepsTheHostsReasonForTheClient)
{
    // U+FFFD takes 3 bytes in UTF-8. 85 of them make 255 bytes and one more would make 258, so the
    // 256-byte cut falls back to a whole character.
    std::string replacements;
    for (int i = 0; i < 85; ++i)
        replacements += "\xEF\xBF\xBD";
    const std::string long256(256, 'x');
    const char* const Replacements85 = replacements.c_str();
    const char* const Long256 = long256.c_str();
    std::string e200;
    for (int i = 0; i < 200; ++i)
        e200 += "\xC3\xA9";
    struct Case
    {
        WopiHost::Headers headers;
        // Borrowed pointer: the two long reasons point into strings declared above, which must
        // outlive the table and stay unchanged.
        const char* reason;
    };
    const std::vector<Case> cases = {
        { { { "X-WOPI-LockFailureReason", "Locked by another editor" } },
          "Locked by another editor" },
        { {}, "" },
        // The test host sends header values in Latin-1: 0xE9 for each, no UTF-8. Each byte
        // becomes U+FFFD, cut to 256 bytes.
        { { { "X-WOPI-LockFailureReason", e200 } }, Replacements85 },
        { { { "X-WOPI-LockFailureReason", std::string(300, 'x') } }, Long256 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        host->reset();
        // A new context per case keeps the lock state and reason of one case from reaching the
        // next.
        LockContext fresh;
        std::unique_ptr<WopiStorage> storage = storageWithLocks(true, fresh);
        host->script({ "LOCK", 409, std::string("held"), c.headers });
        LogCapture log;
        EXPECT_FALSE(storage->updateLockState(token, cookies, fresh, true));
        EXPECT_FALSE(fresh.isLocked());
        EXPECT_EQ(c.reason, fresh.lockFailureReason());
        const std::string warning = log.find("Un-successful WOPI::Lock with status 409");
        ASSERT_FALSE(warning.empty()) << log.all();
        // The log names a reason just when the host gave one: the case without headers expects an
        // empty reason and a warning without that clause.
        EXPECT_EQ(*c.reason != 0, warning.find(", failure reason: \"") != std::string::npos)
            << warning;

        // A later success clears the reason.
        EXPECT_TRUE(storage->updateLockState(token, cookies, fresh, true));
        EXPECT_EQ("", fresh.lockFailureReason());
    }
}

TEST_F(WopiLockRequestTest, AFailedUnlockKeepsTheLockState)
{
    std::unique_ptr<WopiStorage> storage = storageWithLocks(true, lock);
    ASSERT_TRUE(storage->updateLockState(token, cookies, lock, true));
    // Remembered so that the failed unlock can be shown to leave the time untouched too; a changed
    // time would shift the next refresh of a lock that is still held.
    const auto lockedAt = lock.lastLockTime();
    host->script({ "UNLOCK", 500, std::string("broken") });
    EXPECT_FALSE(storage->updateLockState(token, cookies, lock, false));
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lockedAt, lock.lastLockTime());
    // The scripted 500 was used up by the call before, so this failure comes from the
    // authorization passed in, and it leaves the lock held as well.
    EXPECT_FALSE(storage->updateLockState(none, cookies, lock, false));
    EXPECT_TRUE(lock.isLocked());
}
