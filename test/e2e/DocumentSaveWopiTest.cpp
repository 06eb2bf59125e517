// Saving a WOPI document on the test host: the PutFile body and its flags, the client message
// of each PutFile status, a forced save after the kit's own failure, the end of the last
// editor, the lock refresh and the autosave.
#include "DocumentSaveFixture.hpp"

using document_e2e::contains;
using document_e2e::countFrames;
using document_e2e::framesFrom;
using document_e2e::SaveBothFlags;

namespace
{
// Follows a save past the kit to the test WOPI host: the kit answers, the server uploads with PUT,
// the host replies, and the clients are told the outcome. The tests set up the host's replies, the
// configuration or the kit's environment, then compare the host's recorded requests with the
// clients' frames and the kit's lines. Scripted replies must be in place before the request they
// are meant for. Checks that something did not happen first wait for a later event, such as a
// pong, or let a fixed time pass.
class DocumentSaveWopi : public DocumentSaveFixture
{
protected:
    /// The host's records of the operations among ops, in order.
    std::vector<Poco::JSON::Object::Ptr> operations(const std::set<std::string>& ops)
    {
        // One pass over the whole record keeps the order between different operations, which
        // separate requests("PUT") and requests("UNLOCK") lists would lose.
        std::vector<Poco::JSON::Object::Ptr> found;
        for (const auto& record : wopi().requests())
            if (ops.count(record->getValue<std::string>("operation")))
                found.push_back(record);
        return found;
    }

    // Reduces the records to plain names, so that a whole sequence can be compared at once and
    // printed when it differs.
    static std::vector<std::string> names(const std::vector<Poco::JSON::Object::Ptr>& records)
    {
        std::vector<std::string> list;
        for (const auto& record : records)
            list.push_back(record->getValue<std::string>("operation"));
        return list;
    }
};

// The time the host reports for a document at load. Clients see it with six decimals, as
// 2026-12-01T10:00:00.000000Z.
const std::string LoadTime = "2026-12-01T10:00:00.000Z";
} // namespace

TEST_F(DocumentSaveWopi, TypedTextIsThePutFileBody)
{
    startSaveServer();
    const std::string docUri = wopiDocument("put.odt", writer(LoadTime), "wopi start");
    Editor editor = openEditor(docUri);
    type(editor, " and more");
    // The load already sent a "lastmodtime: " with the old time, so the search below has to start
    // after it.
    const std::size_t before = editor->received().size();
    EXPECT_EQ(save(editor), document_e2e::SavedResult) << tail();
    ASSERT_TRUE(wopi().waitForRequests("PUT")) << tail();
    EXPECT_EQ(waitHostContents("put.odt", "wopi start and more"), "wopi start and more");

    const auto put = wopi().requests("PUT").front();
    // A save the user asked for after typing is neither an autosave nor an exit save, and it
    // counts as modified by the user.
    EXPECT_EQ(headerOf(put, "X-ZORV-WOPI-IsAutosave"), "false");
    EXPECT_EQ(headerOf(put, "X-ZORV-WOPI-IsExitSave"), "false");
    EXPECT_EQ(headerOf(put, "X-ZORV-WOPI-IsModifiedByUser"), "true");

    ASSERT_TRUE(document_e2e::waitFrameFrom(*editor.client, "lastmodtime: ", before)) << tail();
    const auto frames = framesFrom(*editor.client, before);
    const auto stamp = std::find_if(frames.begin(), frames.end(), [](const std::string& text)
                                    { return text.rfind("lastmodtime: ", 0) == 0; });
    // Stops the test before the iterator is dereferenced, should no frame match.
    ASSERT_NE(stamp, frames.end()) << ::testing::PrintToString(frames);
    EXPECT_NE(*stamp, "lastmodtime: 2026-12-01T10:00:00.000000Z")
        << "the time is the one the host gave the upload";
}

