// Saving a document: the save line the kit gets for each form of "save", the typed text in the
// stored local file, the messages of a save, the kit's own failures, and the ends of a document
// that must not lose an edit (the last editor leaving, the kit killed after a save).
#include "DocumentSaveFixture.hpp"

using document_e2e::countFrames;
using document_e2e::framesFrom;
using document_e2e::SaveBothFlags;

namespace
{
// Drives a document from typed edits through a save, or the loss of its kit, and compares the
// kit's recorded lines, the client's frames and the stored bytes. Each test starts the server
// first, because the kit's failure switches are passed as environment at that start. Edits return
// once the kit's invalidation came back, so a save sent afterwards follows an edit the kit has
// already handled. The kit's record is read only after a wait for the line in question, since the
// kit writes it on its own time.
class DocumentSave : public DocumentSaveFixture
{
};
} // namespace

TEST_F(DocumentSave, SaveCommandGivesTheKitItsFlags)
{
    startSaveServer();
    Editor editor = openEditor(document("flags.odt"));
    // A flag given as 0 is left out of the arguments instead of being sent as false, so two zeros
    // give an empty object. A bare "save" counts as both flags set.
    const struct
    {
        std::string command;
        std::string arguments;
    } cases[] = {
        { "save dontTerminateEdit=1 dontSaveIfUnmodified=1", SaveBothFlags },
        { "save dontTerminateEdit=0 dontSaveIfUnmodified=0", "{}" },
        { "save dontTerminateEdit=1 dontSaveIfUnmodified=0",
          "{\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true}}" },
        { "save dontTerminateEdit=0 dontSaveIfUnmodified=1",
          "{\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}}" },
        { "save", SaveBothFlags },
    };
    // The kit's record grows over the whole session, so the wait is for one more save line per
    // command. Without the count, back() could still be the line of the previous case.
    std::size_t saves = 0;
    for (const auto& test : cases)
    {
        editor->send(test.command);
        ++saves;
        ASSERT_TRUE(daemon_test::waitFor([&] { return kitSaveLines(editor).size() >= saves; }))
            << test.command << '\n'
            << tail();
        EXPECT_EQ(kitSaveLines(editor).back(), "uno .uno:Save " + test.arguments) << test.command;
    }
}

TEST_F(DocumentSave, TypedTextIsStoredAndTheClientIsTold)
{
    startSaveServer();
    const std::string docUri = document("typed.odt", "start.");
    Editor editor = openEditor(docUri);
    type(editor, " Hello, world & more");
    // 33 is the character code of "!", and the kit stores a uno command as its name in brackets.
    // Together with the typed text, the file should end in "more![.uno:Bold]".
    edit(editor, "key type=input char=33 key=0");
    edit(editor, "uno .uno:Bold");
    ASSERT_TRUE(waitModified(editor)) << tail();
    EXPECT_EQ(daemon_test::slurp(localPath("typed.odt")), "start.") << "nothing saved yet";

    // Marks where the frames of the save begin, so that a "lastmodtime: " from the load cannot
    // satisfy the check below.
    const std::size_t before = editor->received().size();
    EXPECT_EQ(save(editor), document_e2e::SavedResult) << tail();
    EXPECT_EQ(waitStored(localPath("typed.odt"), "start. Hello, world & more![.uno:Bold]"),
              "start. Hello, world & more![.uno:Bold]")
        << tail();
    ASSERT_TRUE(document_e2e::waitFrames(*editor.client, document_e2e::ModifiedFalse, 1)) << tail();
    const auto frames = framesFrom(*editor.client, before);
    EXPECT_TRUE(document_e2e::contains(frames, "lastmodtime: "))
        << ::testing::PrintToString(frames);
}

TEST_F(DocumentSave, UnmodifiedSaveIsAnsweredAsUnmodified)
{
    startSaveServer();
    Editor editor = openEditor(document("same.odt", "unchanged"));
    // Nothing was typed, and the default command carries dontSaveIfUnmodified=1, so the kit
    // declines with success false and the reason "unmodified".
    EXPECT_EQ(save(editor), document_e2e::UnmodifiedResult) << tail();
    // The prefix stops before the outcome: the wait ends on a result of either kind, and the full
    // comparison then shows what differs. Unlike the kit's own answer, this one reports an
    // unmodified document as a success.
    const std::string saveResult = "commandresult: { \"command\": \"save\"";
    ASSERT_TRUE(document_e2e::waitFrames(*editor.client, saveResult, 1)) << tail();
    EXPECT_EQ(frame(*editor.client, saveResult),
              "commandresult: { \"command\": \"save\", \"success\": true, \"result\": "
              "\"unmodified\", \"errorMsg\": \"\"}");
    EXPECT_EQ(daemon_test::slurp(localPath("same.odt")), "unchanged");
}

