// The broker's saves against a scripted storage: what each upload result tells the clients,
// when an upload is skipped or forced, autosave decisions at chosen times, the bounded retries
// of a final upload with its recovery copy, and a save the kit left in its jail at the end.
#include "DocumentBrokerSaveFixture.hpp"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "../support/LogCapture.hpp"

namespace
{
using namespace std::chrono_literals;
using Result = StorageBase::SaveResult::Result;
using Clock = std::chrono::steady_clock;

// Adds to the shared fixture what the recovery and final save tests need. The tests play the kit
// themselves: they write the jailed file, then call saveToStorage() with the result the kit would
// have reported.
class DocumentBrokerSaveTest : public DocumentBrokerSaveFixture
{
protected:
    // With an error code passed in, a directory that does not exist yields no entries instead of
    // an exception, so "no recovery made" comes back as an empty list.
    std::vector<std::string> recoveryFiles() const
    {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir.path() + "/recovery", error))
            files.push_back(entry.path().string());
        return files;
    }

    /// The jailed file rewritten with the same size in the same second as before.
    void rewriteWithinTheSameSecond(const std::string& bytes)
    {
        // The old times have to be read before the write, which changes them.
        struct stat before;
        ASSERT_EQ(0, ::stat(jailedPath().c_str(), &before));
        writeJailed(bytes);
        // One nanosecond later is enough to differ. At 999999999 the value goes to 0 instead of
        // carrying over, which would move the file into the next second and defeat the purpose.
        const long nanos = before.st_mtim.tv_nsec == 999999999 ? 0 : before.st_mtim.tv_nsec + 1;
        const timespec times[2] = { before.st_atim, { before.st_mtim.tv_sec, nanos } };
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, jailedPath().c_str(), times, 0));
    }

    /// The only editor leaves: the broker asks the kit for its final save.
    void lastEditorLeaves()
    {
        // The flag comes first: it gives the broker something to save when its last session goes,
        // and so a reason to keep that session until the kit has answered.
        broker->setModified(true);
        broker->removeSession("s1");
        ASSERT_FALSE(broker->isStopped()) << "the session waits for its save";
    }
};
} // namespace