TEST_F(DocumentSaveWopi, TheHostsTimeOfAnyYearIsWhatTheClientAndTheNextPutFileCarry)
{
    startSaveServer();
    // Times come out in UTC with six decimals: 14:30:00.25 at +02:00 becomes 12:30:00.250000Z.
    // Both years lie outside the span of a signed 64-bit count of nanoseconds from 1970, which
    // reaches from about 1677 to 2262, so a conversion through such a count would not give these
    // values.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000000Z" },
        { "2999-06-01T14:30:00.25+02:00", "2999-06-01T12:30:00.250000Z" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const std::string id = "year" + std::to_string(i) + ".odt";
        SCOPED_TRACE(cases[i].first);
        const std::string docUri = wopiDocument(id, writer(cases[i].first), "old times");
        Editor editor = openEditor(docUri);
        EXPECT_EQ(frame(*editor.client, "lastmodtime: "),
                  "lastmodtime: " + cases[i].second)
            << tail();
        type(editor, " typed");
        EXPECT_EQ(save(editor), document_e2e::SavedResult) << tail();
        // Both rounds share one server and one host, so the second round waits for two uploads and
        // then picks its own by file name.
        ASSERT_TRUE(wopi().waitForRequests("PUT", i + 1)) << tail();
        const auto puts = wopi().requests("PUT");
        const auto put = std::find_if(puts.begin(), puts.end(), [&id](const auto& record)
                                      { return record->template getValue<std::string>("file") == id; });
        ASSERT_NE(put, puts.end());
        // The upload carries the time the host gave at load, in the same normalised form the
        // client was shown.
        EXPECT_EQ(headerOf(*put, "X-ZORV-WOPI-Timestamp"), cases[i].second);
        editor.client->leave();
        // Waits for the connection to end before the next round opens its document.
        editor.client->waitClose();
    }
}

TEST_F(DocumentSaveWopi, EachPutFileStatusGivesItsClientMessage)
{
    startSaveServer();
    // A 409 is told apart by its body: code 1010 is a conflict that every editor hears of, while
    // 1011 gives only the saving client a warning. The full disk of 413 also goes to all. A 302 is
    // reported with the general kind savefailed and not with a code of its own.
    const struct
    {
        int status;
        std::string body;
        std::string message;
        bool toAll;
        /// The upload counts as failed: the kit's "not modified" must not reach the client.
        bool failed;
    } cases[] = {
        { 413, "no room", "error: cmd=storage kind=savediskfull", true, true },
        { 401, "", "error: cmd=storage kind=code401", false, true },
        { 403, "", "error: cmd=storage kind=code403", false, true },
        { 404, "", "error: cmd=storage kind=code404", false, true },
        { 500, "", "error: cmd=storage kind=code500", false, true },
        { 501, "", "error: cmd=storage kind=code501", false, true },
        { 551, "", "error: cmd=storage kind=code551", false, true },
        { 409, "{\"ZORVStatusCode\":1010}", "error: cmd=storage kind=documentconflict", true,
          false },
        { 409, "{\"ZORVStatusCode\":1011}", "warning: ", false, true },
        { 499, "", "warning: ", false, true },
        { 302, "", "error: cmd=storage kind=savefailed", false, true },
    };
    int n = 0;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.status) + ' ' + test.body);
        const std::string id = "status-" + std::to_string(++n) + ".odt";
        const std::string docUri = wopiDocument(id, writer(LoadTime), "stored");
        Editor editor = openEditor(docUri);
        // A second view of the same document, there to show whether a message goes to all editors
        // or just to the one that saved.
        Editor other = openEditor(docUri);
        type(editor, " typed");

        WopiHost::Answer answer("PUT", test.status, test.body);
        // The reply names this round's file, because documents of earlier rounds used the same
        // server and host.
        answer.file = id;
        wopi().script(answer);
        const std::size_t before = editor->received().size();
        // Each client keeps its own list of frames, so each needs its own starting index.
        const std::size_t otherBefore = other->received().size();
        // The kit's part succeeds in every row. A refused upload is reported separately, in the
        // storage message awaited next.
        EXPECT_EQ(save(editor), document_e2e::SavedResult);
        EXPECT_TRUE(document_e2e::waitFrameFrom(*editor.client, test.message, before))
            << ::testing::PrintToString(framesFrom(*editor.client, before)) << tail();
        // A later edit of the same kit comes after its "not modified" of the save.
        type(editor, "x");
        const auto frames = framesFrom(*editor.client, before);
        // Only the failed rows demand that the message is absent. For the 1010 conflict the test
        // leaves open whether it came.
        if (test.failed)
        {
            EXPECT_FALSE(contains(frames, document_e2e::ModifiedFalse))
                << ::testing::PrintToString(frames);
        }
        // The pong comes after what the broker had queued earlier, so a message missing at this
        // point was not sent to this client and is not merely late.
        settled(other);
        EXPECT_EQ(contains(framesFrom(*other.client, otherBefore), test.message), test.toAll)
            << ::testing::PrintToString(framesFrom(*other.client, otherBefore));
        EXPECT_EQ(wopi().contents(id).value_or(""), "stored");
    }
}