TEST_F(DocumentSave, KitSaveFailuresAreReportedAndNothingIsStored)
{
    // The bad JSON row ends after "success": because the client is forwarded the kit's text as it
    // came, even when it does not parse. Both rows must lead to the same storage error.
    const struct
    {
        const char* name;
        Env env;
        /// What the client is forwarded of the kit's answer.
        std::string forwarded;
    } cases[] = {
        { "failed save",
          { { "SORVANE_DEVKIT_SAVE_FAIL", "1" } },
          "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":false}" },
        { "bad JSON",
          { { "SORVANE_DEVKIT_SAVE_BAD_JSON", "1" } },
          "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The failure switch is fixed for the life of a server, so each case needs one of its own.
        startSaveServer(std::string(), test.env);
        Editor editor = openEditor(document("kitfail.odt", "original"));
        type(editor, " edit");
        const std::size_t before = editor->received().size();
        EXPECT_EQ(save(editor), test.forwarded) << tail();
        EXPECT_TRUE(
            document_e2e::waitFrames(*editor.client, "error: cmd=storage kind=savefailed", 1))
            << ::testing::PrintToString(framesFrom(*editor.client, before)) << tail();
        EXPECT_EQ(daemon_test::slurp(localPath("kitfail.odt")), "original");
        editor.client.reset();
        stopServer();
    }
}

TEST_F(DocumentSave, TheLastEditorLeavingStoresTheEdit)
{
    startSaveServer();
    Editor editor = openEditor(document("leave.odt", "before"));
    type(editor, " after");
    // The client must know of the modified state before it leaves. No save command is sent in this
    // test: the save comes from the leaving alone.
    ASSERT_TRUE(waitModified(editor)) << tail();
    editor->leave();
    EXPECT_EQ(waitStored(localPath("leave.odt"), "before after"), "before after") << tail();
    // The newlines on both sides match a whole "exit" line. Once it is there the kit's record is
    // complete, so the exact list below would also show a second save.
    ASSERT_TRUE(waitKitLog(editor.kit, "\nexit\n")) << kitLog(editor.kit);
    EXPECT_EQ(kitSaveLines(editor), std::vector<std::string>{ "uno .uno:Save " + SaveBothFlags });
}

TEST_F(DocumentSave, KitKilledAfterASaveKeepsTheSavedEditAndTheServerServesOn)
{
    startSaveServer();
    // On the WOPI host: only an upload puts the edit there.
    Editor editor = openEditor(wopiDocument("killed.odt", writer(), "kept"));
    type(editor, " saved");
    ASSERT_EQ(save(editor), document_e2e::SavedResult) << tail();
    // The kit's successful result does not yet prove the upload, so the host's bytes are awaited
    // before the kit is killed.
    ASSERT_EQ(waitHostContents("killed.odt", "kept saved"), "kept saved") << tail();

    // Editor::kit starts as 0, and kill() with 0 would signal the test's own process group.
    ASSERT_GT(editor.kit, 0);
    ASSERT_EQ(::kill(editor.kit, SIGKILL), 0);
    EXPECT_EQ(editor->waitText("close: "), "close: docisdisconnected") << tail();
    EXPECT_EQ(editor->waitClose(), 1001);
    EXPECT_EQ(editor->closeReason(), "docisdisconnected");
    EXPECT_EQ(wopi().contents("killed.odt").value_or(""), "kept saved");

    Editor other = openEditor(document("other.odt", "served"));
    type(other, " too");
    EXPECT_EQ(save(other), document_e2e::SavedResult) << tail();
    EXPECT_EQ(waitStored(localPath("other.odt"), "served too"), "served too") << tail();
}

TEST_F(DocumentSave, KitCrashingOnSaveEndsTheDocumentOnly)
{
    startSaveServer(std::string(), { { "SORVANE_DEVKIT_CRASH_ON", "save" } });
    Editor editor = openEditor(document("crash.odt", "before the crash"));
    type(editor, " typed");
    // Sent directly and not through save(), because the expected answer is the close that follows
    // the kit's end and not a save result.
    editor->send("save dontTerminateEdit=1 dontSaveIfUnmodified=1");
    EXPECT_EQ(editor->waitText("close: "), "close: docisdisconnected") << tail();
    EXPECT_EQ(editor->waitClose(), 1001);
    EXPECT_EQ(daemon_test::slurp(localPath("crash.odt")), "before the crash");
    // The recorded save line shows that the kit had received the save before it ended.
    EXPECT_TRUE(waitKitLog(editor.kit, "uno .uno:Save ")) << kitLog(editor.kit);

    // Every kit crashes on a save: the next document shows only that the server serves on.
    Editor other = openEditor(document("after.odt", "served"));
    type(other, " too");
    EXPECT_TRUE(waitModified(other)) << tail();
}

TEST_F(DocumentSave, KitKilledWhileSavingLeavesTheStoredFileOldOrNew)
{
    // The kit dies a quarter into writing: the stored file must hold one whole content.
    constexpr std::size_t Size = 4 * 1024 * 1024;
    // The kit gets 1048576 as its limit, a quarter of the 4194304 bytes of the original content.
    startSaveServer(std::string(),
                    { { "SORVANE_DEVKIT_SAVE_DIE_AFTER", std::to_string(Size / 4) } });
    // The letters repeat from a to z, so index 25 holds "z" and index 26 holds "a" again. The
    // content is not uniform, which lets the comparison notice most misplaced pieces as well as a
    // short file.
    std::string before(Size, '\0');
    for (std::size_t i = 0; i < Size; ++i)
        before[i] = static_cast<char>('a' + i % 26);
    Editor editor = openEditor(document("large.odt", before));
    type(editor, " typed");
    ASSERT_TRUE(waitModified(editor)) << tail();

    editor->send("save dontTerminateEdit=1 dontSaveIfUnmodified=1");
    EXPECT_EQ(editor->waitText("close: "), "close: docisdisconnected") << tail();
    EXPECT_EQ(editor->waitClose(), 1001);
    EXPECT_TRUE(waitKitLog(editor.kit, "uno .uno:Save ")) << kitLog(editor.kit);
    const std::string stored = daemon_test::slurp(localPath("large.odt"));
    // Compared as a plain condition so that a failure does not print megabytes of text. The size
    // tells enough: 4194304 bytes is the old length, 4194310 the new one with " typed", and
    // another size means a partial file.
    EXPECT_TRUE(stored == before || stored == before + " typed")
        << "the stored file holds " << stored.size() << " bytes";
}
