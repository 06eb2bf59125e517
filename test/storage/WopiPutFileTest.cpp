// PutFile, PutRelativeFile and RenameFile against the test WOPI host: the headers sent, the
// result of every status, and what a successful answer changes.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "TimeUtil.hpp"
#include "WopiPutFile.hpp"
#include "WopiStorageFixture.hpp"

namespace
{
using Result = StorageBase::SaveResult::Result;

// The modified time a document from loaded() starts with. Saves send it back as the timestamp
// header until an answer with a readable LastModifiedTime replaces it, so several tests use it as
// the expected header value.
const std::string Stamp = "2024-05-06T07:08:09.123456Z";

/// The names of the headers among the given ones, in the order received.
std::vector<std::string> namesAmong(const Poco::JSON::Object::Ptr& record,
                                    const std::vector<std::string>& wanted)
{
    // Matching ignores case but records the spelling of the wanted list, so results compare
    // directly. A header received twice is listed twice and makes the comparison fail.
    std::vector<std::string> names;
    for (const auto& header : WopiHost::headers(record))
        for (const std::string& name : wanted)
            if (Poco::icompare(header.first, name) == 0)
                names.push_back(name);
    return names;
}

// Covers the headers of all three operations, so comparing a filtered request with an expected
// list also proves that the others were not sent. Headers outside this list, such as Content-Type,
// are ignored.
const std::vector<std::string> PutHeaders
    = { "X-WOPI-Override",        "X-WOPI-Lock",           "X-ZORV-WOPI-IsModifiedByUser",
        "X-ZORV-WOPI-IsAutosave", "X-ZORV-WOPI-IsExitSave", "X-ZORV-WOPI-ExtendedData",
        "X-ZORV-WOPI-Timestamp",  "X-WOPI-Size",            "X-WOPI-SuggestedTarget",
        "X-WOPI-RequestedName" };
} // namespace

// Sets up the common start of the save tests: a document that was loaded from the host and then
// changed locally. saveLocalFileToStorage picks the operation from its last three arguments: a
// path and a name give PutRelativeFile, a name with true gives RenameFile, and empty strings with
// false give PutFile.
class WopiPutFileTest : public WopiStorageTest
{
protected:
    /// A document of the host loaded into the jail; with lock support when asked.
    std::unique_ptr<WopiStorage> loaded(bool supportsLocks)
    {
        Poco::JSON::Object fileInfo = info("doc.odt");
        fileInfo.set("SupportsLocks", supportsLocks);
        host->setFileInfo("p", fileInfo);
        host->setContents("p", "original");
        std::unique_ptr<WopiStorage> storage = loadedInfo("p", token);
        // Has to come before the local edit, since it creates the file that getRootFilePath names.
        storage->loadStorageFileToLocal(token, cookies, lock, "");
        // Differs from the "original" on the host, so the host's contents tell whether an upload
        // took place.
        writeFile(storage->getRootFilePath(), "edited document");
        return storage;
    }

    StorageBase::SaveResult save(WopiStorage& storage)
    {
        return storage.saveLocalFileToStorage(token, cookies, lock, "", "", false);
    }
};