TEST_F(DocumentSaveWopi, ForcedSaveUploadsOnlyWhenTheKitDidNotFail)
{
    const struct
    {
        const char* name;
        Env env;
        std::string clientMessage;
        std::size_t uploads;
    } cases[] = {
        { "failed kit save", { { "SORVANE_DEVKIT_SAVE_FAIL", "1" } },
          "error: cmd=storage kind=savefailed", 0 },
        { "unmodified kit save", { { "SORVANE_DEVKIT_SAVE_UNMODIFIED", "1" } },
          "commandresult: { \"command\": \"save\", \"success\": true, \"result\": "
          "\"unmodified\"",
          1 },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        startSaveServer(std::string(), test.env);
        wopi().reset();
        const std::string docUri = wopiDocument("forced.odt", writer(LoadTime), "forced");
        Editor editor = openEditor(docUri);
        type(editor, " lost?");
        // The returned result is ignored because the two cases answer differently. The message
        // that matters is awaited on the next line.
        save(editor);
        EXPECT_TRUE(document_e2e::waitFrames(*editor.client, test.clientMessage, 1)) << tail();
        // Gives an upload started by the kit's answer the chance to show up before the host's
        // record is checked for none.
        settled(editor);
        EXPECT_TRUE(wopi().requests("PUT").empty()) << "the kit's answer uploads nothing";

        editor->send("savetostorage");
        settled(editor);
        // Read at once after the pong, so an upload caused by the command has to be in the host's
        // record by then. After a failed kit save there must be none, after an unmodified one
        // exactly one.
        EXPECT_EQ(wopi().requests("PUT").size(), test.uploads) << tail();
        editor.client.reset();
        stopServer();
    }
}

TEST_F(DocumentSaveWopi, TheOnlyEditorLeavingSavesUploadsUnlocksAndEndsTheKit)
{
    const struct
    {
        const char* name;
        std::string config;
        std::string arguments;
        bool timestamp;
    } cases[] = {
        { "default", "", SaveBothFlags, true },
        { "always_save_on_exit",
          "<per_document><always_save_on_exit>true</always_save_on_exit></per_document>",
          "{\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true}}", false },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        startSaveServer(test.config);
        wopi().reset();
        const std::string docUri = wopiDocument("exit.odt", writer(LoadTime), "exit");
        Editor editor = openEditor(docUri);
        type(editor, " saved on leaving");
        ASSERT_TRUE(waitModified(editor)) << tail();
        editor->leave();
        // The unlock is the last host operation expected here, so the upload must already be
        // recorded when it arrives. The kit's exit is awaited separately, which completes its
        // record for the comparisons below.
        ASSERT_TRUE(wopi().waitForRequests("UNLOCK", 1, std::chrono::seconds(30))) << tail();
        ASSERT_TRUE(waitKitLog(editor.kit, "\nexit\n")) << kitLog(editor.kit);

        EXPECT_EQ(kitSaveLines(editor),
                  std::vector<std::string>{ "uno .uno:Save " + test.arguments });
        std::vector<std::string> after;
        // These lines keep their "child-<sid> " prefix, unlike those of kitSaveLines, so the
        // expected list carries it too. Lines starting with "close " are dropped and their place
        // is not checked.
        for (const std::string& line :
             kitLinesAfter(editor.kit, "child-" + editor.sid + " uno .uno:Save "))
            if (line.rfind("close ", 0) != 0)
                after.push_back(line);
        const std::string prefix = "child-" + editor.sid + ' ';
        const std::vector<std::string> expected = { prefix + "getclipboard", prefix + "disconnect",
                                                    prefix + "disconnect", "exit" };
        EXPECT_EQ(after, expected);

        const auto records = operations({ "PUT", "UNLOCK" });
        // Exactly one upload and then one unlock: the lock has to be held until the new content is
        // stored.
        EXPECT_EQ(names(records), (std::vector<std::string>{ "PUT", "UNLOCK" }));
        // The expectation above does not end the test when it fails, so front() needs a guard
        // against an empty list.
        if (!records.empty())
        {
            EXPECT_EQ(headerOf(records.front(), "X-ZORV-WOPI-IsExitSave"), "true");
            EXPECT_EQ(headerOf(records.front(), "X-ZORV-WOPI-IsAutosave"), "false");
            // Compares the presence of the header with the flag of the case: the default case must
            // have it, the forced one must not.
            EXPECT_EQ(headerOf(records.front(), "X-ZORV-WOPI-Timestamp") != "<absent>",
                      test.timestamp)
                << "a forced upload sends no timestamp to compare";
        }
        EXPECT_EQ(wopi().contents("exit.odt").value_or(""), "exit saved on leaving");
        editor.client.reset();
        stopServer();
    }
}

