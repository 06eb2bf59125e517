// CheckFileInfo against the test WOPI host: what the answer sets, and how each failure ends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "TimeUtil.hpp"
#include "WopiStorageFixture.hpp"

// One answer feeds three places: the storage object takes the file's data, the returned record the
// user's, and the lock context passed in learns whether the host supports locks. Owner, user id
// and time are not set here; they come with the object that info() returns.
TEST_F(WopiStorageTest, CheckFileInfoFillsTheFileInformationAndTheRecord)
{
    Poco::JSON::Object fileInfo = info("Report.odt");
    fileInfo.set("UserFriendlyName", "Ann");
    fileInfo.set("UserCanWrite", true);
    fileInfo.set("FileUrl", host->downloadUrl("Report.odt") + "?sig=1");
    host->setFileInfo("r", fileInfo);

    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r"));
    const auto record = storage->getWOPIFileInfo(token, cookies, lock);

    EXPECT_EQ("Report.odt", storage->getFileInfo().getFilename());
    EXPECT_EQ("owner", storage->getFileInfo().getOwnerId());
    // Compared as text with six fractional digits, so the microseconds of the host's time must
    // survive the parse.
    EXPECT_EQ("2024-05-06T07:08:09.123456Z",
              Util::getIso8601FracformatTime(storage->getFileInfo().getModifiedTime()));
    EXPECT_EQ("user", record->getUserId());
    EXPECT_EQ("Ann", record->getUsername());
    EXPECT_TRUE(record->getUserCanWrite());
    EXPECT_EQ(host->downloadUrl("Report.odt") + "?sig=1", storage->getFileUrl());
    EXPECT_FALSE(lock.supportsLocks());
    EXPECT_GE(record->getCallDuration(), 0);
    EXPECT_EQ("GET", text(only("CheckFileInfo"), "method"));
}

TEST_F(WopiStorageTest, CheckFileInfoForgivesAPrefixAndTheCaseOfKeys)
{
    // Raw text instead of a JSON object, so the prefix and the odd keys reach the client
    // unchanged. SupportsLock is one letter short of SupportsLocks; the other two keys differ from
    // BaseFileName and OwnerId only in case.
    host->setFileInfo("r", "\xEF\xBB\xBF{\"basefilename\":\"a.odt\",\"SupportsLock\":true,"
                           "\"ownerid\":\"o\"}");
    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r"));
    const auto record = storage->getWOPIFileInfo(token, cookies, lock);

    EXPECT_EQ("a.odt", storage->getFileInfo().getFilename());
    EXPECT_EQ("o", storage->getFileInfo().getOwnerId());
    EXPECT_TRUE(record->getSupportsLocks());
    // Fatal on failure, because the token comparison below means something only while locking is
    // on.
    ASSERT_TRUE(lock.supportsLocks());

    // A second user's load keeps the document's token.
    const std::string token1 = lock.lockToken();
    // A new storage with the same lock context. If this call made a new token, a host that holds
    // the lock under the first one would refuse the later lock calls.
    makeStorage(host->fileUri("r"))->getWOPIFileInfo(token, cookies, lock);
    EXPECT_EQ(token1, lock.lockToken());
}

TEST_F(WopiStorageTest, EmptyAnswerGivesTheDefaults)
{
    host->setFileInfo("r", "{}");
    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r"));
    const auto record = storage->getWOPIFileInfo(token, cookies, lock);

    EXPECT_EQ("", storage->getFileInfo().getFilename());
    EXPECT_EQ("", storage->getFileInfo().getOwnerId());
    // Without a time in the answer the value stays that of a default-built time_point, not the
    // current time.
    EXPECT_EQ(std::chrono::system_clock::time_point(), storage->getFileInfo().getModifiedTime());
    // Nothing granted by the host means nothing allowed: this restriction starts as true, while
    // permissions start as false.
    EXPECT_TRUE(record->getUserCanNotWriteRelative());
    EXPECT_EQ("false", record->getHideUserList());
    EXPECT_EQ(WopiFileInfo::TriState::Unset, record->getHideChangeTrackingControls());
    EXPECT_EQ("", storage->getFileUrl());
}