TEST_F(WopiPutFileTest, PlainSaveSendsItsHeadersInOrderWithTheTimestamp)
{
    std::unique_ptr<WopiStorage> storage = loaded(true);
    // The flags are true, false and true, so a header that carried its neighbour's value would be
    // noticed, and a false flag is seen to be sent as "false" and not left out.
    storage->setUserModified(true);
    storage->setIsAutosave(false);
    storage->setIsExitSave(true);
    storage->setExtendedData("CustomFlag=Yes");

    EXPECT_EQ(Result::OK, save(*storage).getResult());
    EXPECT_EQ("edited document", host->contents("p").value_or(""));

    const auto record = only("PUT");
    EXPECT_EQ("POST", text(record, "method"));
    EXPECT_EQ("/wopi/files/p/contents", text(record, "path"));
    // The order is compared too, since the expected list is in the order of sending.
    EXPECT_EQ((std::vector<std::string>{ "X-WOPI-Override", "X-WOPI-Lock",
                                         "X-ZORV-WOPI-IsModifiedByUser", "X-ZORV-WOPI-IsAutosave",
                                         "X-ZORV-WOPI-IsExitSave", "X-ZORV-WOPI-ExtendedData",
                                         "X-ZORV-WOPI-Timestamp" }),
              namesAmong(record, PutHeaders));
    EXPECT_EQ("PUT", WopiHost::header(record, "X-WOPI-Override").value_or(""));
    EXPECT_EQ(lock.lockToken(), WopiHost::header(record, "X-WOPI-Lock").value_or(""));
    EXPECT_EQ("true", WopiHost::header(record, "X-ZORV-WOPI-IsModifiedByUser").value_or(""));
    EXPECT_EQ("false", WopiHost::header(record, "X-ZORV-WOPI-IsAutosave").value_or(""));
    EXPECT_EQ("true", WopiHost::header(record, "X-ZORV-WOPI-IsExitSave").value_or(""));
    EXPECT_EQ("CustomFlag=Yes", WopiHost::header(record, "X-ZORV-WOPI-ExtendedData").value_or(""));
    EXPECT_EQ(Stamp, WopiHost::header(record, "X-ZORV-WOPI-Timestamp").value_or(""));
    EXPECT_EQ("application/octet-stream", WopiHost::header(record, "Content-Type").value_or(""));
    // "edited document" is 15 bytes long.
    EXPECT_EQ("15", WopiHost::header(record, "Content-Length").value_or(""));
}

TEST_F(WopiPutFileTest, WithoutLockSupportNoLockIsSent)
{
    std::unique_ptr<WopiStorage> storage = loaded(false);
    EXPECT_EQ(Result::OK, save(*storage).getResult());
    // The three flag headers are sent even though this test sets none of them, while the extended
    // data header is absent when no data was set.
    EXPECT_EQ((std::vector<std::string>{ "X-WOPI-Override", "X-ZORV-WOPI-IsModifiedByUser",
                                         "X-ZORV-WOPI-IsAutosave", "X-ZORV-WOPI-IsExitSave",
                                         "X-ZORV-WOPI-Timestamp" }),
              namesAmong(only("PUT"), PutHeaders));
}

TEST_F(WopiPutFileTest, AForcedSaveSendsNoTimestampUntilASuccess)
{
    std::unique_ptr<WopiStorage> storage = loaded(false);
    storage->forceSave();
    // Serves the first save only. The second is answered by the host itself with usable JSON,
    // which clears the forced state, so the third save is the first to carry a timestamp again.
    host->script({ "PUT", 200, std::string("not json") });
    EXPECT_EQ(Result::OK, save(*storage).getResult());
    // The save counts as successful by its status alone, but the forced state stays until an
    // answer can be parsed.
    EXPECT_TRUE(storage->getForceSave()) << "an answer without JSON clears nothing";
    EXPECT_EQ(Result::OK, save(*storage).getResult());
    EXPECT_FALSE(storage->getForceSave());
    EXPECT_EQ(Result::OK, save(*storage).getResult());

    const auto puts = host->requests("PUT");
    ASSERT_EQ(3u, puts.size());
    EXPECT_FALSE(WopiHost::header(puts[0], "X-ZORV-WOPI-Timestamp"));
    EXPECT_FALSE(WopiHost::header(puts[1], "X-ZORV-WOPI-Timestamp"));
    EXPECT_TRUE(WopiHost::header(puts[2], "X-ZORV-WOPI-Timestamp"));
}

