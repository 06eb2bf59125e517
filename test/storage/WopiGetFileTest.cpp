// GetFile against the test WOPI host: which source is used, where the document lands, and that
// a failed or cut download never becomes the document.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "WopiStorageFixture.hpp"

namespace
{
// Where a document lands below the local root. The same file is reached under JailPath from inside
// the jail.
const std::string LocalRoot = std::string("user/docs/doc1");

std::set<std::string> entriesOf(const std::string& dir)
{
    // Only the direct entries are listed, temporary files included, so a partial download left
    // behind shows up. A directory that does not exist makes the iterator throw.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

TEST_F(WopiStorageTest, DefaultSourceIsTheContentsWithTheQueryAndTheToken)
{
    host->setFileInfo("123", info("Report.odt"));
    host->setContents("123", "the document");
    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("123") + "?x=1");
    storage->getWOPIFileInfo(token, cookies, lock);

    // One file has two names: the returned path is the one seen from inside the jail, and
    // getRootFilePath() gives the one on the server.
    EXPECT_EQ(std::string(JailPath) + "/Report.odt",
              storage->loadStorageFileToLocal(token, cookies, lock, ""));
    EXPECT_TRUE(storage->isLoaded());
    EXPECT_EQ(jail / LocalRoot + "/Report.odt", storage->getRootFilePath());
    EXPECT_EQ("the document", readFile(storage->getRootFilePath()));

    const auto record = only("GetFile");
    EXPECT_EQ("/wopi/files/123/contents", text(record, "path"));
    // The path part gains /contents while the caller's query stays in front of the token. The
    // token is escaped, plus as %2B and slash as %2F, because a bare plus in a query can be read
    // as a space.
    EXPECT_EQ("x=1&access_token=tok%2Ben%2F1", text(record, "query"));
}

TEST_F(WopiStorageTest, WithoutCapabilitiesTheKitGetsTheServerPath)
{
    host->setFileInfo("r", info("a.odt"));
    host->setContents("r", "doc");
    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    // A global switch, put back right after the load so that the expectation and later tests run
    // without it.
    ZORVWSD::NoCapsForKit = true;
    const std::string path = storage->loadStorageFileToLocal(token, cookies, lock, "");
    ZORVWSD::NoCapsForKit = false;
    EXPECT_EQ(jail / LocalRoot + "/a.odt", path);
}

TEST_F(WopiStorageTest, FileUrlIsPreferredAndFallsBackToTheContents)
{
    struct Case
    {
        const char* name;
        int downloadStatus;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "FileUrl answers", 200, "from FileUrl" },
        { "FileUrl missing", 404, "from contents" },
        { "FileUrl failing", 500, "from contents" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->reset();
        Poco::JSON::Object fileInfo = info("doc.odt");
        fileInfo.set("FileUrl", host->downloadUrl("doc.odt") + "?sig=1");
        host->setFileInfo("r", fileInfo);
        host->setContents("r", "from contents");
        host->setDownload("doc.odt", "from FileUrl");
        // The script answers one request in place of the stored download, so the FileUrl exists
        // but fails once.
        if (c.downloadStatus != 200)
            host->script({ "Download", c.downloadStatus, std::string("no") });

        std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
        storage->loadStorageFileToLocal(token, cookies, lock, "");
        EXPECT_EQ(c.expected, readFile(storage->getRootFilePath()));
        // One request in each case: a FileUrl that fails is not tried again.
        EXPECT_EQ(1u, host->requests("Download").size());
        // The contents are asked for only after the FileUrl has failed.
        EXPECT_EQ(c.downloadStatus == 200 ? 0u : 1u, host->requests("GetFile").size());
    }
}

TEST_F(WopiStorageTest, TemplateSourceIsUsedAloneAndItsFailureEndsTheLoad)
{
    // Each of the three sources holds a different text, so the loaded file tells which one was
    // used.
    Poco::JSON::Object fileInfo = info("new.odt");
    fileInfo.set("FileUrl", host->downloadUrl("doc.odt"));
    host->setFileInfo("r", fileInfo);
    host->setContents("r", "contents");
    host->setDownload("doc.odt", "file url");
    host->setDownload("tpl.ott", "template");

    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    storage->loadStorageFileToLocal(token, cookies, lock, host->downloadUrl("tpl.ott"));
    EXPECT_EQ("template", readFile(storage->getRootFilePath()));

    // The second load meets a failing template while the FileUrl and the contents would both still
    // answer. Falling back to them would open another document in place of the template.
    host->script({ "Download", 404 });
    std::unique_ptr<WopiStorage> failing = loadedInfo("r", token);
    EXPECT_THROW(failing->loadStorageFileToLocal(token, cookies, lock, host->downloadUrl("tpl.ott")),
                 StorageConnectionException);
    EXPECT_FALSE(failing->isLoaded());
    // One download for each load; a third would mean that the FileUrl had been tried.
    EXPECT_EQ(2u, host->requests("Download").size());
    EXPECT_TRUE(host->requests("GetFile").empty());
}

TEST_F(WopiStorageTest, ACutTransferNeverBecomesTheDocument)
{
    host->setFileInfo("r", info("doc.odt"));
    host->setContents("r", "0123456789");
    // An earlier copy lies under the very name the download would take, so writing straight into
    // that file would destroy it.
    const std::string previous = jail.write(LocalRoot + "/doc.odt", "previous");
    WopiHost::Answer cut{ "GetFile" };
    // The host announces 1000 bytes and sends ten, so only the comparison of the two lengths shows
    // that the document is incomplete.
    cut.contentLength = 1000;
    host->script(cut);

    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    EXPECT_THROW(storage->loadStorageFileToLocal(token, cookies, lock, ""),
                 StorageConnectionException);
    EXPECT_FALSE(storage->isLoaded());
    EXPECT_EQ("", storage->getRootFilePath());
    EXPECT_EQ("previous", readFile(previous));
    // The old copy is alone in its directory: the partial download has been removed, not left
    // under another name.
    EXPECT_EQ((std::set<std::string>{ "doc.odt" }), entriesOf(jail / LocalRoot));
}

TEST_F(WopiStorageTest, AFailedDownloadIsALoadFailure)
{
    struct Case
    {
        const char* name;
        int status;
        bool credentials;
    };
    const std::vector<Case> cases = {
        { "no credentials", 200, false },
        { "refused", 401, true },
        { "missing", 404, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->reset();
        host->setFileInfo("r", info("doc.odt"));
        host->setContents("r", "doc");
        if (c.status != 200)
            host->script({ "GetFile", c.status, std::string("denied") });
        // CheckFileInfo runs with the token in each case, so even the failure without credentials
        // has to come from the load below.
        std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
        EXPECT_THROW(storage->loadStorageFileToLocal(c.credentials ? token : none, cookies, lock, ""),
                     ZorvException);
        EXPECT_FALSE(storage->isLoaded());
    }
}

TEST_F(WopiStorageTest, LocalNameIsASafeBaseNameOfTheHostsName)
{
    struct Case
    {
        const char* baseFileName;
        const char* local;
    };
    // Only the last part of the path is kept. A name that leaves nothing usable becomes
    // "document", and the line break is replaced by an underscore.
    const std::vector<Case> cases = {
        { "../../../escape.odt", "escape.odt" },
        { "/etc/passwd", "passwd" },
        { "..", "document" },
        { "", "document" },
        { "line\nbreak.odt", "line_break.odt" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.baseFileName);
        host->reset();
        host->setFileInfo("r", info(c.baseFileName));
        host->setContents("r", "doc");
        // Each case has a root of its own, so the listing at the end shows what this load alone
        // created.
        TempDir root;
        std::unique_ptr<WopiStorage> storage
            = std::make_unique<WopiStorage>(Poco::URI(host->fileUri("r")), root.path(), JailPath);
        storage->getWOPIFileInfo(token, cookies, lock);
        EXPECT_EQ(std::string(JailPath) + '/' + c.local,
                  storage->loadStorageFileToLocal(token, cookies, lock, ""));
        EXPECT_EQ(root / LocalRoot + '/' + c.local, storage->getRootFilePath());
        EXPECT_EQ("doc", readFile(storage->getRootFilePath()));
        // From user/docs/doc1, the three steps up in ../../../escape.odt would end in this root,
        // and the file would be listed here beside "user".
        EXPECT_EQ((std::set<std::string>{ "user" }), root.entries());
    }
}

TEST_F(WopiStorageTest, AnEmptyBodyIsAnEmptyDocument)
{
    host->setFileInfo("r", info("empty.odt"));
    host->setContents("r", "");
    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    storage->loadStorageFileToLocal(token, cookies, lock, "");
    EXPECT_TRUE(storage->isLoaded());
    // Checked apart from the content, because an empty text alone may not tell an empty file from
    // a missing one.
    EXPECT_TRUE(Poco::File(storage->getRootFilePath()).exists());
    EXPECT_EQ("", readFile(storage->getRootFilePath()));
}
