// Nothing typed is lost when a document ends: the server told to stop with edited documents
// open uploads them first, and an upload that keeps failing leaves a recovery copy whose path
// is logged.
#include "DocumentSaveFixture.hpp"

#include <regex>

namespace
{
// Ends documents that hold unsaved edits and checks where the bytes end up: in the local file or
// on the WOPI host when the upload works, in a recovery directory when it keeps failing. The tests
// type, wait until the document counts as modified, and then stop the server or let the last
// editor leave. Upload failures are scripted after the edit, and recovery copies are found through
// the path in the server's log.
class DocumentSaveEnd : public DocumentSaveFixture
{
protected:
    std::string recoveryConfig() const
    {
        return "<per_document><recovery_path>" + _recovery.path()
               + "</recovery_path></per_document>";
    }

    /// The path of the recovery copy the log names; empty when no line names one.
    std::string loggedRecoveryCopy(std::string* line = nullptr) const
    {
        // The first bracket pair holds the document and the second the path of the copy, which is
        // the one captured.
        const std::regex logged("Saved a recovery copy of \\[[^\\]]*\\] to \\[([^\\]]+)\\]\\.");
        std::smatch match;
        // The log is kept in a named string because the match holds iterators into it.
        const std::string err = _daemon->stderrText();
        if (!std::regex_search(err, match, logged))
            return std::string();
        // This is the matched sentence, without whatever precedes it on the log line.
        if (line)
            *line = match[0];
        return match[1];
    }

    bool waitRecoveryCopy()
    {
        return daemon_test::waitFor([&] { return !loggedRecoveryCopy().empty(); },
                                    std::chrono::seconds(60));
    }

    /// Every upload of the file fails with the status.
    void failUploads(const std::string& id, int status)
    {
        WopiHost::Answer answer("PUT", status);
        answer.file = id;
        // Far more than the three tries the tests allow, so no retry can succeed by using up the
        // script.
        answer.times = 100;
        wopi().script(answer);
    }

    void expectCopyInRecoveryDir(const std::string& path, const std::string& bytes)
    {
        // An empty path would make size() - 4 below wrap around, so the helper stops here; the
        // assertion leaves this helper, not the calling test.
        ASSERT_FALSE(path.empty()) << tail();
        EXPECT_EQ(path.rfind(_recovery.path() + '/', 0), 0u) << path;
        // The search starts after the separator, so any further slash means a subdirectory.
        EXPECT_EQ(path.find('/', _recovery.path().size() + 1), std::string::npos)
            << "the copy is right in the recovery directory: " << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".odt") << path;
        EXPECT_EQ(daemon_test::slurp(path), bytes) << path;
        EXPECT_EQ(_recovery.entries().size(), 1u);
    }

    TempDir _recovery;
};
} // namespace

TEST_F(DocumentSaveEnd, StoppedServerUploadsEveryModifiedDocument)
{
    startSaveServer();
    // Both documents share the name term.odt but live in different storages, so each upload must
    // reach its own.
    Editor local = openEditor(document("term.odt", "local"));
    Editor remote = openEditor(wopiDocument("term.odt", writer(), "remote"));
    type(local, " edit one");
    type(remote, " edit two");
    // Without this wait the stop could overtake the typing, and there would be nothing to save.
    ASSERT_TRUE(waitModified(local)) << tail();
    ASSERT_TRUE(waitModified(remote)) << tail();

    EXPECT_EQ(terminate(), 0) << tail();
    EXPECT_EQ(daemon_test::slurp(localPath("term.odt")), "local edit one");
    EXPECT_EQ(wopi().contents("term.odt").value_or(""), "remote edit two");
}

TEST_F(DocumentSaveEnd, CtrlCAtTheServersTerminalStoresTheEditAndLeavesNoProcess)
{
    // Set before the start, because the server is launched there; signalGroup then reaches its
    // children too, as Ctrl+C in a terminal does.
    _ownProcessGroup = true;
    startSaveServer();
    Editor editor = openEditor(document("ctrlc.odt", "typed"));
    type(editor, " before Ctrl+C");
    ASSERT_TRUE(waitModified(editor)) << tail();

    _daemon->signalGroup(SIGINT);
    EXPECT_EQ(_daemon->waitExit(std::chrono::seconds(60)), 0) << tail();
    _terminated = true;
    EXPECT_EQ(daemon_test::slurp(localPath("ctrlc.odt")), "typed before Ctrl+C");
    // Polled, since child processes may end slightly later than the server.
    EXPECT_TRUE(daemon_test::waitFor([] { return daemon_test::Daemon::strays().empty(); },
                                     std::chrono::seconds(10)))
        << ::testing::PrintToString(daemon_test::Daemon::strays());
    EXPECT_EQ(_daemon->stderrText().find("died with SIGINT"), std::string::npos) << tail();
}

TEST_F(DocumentSaveEnd, FailingFinalUploadOfTheLastEditorLeavesARecoveryCopy)
{
    startSaveServer(recoveryConfig());
    Editor editor = openEditor(wopiDocument("lost.odt", writer(), "stored"));
    type(editor, " never uploaded");
    ASSERT_TRUE(waitModified(editor)) << tail();
    // The load and the edit are done by now, so the failure hits the upload that follows when the
    // last editor leaves.
    failUploads("lost.odt", 500);
    editor->leave();

    ASSERT_TRUE(waitRecoveryCopy()) << tail();
    expectCopyInRecoveryDir(loggedRecoveryCopy(), "stored never uploaded");
    const std::size_t attempts = wopi().requests("PUT").size();
    EXPECT_GE(attempts, 1u);
    EXPECT_LE(attempts, 3u) << "the final upload is tried a bounded number of times";
    EXPECT_EQ(wopi().contents("lost.odt").value_or(""), "stored");
}

TEST_F(DocumentSaveEnd, StoppedServerWithFailingStorageLeavesARecoveryCopyAndTellsTheClient)
{
    startSaveServer(recoveryConfig());
    Editor editor = openEditor(wopiDocument("down.odt", writer(), "stored"));
    type(editor, " kept somewhere");
    ASSERT_TRUE(waitModified(editor)) << tail();
    failUploads("down.odt", 500);

    // Marks where the frames after the signal begin, so an earlier error cannot satisfy the wait.
    const std::size_t before = editor->received().size();
    // Sent directly, so the client can be read while the server is still shutting down;
    // terminate() below gives the exit status.
    _daemon->signal(SIGTERM);
    EXPECT_TRUE(document_e2e::waitFrameFrom(*editor.client, "error: cmd=storage kind=savefailed",
                                            before, std::chrono::seconds(60)))
        << ::testing::PrintToString(document_e2e::framesFrom(*editor.client, before)) << tail();
    EXPECT_EQ(terminate(), 0) << tail();
    std::string line;
    expectCopyInRecoveryDir(loggedRecoveryCopy(&line), "stored kept somewhere");
    // The sentence names the document, whose address carries the token in its query.
    EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
    EXPECT_LE(wopi().requests("PUT").size(), 3u);
}