TEST_F(WopiPutFileTest, EveryStatusGivesItsResult)
{
    struct Case
    {
        int status;
        const char* body;
        Result result;
    };
    // For 409 the body decides: code 1010 gives DOCUMENTCONFLICT, while another code, an empty
    // body or plain text gives CONFLICT. Statuses without a result of their own, here 302 and 400,
    // become SAVEFAILED.
    const std::vector<Case> cases = {
        { 200, "{}", Result::OK },
        { 401, "", Result::CODE401 },
        { 403, "", Result::CODE403 },
        { 404, "", Result::CODE404 },
        { 409, "{\"ZORVStatusCode\":1010}", Result::DOCUMENTCONFLICT },
        { 409, "{\"ZORVStatusCode\":1011}", Result::CONFLICT },
        { 409, "", Result::CONFLICT },
        { 409, "conflict", Result::CONFLICT },
        { 413, "", Result::SAVEDISKFULL },
        { 499, "", Result::CODE499 },
        { 500, "broken", Result::CODE500 },
        { 501, "", Result::CODE501 },
        { 551, "quota", Result::CODE551 },
        { 302, "", Result::SAVEFAILED },
        { 400, "", Result::SAVEFAILED },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.status << " " << c.body);
        host->reset();
        std::unique_ptr<WopiStorage> storage = loaded(false);
        host->script({ "PUT", c.status, std::string(c.body) });
        LogCapture log;
        const StorageBase::SaveResult result = save(*storage);
        EXPECT_EQ(c.result, result.getResult());
        // The body is handed on unchanged as the error message, even for a success.
        EXPECT_EQ(c.body, result.getErrorMsg());
        // The status alone: a 409 body decides between the two conflicts.
        EXPECT_EQ(c.status == 409 ? Result::CONFLICT : c.result, Wopi::resultForStatus(c.status));
        // Only statuses without their own result are logged as unexpected, and just once; for the
        // known ones the count must be zero.
        const std::size_t unexpected = c.result == Result::SAVEFAILED ? 1 : 0;
        EXPECT_EQ(unexpected, log.countLevel("ERR", "Unexpected response to WOPI::PutFile : "
                                                        + std::to_string(c.status)))
            << log.all();
    }
}

TEST_F(WopiPutFileTest, AnAnswerWithoutLastModifiedTimeKeepsThePreviousTime)
{
    std::unique_ptr<WopiStorage> storage = loaded(false);
    const auto before = storage->getFileInfo().getModifiedTime();
    // A precondition for the rest: the document really starts at the known time, so an unchanged
    // value below means it was kept.
    ASSERT_EQ(Stamp, Util::getIso8601FracformatTime(before));

    // One body lacks the field, the other has a value that is no time; both still count as a
    // successful save.
    for (const char* body : { "{}", "{\"LastModifiedTime\":\"not a time\"}" })
    {
        SCOPED_TRACE(body);
        host->script({ "PUT", 200, std::string(body) });
        LogCapture log;
        EXPECT_EQ(Result::OK, save(*storage).getResult());
        EXPECT_EQ(before, storage->getFileInfo().getModifiedTime());
        EXPECT_EQ(1u, log.countLevel("WRN", "the previous modified time stays")) << log.all();
    }

    // The next save still sends the time the host knows.
    EXPECT_EQ(Result::OK, save(*storage).getResult());
    // Index 2 is the third request, after the two scripted saves of the loop.
    EXPECT_EQ(Stamp, WopiHost::header(host->requests("PUT")[2], "X-ZORV-WOPI-Timestamp").value_or(""));

    host->script({ "PUT", 200, std::string("{\"LastModifiedTime\":\"2025-01-02T03:04:05.5Z\"}") });
    EXPECT_EQ(Result::OK, save(*storage).getResult());
    // The fraction is padded to six digits, so .5 comes back as .500000.
    EXPECT_EQ("2025-01-02T03:04:05.500000Z",
              Util::getIso8601FracformatTime(storage->getFileInfo().getModifiedTime()));
}