TEST_F(WopiStorageTest, CheckFileInfoFailuresAreExceptionsOfTheirKind)
{
    struct Case
    {
        const char* name;
        int status;
        const char* body;
        bool unauthorized; // else a connection failure
    };
    // Each refused status ends as a connection failure, even 401. Only the 200 whose body cannot
    // be parsed counts as unauthorized.
    const std::vector<Case> cases = {
        { "refused", 401, "{}", false },
        { "missing", 404, "{}", false },
        { "server error", 500, "{}", false },
        { "not JSON", 200, "<html>SECRETBODY access_token=tok+en/1</html>", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->reset();
        host->script({ "CheckFileInfo", c.status, std::string(c.body) });
        LogCapture log;
        // The query x=1 must show up in the exception's text, while the access token added for the
        // request must not.
        std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r") + "?x=1");
        try
        {
            storage->getWOPIFileInfo(token, cookies, lock);
            ADD_FAILURE() << "no exception";
        }
        catch (const UnauthorizedRequestException& exc)
        {
            // Both handlers test the flag, so an exception of the other kind fails the case
            // instead of passing unnoticed.
            EXPECT_TRUE(c.unauthorized) << exc.what();
            EXPECT_EQ("Access denied. WOPI::CheckFileInfo failed on: " + host->fileUri("r")
                          + "?x=1",
                      exc.what());
        }
        catch (const StorageConnectionException& exc)
        {
            EXPECT_FALSE(c.unauthorized) << exc.what();
            EXPECT_STREQ("WOPI::CheckFileInfo failed", exc.what());
        }
        // The token is searched for both raw and percent-encoded, as it is in a request's query.
        // The body that is not JSON carries it raw as well, so a log line quoting that body would
        // be caught.
        EXPECT_FALSE(log.contains("tok+en")) << log.all();
        EXPECT_FALSE(log.contains("tok%2Ben")) << log.all();
    }
}

TEST_F(WopiStorageTest, ASessionWithoutCredentialsIsDenied)
{
    // The file exists on the host, so a request that did go out would be answered and recorded.
    host->setContents("r", "document");
    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r"));
    EXPECT_THROW(storage->getWOPIFileInfo(none, cookies, lock), UnauthorizedRequestException);
    // The denial comes before anything is sent: the host has seen no request.
    EXPECT_TRUE(host->requests().empty());
}

TEST_F(WopiStorageTest, ConnectionFailurePassesThePocoExceptionOn)
{
    // Nothing listens on port 1 of the loopback.
    std::unique_ptr<WopiStorage> storage = makeStorage("http://127.0.0.1:1/wopi/files/r");
    // The library's own exception reaches the caller here, unlike a bad status, which ends as
    // StorageConnectionException.
    EXPECT_THROW(storage->getWOPIFileInfo(token, cookies, lock), Poco::Exception);
}

TEST_F(WopiStorageTest, CredentialsNeverReachTheLog)
{
    Poco::JSON::Object fileInfo = info("doc.odt");
    fileInfo.set("SupportsLocks", true);
    fileInfo.set("FileUrl", host->downloadUrl("doc.odt") + "?sig=SIGNEDURL");
    host->setFileInfo("r", fileInfo);
    host->setDownload("doc.odt", "document");
    host->setCookies({ { "hostcookie", "HOSTCOOKIEVALUE" } });
    cookies = "sess=COOKIEVALUE";
    const Authorization secret(Authorization::Type::TOKEN, "TOKENVALUE");
    const Authorization headers(Authorization::Type::HEADER, "X-Api-Key: HEADERVALUE");

    // Trace level brings in the most detailed lines; at a coarser level, not finding a value would
    // prove less.
    LogCapture log("trace");
    for (const Authorization* auth : { &secret, &headers })
    {
        // Each credential goes through a document's whole life. CheckFileInfo has to come first,
        // because the load takes its FileUrl from that answer and the lock calls depend on what it
        // says about locks.
        std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r"));
        storage->getWOPIFileInfo(*auth, cookies, lock);
        storage->loadStorageFileToLocal(*auth, cookies, lock, "");
        storage->updateLockState(*auth, cookies, lock, true);
        storage->saveLocalFileToStorage(*auth, cookies, lock, "", "", false);
        storage->updateLockState(*auth, cookies, lock, false);
    }
    // Guards against an empty success: if request headers were not logged at all, the searches
    // below would find nothing either.
    ASSERT_TRUE(log.contains("WOPI::CheckFileInfo request header")) << log.all();
    for (const char* value :
         { "TOKENVALUE", "HEADERVALUE", "COOKIEVALUE", "HOSTCOOKIEVALUE", "SIGNEDURL" })
        EXPECT_FALSE(log.contains(value)) << value << " in\n" << log.all();
}