TEST_F(DocumentSaveWopi, LockRefreshRepeatsLockWithTheSameToken)
{
    startSaveServer(std::string(), {}, { "--override=storage.wopi.locking.refresh=2" });
    const std::string docUri = wopiDocument("locked.odt", writer(LoadTime));
    Editor editor = openEditor(docUri);
    // Three requests are the lock taken at load and two refreshes, enough to see the token
    // repeated more than once.
    ASSERT_TRUE(wopi().waitForRequests("LOCK", 3, std::chrono::seconds(30)))
        << ::testing::PrintToString(names(wopi().requests())) << tail();
    const auto locks = wopi().requests("LOCK");
    const std::string token = headerOf(locks.front(), "X-WOPI-Lock");
    // Without these two checks, requests that all lack the header or all carry an empty token
    // would pass the loop below.
    EXPECT_NE(token, "<absent>");
    EXPECT_FALSE(token.empty());
    for (const auto& lock : locks)
        EXPECT_EQ(headerOf(lock, "X-WOPI-Lock"), token);
}

TEST_F(DocumentSaveWopi, IdleDocumentIsAutosaved)
{
    startSaveServer("<per_document><idlesave_duration_secs>1</idlesave_duration_secs>"
                    "</per_document>");
    const std::string docUri = wopiDocument("idle.odt", writer(LoadTime), "idle");
    Editor editor = openEditor(docUri);
    type(editor, " autosaved");
    // The broker looks for a due autosave at most every 30 s.
    ASSERT_TRUE(wopi().waitForRequests("PUT", 1, std::chrono::seconds(50))) << tail();
    const auto put = wopi().requests("PUT").front();
    // The upload is marked as an autosave, although the kit gets the same arguments as for a plain
    // "save".
    EXPECT_EQ(headerOf(put, "X-ZORV-WOPI-IsAutosave"), "true");
    EXPECT_EQ(headerOf(put, "X-ZORV-WOPI-IsExitSave"), "false");
    EXPECT_EQ(waitHostContents("idle.odt", "idle autosaved"), "idle autosaved");
    EXPECT_EQ(kitSaveLines(editor), std::vector<std::string>{ "uno .uno:Save " + SaveBothFlags });
}

TEST_F(DocumentSaveWopi, NoAutosaveSwitchGivesNone)
{
    // Both the idle and the regular autosave are set to 1 second, so either would be due long
    // before the wait ends. Only the environment switch holds them back.
    startSaveServer("<per_document><idlesave_duration_secs>1</idlesave_duration_secs>"
                    "<autosave_duration_secs>1</autosave_duration_secs></per_document>",
                    { { "ZORV_NO_AUTOSAVE", "1" } });
    const std::string docUri = wopiDocument("noauto.odt", writer(LoadTime), "noauto");
    Editor editor = openEditor(docUri);
    // The edit makes the document worth saving, so a missing upload cannot be put down to an
    // unmodified document.
    type(editor, " kept unsaved");
    // Past the broker's 30-s autosave check with room to spare: no save may come.
    EXPECT_FALSE(wopi().waitForRequests("PUT", 1, std::chrono::seconds(40)));
    // Shows that the kit was not even asked to save, which a missing upload alone would not prove.
    EXPECT_TRUE(kitSaveLines(editor).empty()) << kitLog(editor.kit);
}

TEST_F(DocumentSaveWopi, RefusedLockRefreshIsTriedAgainThenMakesEditorsReadOnly)
{
    const struct
    {
        int refusals;
        bool lockFailed;
    } cases[] = { { 1, false }, { 2, true } };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.refusals);
        startSaveServer(std::string(), {}, { "--override=storage.wopi.locking.refresh=2" });
        wopi().reset();
        const std::string docUri = wopiDocument("refused.odt", writer(LoadTime), "refused");
        Editor editor = openEditor(docUri);
        // The load's own lock has to be through before the refusal is scripted, or the refusal
        // would meet that lock instead of the refresh.
        ASSERT_TRUE(wopi().waitForRequests("LOCK", 1)) << tail();
        WopiHost::Answer refusal("LOCK", 409, std::string(),
                                 { { "X-WOPI-LockFailureReason", "held elsewhere" } });
        refusal.times = test.refusals;
        wopi().script(refusal);
        // The load's lock, the refused refresh and the one more request that follows it.
        ASSERT_TRUE(wopi().waitForRequests("LOCK", 3, std::chrono::seconds(30))) << tail();
        // A copy, since settled() returns a reference to the client's list, which grows with later
        // frames.
        const auto frames = settled(editor);
        EXPECT_EQ(contains(frames, "lockfailed:"), test.lockFailed)
            << ::testing::PrintToString(frames);
        if (test.lockFailed)
        {
            // Sent directly because type() waits for an invalidation, which a read-only view would
            // not get. The ping that follows makes sure the broker has dealt with the text before
            // the kit's lines are read.
            editor->send("textinput id=0 text=refused");
            settled(editor);
            for (const std::string& line : kitLinesAfterLoad(editor.kit, editor.sid))
                EXPECT_NE(line.rfind("textinput", 0), 0u) << "a read-only view edits nothing";
        }
        editor.client.reset();
        stopServer();
    }
}