TEST_F(WopiPutFileTest, SaveAsSendsTheSizeAndTheUtf7SuggestedTarget)
{
    std::unique_ptr<WopiStorage> storage = loaded(true);
    // Save-as uploads this separate file, not the loaded document, which must keep its own
    // contents as checked below.
    const std::string copy = jail.write("out/copy.odt", "saved as");
    const StorageBase::SaveResult result = storage->saveLocalFileToStorage(
        token, cookies, lock, copy, "\xC3\xA9.odt", false);

    ASSERT_EQ(Result::OK, result.getResult());
    // The caller gets the name in UTF-8; UTF-7 is used only in the request header.
    EXPECT_EQ("\xC3\xA9.odt", result.getSaveAsName());
    const std::string prefix = host->fileUri("p-");
    ASSERT_EQ(0u, result.getSaveAsUrl().find(prefix)) << result.getSaveAsUrl();
    // Cutting off the common start of the file addresses leaves the id of the new file, under
    // which the host must hold the uploaded bytes.
    EXPECT_EQ("saved as", host->contents(result.getSaveAsUrl().substr(host->fileUri("").size()))
                              .value_or(""));
    EXPECT_EQ("edited document", readFile(storage->getRootFilePath()));

    const auto record = only("PUT_RELATIVE");
    EXPECT_EQ("/wopi/files/p", text(record, "path"));
    EXPECT_EQ("access_token=tok%2Ben%2F1", text(record, "query"));
    // No lock header is sent although the document supports locks, and no save flags or timestamp
    // either, since the request creates another file.
    EXPECT_EQ((std::vector<std::string>{ "X-WOPI-Override", "X-WOPI-Size", "X-WOPI-SuggestedTarget" }),
              namesAmong(record, PutHeaders));
    // "saved as" is 8 bytes long.
    EXPECT_EQ("8", WopiHost::header(record, "X-WOPI-Size").value_or(""));
    EXPECT_EQ("+AOk.odt", WopiHost::header(record, "X-WOPI-SuggestedTarget").value_or(""));
}

TEST_F(WopiPutFileTest, RenameSendsTheRequestedName)
{
    std::unique_ptr<WopiStorage> storage = loaded(true);
    // The literal is split because a hex escape takes in all the hex digits that follow, and the
    // "c" of "cher" is one.
    const StorageBase::SaveResult result
        = storage->saveLocalFileToStorage(token, cookies, lock, "", "B\xC3\xBC" "cher", true);
    ASSERT_EQ(Result::OK, result.getResult());
    EXPECT_EQ("B\xC3\xBC" "cher", result.getSaveAsName());

    const auto record = only("RENAME_FILE");
    EXPECT_EQ("/wopi/files/p", text(record, "path"));
    EXPECT_EQ((std::vector<std::string>{ "X-WOPI-Override", "X-WOPI-RequestedName" }),
              namesAmong(record, PutHeaders));
    // U+00FC encodes to "APw", and the minus is needed because a letter follows.
    EXPECT_EQ("B+APw-cher", WopiHost::header(record, "X-WOPI-RequestedName").value_or(""));
}

TEST_F(WopiPutFileTest, NamesWithControlCharactersAreNeverSent)
{
    std::unique_ptr<WopiStorage> storage = loaded(true);
    const std::string copy = jail.write("out/copy.odt", "saved as");
    // A CR LF inside a header value would end the header and let the rest be read as another one.
    const std::string injected = "a.odt\r\nX-Injected: 1";
    EXPECT_EQ(Result::SAVEFAILED,
              storage->saveLocalFileToStorage(token, cookies, lock, copy, injected, false)
                  .getResult());
    EXPECT_EQ(Result::SAVEFAILED,
              storage->saveLocalFileToStorage(token, cookies, lock, "", injected, true).getResult());
    // A single tab is enough to refuse the name; it need not contain a line break.
    EXPECT_EQ(Result::SAVEFAILED,
              storage->saveLocalFileToStorage(token, cookies, lock, "", "tab\tname", true)
                  .getResult());
    // The refusal comes before any request, so the host does not see a shortened or altered name.
    EXPECT_TRUE(host->requests("PUT_RELATIVE").empty());
    EXPECT_TRUE(host->requests("RENAME_FILE").empty());
}

// Unlike a bad name, bad extended data does not fail the save: the document is still uploaded and
// just this header is dropped.
TEST_F(WopiPutFileTest, ExtendedDataWithControlCharactersIsLeftOut)
{
    std::unique_ptr<WopiStorage> storage = loaded(false);
    storage->setExtendedData("a=1\r\nX-Injected: 1");
    EXPECT_EQ(Result::OK, save(*storage).getResult());
    const auto record = only("PUT");
    EXPECT_FALSE(WopiHost::header(record, "X-ZORV-WOPI-ExtendedData"));
    EXPECT_FALSE(WopiHost::header(record, "X-Injected"));
}