// Covers who hears about a failed upload. The saving session gets the storage message; the other
// session gets it only for a full disk and a document conflict. The save result, where there is
// one, goes to both.
TEST_F(DocumentBrokerSaveTest, EachUploadResultGivesItsMessagesAndSaveResult)
{
    const std::string none;
    struct Case
    {
        Result result;
        std::string toSaving;
        std::string toOther;
        std::string saveResult;
        bool errorFromStorage;
    };
    // CONFLICT and CODE499 give a bare warning to the saving session and no save result. The last
    // column marks the results whose save result also carries the text returned by the storage
    // host.
    const Case cases[] = {
        { Result::SAVEDISKFULL, "error: cmd=storage kind=savediskfull",
          "error: cmd=storage kind=savediskfull", "Disk full", true },
        { Result::CODE401, "error: cmd=storage kind=code401", none,
          "This certification has expired or is invalid.", false },
        { Result::CODE403, "error: cmd=storage kind=code403", none,
          "The file contains personal or sensitive information", false },
        { Result::DOCUMENTCONFLICT, "error: cmd=storage kind=documentconflict",
          "error: cmd=storage kind=documentconflict", "Conflict: Document changed in storage", true },
        { Result::CONFLICT, "warning: ", none, none, false },
        { Result::SAVEFAILED, "error: cmd=storage kind=savefailed", none, "Save failed", true },
        { Result::CODE404, "error: cmd=storage kind=code404", none,
          "It may not have write permission for this file.", false },
        { Result::CODE413, "error: cmd=storage kind=code413", none,
          "It may be that the file capacity has exceeded the upload limit.", false },
        { Result::CODE500, "error: cmd=storage kind=code500", none,
          "Server error or connection timeout.", false },
        { Result::CODE501, "error: cmd=storage kind=code501", none,
          "This operation is not supported.", false },
        { Result::CODE499, "warning: ", none, none, false },
        { Result::CODE551, "error: cmd=storage kind=code551", none,
          "The file contains sensitive data or does not have writing permission.", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("result " + std::to_string(static_cast<int>(c.result)));
        // Each case opens the document afresh, so uploads, messages and the last save's outcome
        // start from nothing.
        open();
        admit("s2");
        // The double quotes are deliberate: they come back as single quotes in the expected save
        // result below.
        storage->errorBody = "host says \"no\"";
        storage->saveAnswers = { c.result };
        broker->setModified(true);
        // A requested save is uploaded even when the jailed file looks untouched, so the scripted
        // answer is sure to be reached.
        ASSERT_TRUE(broker->sendUnoSave("s1"));

        EXPECT_FALSE(broker->saveToStorage("s1", true));
        EXPECT_EQ(1u, storage->uploads.size());
        // Of these failures, a document conflict alone leaves the last save counted as successful.
        EXPECT_EQ(c.result == Result::DOCUMENTCONFLICT, broker->isLastStorageSaveSuccessful());
        EXPECT_FALSE(broker->isStopped());

        // The lists are compared whole, so the order is fixed too: the storage message first, then
        // the save result.
        std::vector<std::string> expectedSaving = { c.toSaving };
        std::vector<std::string> expectedOther;
        if (!c.toOther.empty())
            expectedOther.push_back(c.toOther);
        if (!c.saveResult.empty())
        {
            const std::string result =
                saveResult(false, c.saveResult, c.errorFromStorage ? "host says 'no'" : "");
            expectedSaving.push_back(result);
            expectedOther.push_back(result);
        }
        EXPECT_EQ(expectedSaving, sent("s1"));
        EXPECT_EQ(expectedOther, sent("s2"));
    }
}

// Unlike in the table above, the document was never marked modified, so there are no edits to
// choose between and the sessions are closed with the conflict as the reason.
TEST_F(DocumentBrokerSaveTest, AConflictOnAnUnmodifiedDocumentClosesIt)
{
    admit("s2");
    storage->saveAnswers = { Result::DOCUMENTCONFLICT };
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    broker->saveToStorage("s1", true);
    EXPECT_TRUE(has(sent("s2"), "close: documentconflict"));
    EXPECT_TRUE(broker->isDocumentChangedInStorage());
}

TEST_F(DocumentBrokerSaveTest, ASuccessfulUploadAnswersWithTheModificationTime)
{
    // The time is in microseconds since the epoch, and its fraction, 123456, has to reach the
    // clients unshortened.
    storage->setFileInfo(StorageBase::FileInfo(
        "doc.odt", "owner", Util::StorageTime(1700000000123456us)));
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    EXPECT_TRUE(broker->saveToStorage("s1", true));
    EXPECT_TRUE(broker->isLastStorageSaveSuccessful());
    // To the saving session, then to every session.
    EXPECT_EQ((std::vector<std::string>{ "lastmodtime: 2023-11-14T22:13:20.123456Z",
                                         "lastmodtime: 2023-11-14T22:13:20.123456Z" }),
              sent("s1"));
}

// Three things decide: whether a save was requested, what the kit reported, and whether the jailed
// file changed since the last upload. Forcing overrides a skip, but it does not override a failed
// kit save.
TEST_F(DocumentBrokerSaveTest, WhatIsUploadedAndWhatIsSkipped)
{
    struct Case
    {
        const char* name;
        bool requested; // a save command preceded the result
        bool success;
        const char* result;
        bool force;
        bool rewritten; // the kit wrote the jailed file in the same second, same size
        bool uploads;
        const char* answer; // the save result text when skipped, else empty
    };
    // The kit reports "unmodified" with success false, yet that is a skip and not a failure. False
    // with an empty result is the real failure, and then nothing is uploaded, not even a rewritten
    // file.
    const Case cases[] = {
        { "kit: unmodified", true, false, "unmodified", false, false, false, "unmodified" },
        { "kit: unmodified, forced", true, false, "unmodified", true, false, true, "" },
        { "requested, file untouched", true, true, "", false, false, true, "" },
        { "unrequested, file untouched", false, true, "", false, false, false, "unmodified" },
        { "unrequested, rewritten in the same second", false, true, "", false, true, true, "" },
        { "unrequested, forced", false, true, "", true, false, true, "" },
        { "kit failed", true, false, "", false, true, false, "" },
        { "kit failed, forced", true, false, "", true, true, false, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        open();
        if (c.requested)
        {
            ASSERT_TRUE(broker->sendUnoSave("s1"));
        }
        if (c.rewritten)
            rewriteWithinTheSameSecond("FIRST");
        // Reading the messages also takes them out, so what is read after the save result belongs
        // to that result alone.
        sent("s1");

        const bool uploaded = broker->saveToStorage("s1", c.success, c.result, c.force);
        EXPECT_EQ(c.uploads ? 1u : 0u, storage->uploads.size());
        const std::vector<std::string> messages = sent("s1");
        // A skip counts as success: the call returns true and the clients are told "unmodified".
        if (*c.answer)
        {
            EXPECT_TRUE(uploaded);
            EXPECT_EQ((std::vector<std::string>{ saveResult(true, c.answer) }), messages);
        }
        // A failed kit save looks the same to the client whether or not the upload was forced.
        if (!c.success && std::string(c.result).empty())
        {
            EXPECT_FALSE(uploaded);
            EXPECT_EQ((std::vector<std::string>{
                          "error: cmd=storage kind=savefailed",
                          saveResult(false, "Could not save document in CalveraKit") }),
                      messages);
        }
    }
}

// The broker remembers that the kit's last save failed. Forcing an upload in that state would
// store an old file and report it as saved, so it is refused until a kit save succeeds.
TEST_F(DocumentBrokerSaveTest, AForcedUploadAfterAFailedKitSaveWaitsForASuccessfulOne)
{
    broker->setModified(true);
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    EXPECT_FALSE(broker->saveToStorage("s1", false));
    sent("s1");

    // "savetostorage": the jailed file lacks the edits the kit failed to write.
    EXPECT_FALSE(broker->saveToStorage("s1", true, std::string(), true));
    EXPECT_TRUE(storage->uploads.empty());
    EXPECT_EQ((std::vector<std::string>{ "error: cmd=storage kind=savefailed",
                                         saveResult(false, "Could not save document in CalveraKit") }),
              sent("s1"));

    // Once the kit saves, forcing works again.
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    writeJailed("saved at last");
    EXPECT_TRUE(broker->saveToStorage("s1", true));
    // The file has not changed since the upload just before, and still the forced one goes out,
    // which makes two.
    EXPECT_TRUE(broker->saveToStorage("s1", true, std::string(), true));
    EXPECT_EQ(2u, storage->uploads.size());
}

// "Unmodified" from the kit means that it has nothing new to write, not that storage has the
// content. After a failed upload the jailed file is still ahead of storage, so the skip must not
// apply.
TEST_F(DocumentBrokerSaveTest, TheKitsUnmodifiedAfterAFailedUploadStillUploadsItsSave)
{
    broker->setModified(true);
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    writeJailed("first and typed");
    // Scripted answers are used up one per upload; once none are left, uploads succeed. The first
    // upload fails here and the second goes through.
    storage->saveAnswers = { Result::CODE500 };
    EXPECT_FALSE(broker->saveToStorage("s1", true));

    // The kit saved already: the next save finds nothing to write.
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    EXPECT_TRUE(broker->saveToStorage("s1", false, "unmodified"));
    ASSERT_EQ(2u, storage->uploads.size());
    EXPECT_EQ("first and typed", storage->uploadedBytes);
    EXPECT_FALSE(broker->isModified()) << "storage holds what the kit last wrote";

    // Stored now: a further "unmodified" is a plain skip, and the document is not modified.
    broker->setModified(true);
    // The flag is raised again so that the false checked at the end comes from this skip and not
    // from the earlier upload.
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    EXPECT_TRUE(broker->saveToStorage("s1", false, "unmodified"));
    EXPECT_EQ(2u, storage->uploads.size());
    EXPECT_FALSE(broker->isModified());
}

// The modified flag alone would keep a closing document waiting. The kit's answer settles it:
// nothing is left to store, so the next turn may stop the broker without an upload.
TEST_F(DocumentBrokerSaveTest, AClosingDocumentWhoseKitHasNothingToSaveStops)
{
    // A modified state the kit never took back: its "unmodified" answer ends the wait.
    broker->setModified(true);
    broker->closeDocument("ownertermination");
    const Clock::time_point now = Clock::now();
    // checkTurn() is one pass of the broker's loop at a time the test supplies, so no test has to
    // sleep.
    broker->checkTurn(now);
    ASSERT_FALSE(broker->isStopped()) << "the closing save was sent";
    EXPECT_TRUE(broker->saveToStorage("s1", false, "unmodified"));
    broker->checkTurn(now + 1s);
    EXPECT_TRUE(broker->isStopped());
    EXPECT_EQ("ownertermination", broker->getCloseReason());
    EXPECT_TRUE(storage->uploads.empty());
}

// An ending document with a save still unanswered waits up to EndingSaveWait. If the answer comes,
// its content is uploaded; if not, the broker stops anyway and logs which edits may be gone.
TEST_F(DocumentBrokerSaveTest, AnEndingDocumentWaitsForTheSaveOfABusyKitThenSaysWhatItGaveUp)
{
    for (const bool answered : { true, false })
    {
        SCOPED_TRACE(answered ? "the busy kit answers" : "the kit never answers");
        open();
        // The user's save went to a kit busy with other work, which never said "modified".
        ASSERT_TRUE(broker->autoSave(true, true));
        broker->closeDocument("ownertermination");
        const Clock::time_point start = Clock::now();
        LogCapture log;
        broker->checkTurn(start);
        broker->checkTurn(start + 6s);
        EXPECT_FALSE(broker->isStopped()) << "past the usual wait for an answer";
        // The limit itself still counts as waiting; the broker gives up only on the turn after it.
        broker->checkTurn(start + DocumentBroker::EndingSaveWait);
        EXPECT_FALSE(broker->isStopped());
        if (answered)
        {
            writeJailed("typed while busy");
            // The answer arrives at the very end of the wait and is still honoured: the file is
            // uploaded, and the next turn stops the broker with no warning in the log.
            EXPECT_TRUE(broker->saveToStorage("s1", true, std::string()));
            broker->checkTurn(start + DocumentBroker::EndingSaveWait + 1s);
            EXPECT_TRUE(broker->isStopped());
            EXPECT_EQ("typed while busy", storage->uploadedBytes);
            EXPECT_FALSE(log.contains("without the answer of its kit")) << log.all();
            continue;
        }
        broker->checkTurn(start + DocumentBroker::EndingSaveWait + 1s);
        EXPECT_TRUE(broker->isStopped());
        // Giving up keeps the reason the document was closed with, rather than replacing it with
        // one of its own.
        EXPECT_EQ("ownertermination", broker->getCloseReason());
        EXPECT_TRUE(storage->uploads.empty());
        EXPECT_TRUE(log.contains("ends (ownertermination) without the answer of its kit"))
            << log.all();
        EXPECT_TRUE(log.contains("Lost: the edits the kit holds unsaved")) << log.all();
    }
}

// The last argument chooses between a rename and a save under another name. A rename changes the
// document that all sessions share, so each is told and then closed to load it again; a save-as
// concerns the session that asked.
TEST_F(DocumentBrokerSaveTest, ARenameTellsEverySessionASaveAsOnlyTheSaving)
{
    admit("s2");
    storage->newName = "new name.odt";
    storage->newUrl = "http://host/wopi/files/2?access_token=t";
    // The rename is called with an empty path, where the save-as below passes the jailed file.
    EXPECT_TRUE(broker->saveAsToStorage("s1", "", "new name.odt", true));
    const std::vector<std::string> renamed = {
        "renamefile: filename=new%20name.odt url=http://host/wopi/files/2?access_token=t",
        "close: reloadafterrename"
    };
    EXPECT_EQ(renamed, sent("s1"));
    EXPECT_EQ(renamed, sent("s2"));

    EXPECT_TRUE(broker->saveAsToStorage("s1", jailedPath(), "new name.odt", false));
    // The name is sent twice: percent-encoded in filename, and as it stands in xfilename, which
    // comes last because it may contain spaces.
    EXPECT_EQ((std::vector<std::string>{ "saveas: url=http://host/wopi/files/2?access_token=t "
                                         "filename=new%20name.odt xfilename=new name.odt" }),
              sent("s1"));
    EXPECT_TRUE(sent("s2").empty());
    EXPECT_EQ(2u, storage->uploads.size());
}

// Without its session the upload has no one to act for, so it is dropped; the sessions still
// present are told that the save failed.
TEST_F(DocumentBrokerSaveTest, AResultForASessionThatLeftIsNotUploaded)
{
    admit("s2");
    EXPECT_FALSE(broker->saveToStorage("gone", true));
    EXPECT_TRUE(storage->uploads.empty());
    EXPECT_EQ((std::vector<std::string>{ saveResult(false, "Session not found") }), sent("s2"));
}

TEST_F(DocumentBrokerSaveTest, AnExceptionOfTheStorageIsAFailedUpload)
{
    storage->throwOnUpload = true;
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    // Starts as true so that the check below proves the call really returned false, instead of
    // passing because nothing was assigned.
    bool uploaded = true;
    EXPECT_NO_THROW(uploaded = broker->saveToStorage("s1", true));
    EXPECT_FALSE(uploaded);
    EXPECT_FALSE(broker->isLastStorageSaveSuccessful());
    EXPECT_TRUE(has(sent("s1"), "error: cmd=storage kind=savefailed"));
}

// The final upload gets at most three tries within one call. Two failures are hidden by the third
// try's success; from three on the content goes to a recovery copy. The broker stops either way,
// since no later save will come.
TEST_F(DocumentBrokerSaveTest, AFinalUploadIsTriedThreeTimesThenKeptAsARecoveryCopy)
{
    struct Case
    {
        int failures;
        std::size_t uploads;
        bool recovered;
    };
    // Uploads are the failures plus one, limited to three: 2 failures give 3 uploads and no copy,
    // 5 failures also give 3 but leave a copy.
    const Case cases[] = {
        { 0, 1, false },
        { 1, 2, false },
        { 2, 3, false },
        { 3, 3, true },
        { 5, 3, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.failures) + " failures");
        // The directory outlives open(), so a copy left by the previous case would otherwise be
        // counted in this one.
        std::filesystem::remove_all(dir.path() + "/recovery");
        open();
        lastEditorLeaves();
        writeJailed("first and typed");
        storage->saveAnswers.assign(static_cast<std::size_t>(c.failures), Result::CODE500);

        LogCapture log;
        EXPECT_EQ(!c.recovered, broker->saveToStorage("s1", true));
        EXPECT_EQ(c.uploads, storage->uploads.size());
        EXPECT_TRUE(broker->isStopped());

        const std::vector<std::string> copies = recoveryFiles();
        ASSERT_EQ(c.recovered ? 1u : 0u, copies.size());
        // The client hears of a failure only when all tries are used up; the ones made good by a
        // retry are not reported.
        EXPECT_EQ(c.recovered, has(sent("s1"), "error: cmd=storage kind=savefailed"));
        if (c.recovered)
        {
            std::ifstream in(copies.front(), std::ios::binary);
            EXPECT_EQ("first and typed", std::string(std::istreambuf_iterator<char>(in),
                                                     std::istreambuf_iterator<char>()));
            EXPECT_TRUE(log.contains("Saved a recovery copy of [save] to [" + copies.front() + "]."));
        }
    }
}

TEST_F(DocumentBrokerSaveTest, AFailedUploadOfAnOpenDocumentIsNeitherRetriedNorFinal)
{
    admit("s2");
    // Three failures are scripted but one upload is expected, so a retry would show in the count.
    storage->saveAnswers = { Result::CODE500, Result::CODE500, Result::CODE500 };
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    EXPECT_FALSE(broker->saveToStorage("s1", true));
    EXPECT_EQ(1u, storage->uploads.size());
    EXPECT_FALSE(broker->isStopped()) << "a later save tries again";
    EXPECT_TRUE(recoveryFiles().empty());
}

// The kit answers "unmodified", which would normally be skipped. The setting turns that into a
// forced upload, marked for storage as both forced and an exit save.
TEST_F(DocumentBrokerSaveTest, AlwaysSaveOnExitForcesTheFinalUpload)
{
    BrokerSettings::setAlwaysSaveOnExitForTest(true);
    lastEditorLeaves();
    EXPECT_TRUE(broker->saveToStorage("s1", false, "unmodified"));
    ASSERT_EQ(1u, storage->uploads.size());
    EXPECT_TRUE(storage->uploadFlags.front().force);
    EXPECT_TRUE(storage->uploadFlags.front().exitSave);
    EXPECT_TRUE(broker->isStopped());
}

// The jailed file's state is compared with what was last loaded, stored or recovered; only a newer
// file is acted on. That makes the call harmless to repeat.
TEST_F(DocumentBrokerSaveTest, ASaveLeftInTheJailIsUploadedOrRecoveredAtTheEnd)
{
    // Nothing written since the load: nothing to do.
    broker->uploadUnstoredSave();
    EXPECT_TRUE(storage->uploads.empty());

    // The kit wrote its save, then died before it answered.
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    // No saveToStorage() follows the request, which stands for a kit that wrote its file and never
    // reported it.
    writeJailed("first and typed");
    broker->uploadUnstoredSave();
    ASSERT_EQ(1u, storage->uploads.size());
    EXPECT_EQ("first and typed", storage->uploadedBytes);
    EXPECT_TRUE(storage->uploadFlags.back().exitSave);
    broker->uploadUnstoredSave();
    EXPECT_EQ(1u, storage->uploads.size()) << "stored already";

    writeJailed("first and typed twice");
    // Three failures use up every try of a final upload: one upload from before plus three makes
    // four, and one recovery copy.
    storage->saveAnswers.assign(3, Result::CODE500);
    broker->uploadUnstoredSave();
    EXPECT_EQ(4u, storage->uploads.size());
    EXPECT_EQ(1u, recoveryFiles().size());
    EXPECT_TRUE(has(sent("s1"), "error: cmd=storage kind=savefailed"));
    broker->uploadUnstoredSave();
    EXPECT_EQ(4u, storage->uploads.size()) << "kept in the recovery copy already";
}

TEST_F(DocumentBrokerSaveTest, AtTheEndTheLastEditorLeavesWithoutAskingTheKitToSave)
{
    // The kit is closed right after: a save asked now would keep the session waiting for ever.
    broker->setModified(true);
    // Keeps the session alive past its removal from the broker, so its state can still be read
    // afterwards.
    const std::shared_ptr<ClientSession> session = broker->getSessionsForTest()["s1"];
    broker->terminateChild("recycling");
    EXPECT_EQ(ClientSession::SessionState::WAIT_DISCONNECT, session->getState())
        << "disconnected from the kit rather than waiting for a save";
    EXPECT_FALSE(storage->isExitSave()) << "no save was asked of the kit";
    // Even a forced save is refused once the kit has been ended.
    EXPECT_FALSE(broker->autoSave(true, true));
}

// Times are passed in, so hours of inactivity are tested at once. A timed save needs both the
// modified flag and a duration that has run out; a forced one needs neither, only a living kit.
TEST_F(DocumentBrokerSaveTest, AutosaveDecidesAtTheGivenTime)
{
    BrokerSettings::setSaveDurationsForTest(30s, 300s);
    broker->updateLastActivityTime();
    // Read after the activity was recorded, so it can be slightly later than the broker's own
    // time. The one-second margins around 30 s absorb that difference.
    const Clock::time_point active = Clock::now();

    EXPECT_FALSE(broker->autoSave(false, true, active + 1h)) << "not modified";
    broker->setModified(true);
    EXPECT_FALSE(broker->autoSave(false, true, active + 29s));
    EXPECT_TRUE(broker->autoSave(false, true, active + 31s)) << "idle long enough";
    // Storage is told what kind of save this is, and the two marks replace each other: a timed
    // save is an autosave, the forced one below an exit save.
    EXPECT_TRUE(storage->isAutosave());
    EXPECT_FALSE(storage->isExitSave());

    BrokerSettings::setSaveDurationsForTest(0s, 0s);
    EXPECT_FALSE(broker->autoSave(false, true, active + 100h)) << "both durations off";

    // A forced save goes whatever the times and the modified flag, as an exit save.
    broker->setModified(false);
    EXPECT_TRUE(broker->autoSave(true, false, active));
    EXPECT_FALSE(storage->isAutosave());
    EXPECT_TRUE(storage->isExitSave());

    // A missing kit outranks forcing, since there is no one to write the file.
    broker->kitAlive = false;
    EXPECT_FALSE(broker->autoSave(true, true, active)) << "no kit to save";
}

// Ties the backoff to the broker: failed uploads of timed saves are counted, the count delays the
// next timed save, and a success clears it.
TEST_F(DocumentBrokerSaveTest, FailedTimedUploadsHoldTheNextTimedSaveBackUntilASuccess)
{
    BrokerSettings::setSaveDurationsForTest(30s, 300s);
    broker->updateLastActivityTime();
    broker->setModified(true);
    storage->saveAnswers = { Result::CODE500, Result::CODE500 };

    ASSERT_TRUE(broker->autoSave(false, true, Clock::now() + 31s));
    EXPECT_FALSE(broker->saveToStorage("s1", true));
    EXPECT_FALSE(broker->autoSave(false, true, Clock::now() + 29s)) << "the first wait is 30 s";
    ASSERT_TRUE(broker->autoSave(false, true, Clock::now() + 31s));
    EXPECT_FALSE(broker->saveToStorage("s1", true));
    // By then the 30 s of inactivity are long reached, so only the doubled wait can refuse this
    // save.
    EXPECT_FALSE(broker->autoSave(false, true, Clock::now() + 59s)) << "the second is 60 s";
    EXPECT_EQ(2u, storage->uploads.size());

    // A save the user asks for is not held back, and its success ends the waits.
    ASSERT_TRUE(broker->sendUnoSave("s1"));
    // The two scripted failures are used up, so this upload succeeds.
    EXPECT_TRUE(broker->saveToStorage("s1", true));
    EXPECT_EQ(3u, storage->uploads.size());
    broker->setModified(true);
    // After two failures the wait would be 60 s; being due at 31 s shows that the count was
    // cleared.
    EXPECT_TRUE(broker->autoSave(false, true, Clock::now() + 31s));
}

// With an idle duration of 1 s the save is due almost at once. What holds it back is the loop,
// which looks for timed saves only every 30 s from startTimers().
TEST_F(DocumentBrokerSaveTest, TheLoopSavesATimedAutosaveAtMostEvery30Seconds)
{
    BrokerSettings::setSaveDurationsForTest(1s, 300s);
    const Clock::time_point start = Clock::now();
    broker->startTimers(start);
    broker->setModified(true);

    broker->checkTurn(start + 29s);
    EXPECT_FALSE(storage->isAutosave()) << "the periodic check has not come yet";
    broker->checkTurn(start + 30s);
    EXPECT_TRUE(storage->isAutosave());
}

TEST_F(DocumentBrokerSaveTest, SaveResultTextIsValidJsonWithSingleQuotes)
{
    struct Case
    {
        std::string error;
        std::string shown;
    };
    // A line break ends the shown text, which then gets three dots. Double quotes turn into single
    // ones, while backslashes and tabs are escaped in the JSON and come back unchanged when
    // parsed.
    const Case cases[] = {
        { "", "" },
        { "say \"no\"", "say 'no'" },
        { "line one\nline two", "line one..." },
        { "back\\slash\ttab", "back\\slash\ttab" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        broker->broadcastSaveResult(false, "Save failed", c.error);
        const std::vector<std::string> messages = sent("s1");
        ASSERT_EQ(1u, messages.size());
        const std::string prefix = "commandresult: ";
        // Asserted before parsing, because the cut below relies on the prefix being there.
        ASSERT_EQ(0u, messages[0].rfind(prefix, 0));
        Poco::JSON::Parser parser;
        const auto object = parser.parse(messages[0].substr(prefix.size()))
                                .extract<Poco::JSON::Object::Ptr>();
        EXPECT_EQ("save", object->getValue<std::string>("command"));
        EXPECT_FALSE(object->getValue<bool>("success"));
        EXPECT_EQ("Save failed", object->getValue<std::string>("result"));
        EXPECT_EQ(c.shown, object->getValue<std::string>("errorMsg"));
    }
}

TEST_F(DocumentBrokerSaveTest, ModifiedStateReachesTheStorage)
{
    broker->setModified(true);
    EXPECT_TRUE(broker->isModified());
    EXPECT_TRUE(storage->isUserModified());
    // Puts storage out of step while the broker still holds true. If the broker passed on only
    // changes, the next call would leave storage wrong.
    storage->setUserModified(false);
    broker->setModified(true);
    EXPECT_TRUE(storage->isUserModified()) << "set even when the value is unchanged";
}