TEST_F(WopiPutFileTest, ADocumentThatCannotBeReadIsNotUploaded)
{
    std::unique_ptr<WopiStorage> storage = loaded(false);
    ::unlink(storage->getRootFilePath().c_str());
    // The missing file is noticed before a request goes out, so the host's copy is not replaced by
    // an empty one.
    EXPECT_EQ(Result::SAVEFAILED, save(*storage).getResult());
    EXPECT_TRUE(host->requests("PUT").empty());
    EXPECT_EQ("original", host->contents("p").value_or(""));
}

TEST_F(WopiPutFileTest, FailuresWithoutAStatusAreSaveFailures)
{
    std::unique_ptr<WopiStorage> storage = loaded(false);
    // No request with a status stands behind this failure; it comes from the authorization passed
    // in, and the result is the general one.
    EXPECT_EQ(Result::SAVEFAILED,
              storage->saveLocalFileToStorage(none, cookies, lock, "", "", false).getResult());

    // Nothing is expected to listen on this local port, so the connection fails and there is no
    // status to map.
    std::unique_ptr<WopiStorage> unreachable = makeStorage("http://127.0.0.1:1/wopi/files/p");
    const std::string local = jail.write("u/doc.odt", "doc");
    // This storage loaded nothing, so its local file is set by hand. Without a readable file the
    // save would fail for that reason and the connection would not be tried.
    unreachable->setRootFilePath(local);
    EXPECT_EQ(Result::SAVEFAILED,
              unreachable->saveLocalFileToStorage(token, cookies, lock, "", "", false).getResult());
}

TEST_F(WopiPutFileTest, TheHostsNewNameIsOneLineAndItsUrlOnlyHttp)
{
    // 300 characters of 2 bytes make 600 bytes. The expected 254 bytes are 127 whole characters,
    // so the cut does not split one.
    std::string e300;
    for (int i = 0; i < 300; ++i)
        e300 += "\xC3\xA9";
    const std::string web = host->fileUri("p-new");
    struct Case
    {
        std::string name;
        std::string url;
        std::string shownName;
        std::string shownUrl;
    };
    // A line break in a name becomes one space, including U+0085 and U+2028, which take 2 and 3
    // bytes. An address is kept only as http or https, in either letter case, and is dropped when
    // it holds a line break or is as long as the 9000-character one. The save succeeds regardless.
    const std::vector<Case> cases = {
        { "new\nname\r.odt", web, "new name .odt", web },
        { "a\xC2\x85" "b\xE2\x80\xA8.odt", "HTTPS://other.example/x", "a b .odt",
          "HTTPS://other.example/x" },
        { e300, web, e300.substr(0, 254), web },
        { "x.odt", "javascript:alert(1)", "x.odt", "" },
        { "x.odt", "file:///etc/passwd", "x.odt", "" },
        { "x.odt", "data:text/html,<b>", "x.odt", "" },
        { "x.odt", web + "\n" + web, "x.odt", "" },
        { "x.odt", "http://h/" + std::string(9000, 'u'), "x.odt", "" },
    };
    for (const Case& c : cases)
    {
        // Shortened because one of the addresses has more than 9000 characters.
        SCOPED_TRACE(c.url.substr(0, 40));
        // Both operations must treat the answer alike, so each case runs once as save-as and once
        // as rename.
        for (const bool rename : { false, true })
        {
            std::unique_ptr<WopiStorage> storage = loaded(true);
            const std::string copy = jail.write("out/copy.odt", "saved as");
            // Building the answer as a JSON object escapes the line breaks in the values, so the
            // body stays valid and they reach the storage intact.
            Poco::JSON::Object answer;
            answer.set("Name", c.name);
            answer.set("Url", c.url);
            std::ostringstream body;
            answer.stringify(body);
            host->script({ rename ? "RENAME_FILE" : "PUT_RELATIVE", 200, body.str() });
            // The requested "asked.odt" matches none of the expected names, so the name in the
            // result must come from the host's answer.
            const StorageBase::SaveResult result = storage->saveLocalFileToStorage(
                token, cookies, lock, rename ? "" : copy, "asked.odt", rename);
            ASSERT_EQ(Result::OK, result.getResult());
            EXPECT_EQ(c.shownName, result.getSaveAsName());
            EXPECT_EQ(c.shownUrl, result.getSaveAsUrl());
        }
    }
}
