// The development kit's document protocol: views per session, the load answer read from the
// jail, the end of a view, and the lines a test can read back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include <filesystem>

#include <Poco/JSON/Parser.h>

#include "../support/TempDir.hpp"
#include "KitDocument.hpp"
#include "KitMessageHandler.hpp"
#include "ReceivedLog.hpp"

namespace
{
// Drives a KitDocument without any socket: lines go in through KitMessageHandler::handle, and what
// the kit sends lands in _sent in the order sent. _handler and _document are null until makeKit
// has run, so a test calls that before send.
class KitDocumentTest : public ::testing::Test
{
protected:
    // Runs before each test, so each starts from the same file. "plain bytes" is 11 bytes long,
    // the number the status line is expected to give as its size.
    void SetUp() override
    {
        _jail.write("tmp/user/docs/J/report.odt", "plain bytes");
    }

    /// A kit with the behaviour, answering into _sent.
    void makeKit(KitDocument::LoadBehaviour behaviour = KitDocument::LoadBehaviour())
    {
        // The lambda captures this and appends to _sent, so the fixture has to outlive the handler
        // and the document that hold it.
        const KitMessageHandler::Sender sender = [this](const std::string& text)
        {
            _sent.push_back(text);
            return true;
        };
        // Each call builds new objects, so one test can run several kits in turn. _sent and the
        // jail keep their contents, which is why a test that loops clears _sent itself.
        _handler = std::make_unique<KitMessageHandler>(sender);
        _document = std::make_unique<KitDocument>(_jail.path(), sender, behaviour);
        _document->install(*_handler);
    }

    // The call is synchronous: when it returns, the answers to this line are already in _sent and
    // no test has to wait.
    KitMessageHandler::Outcome send(const std::string& line) { return _handler->handle(line); }

    // Only sid and the jail option vary. The url names /srv/report.odt and xjail decodes to
    // #anon#.odt, neither of which the fixture puts into the jail, so a load that succeeds must
    // have read the file named by jail.
    static std::string loadLine(const std::string& sid, const std::string& jailedUri)
    {
        return "child-" + sid + " load url=file%3A%2F%2F%2Fsrv%2Freport.odt jail=" + jailedUri
               + " xjail=file:///tmp/user/docs/J/%23anon%23.odt ";
    }

    TempDir _jail;
    // Declared before the handler and the document, so it is destroyed after them and their
    // senders never see it gone.
    std::vector<std::string> _sent;
    std::unique_ptr<KitMessageHandler> _handler;
    std::unique_ptr<KitDocument> _document;
};

// The path is taken from the jail's root, not the machine's, and so names the file SetUp wrote.
const std::string Jailed = "file:///tmp/user/docs/J/report.odt";
} // namespace

TEST_F(KitDocumentTest, EachSessionGetsItsOwnViewAndStatus)
{
    makeKit();
    send("session 001 file:%2F%2F%2Fsrv%2Freport.odt 00f");
    send("session 002 file:%2F%2F%2Fsrv%2Freport.odt 00f");
    // Both sessions carry the same key, so they share one document yet count as two views.
    EXPECT_EQ(_document->getViewCount(), 2u);
    EXPECT_TRUE(_sent.empty()) << "a new view answers nothing";

    send(loadLine("001", Jailed));
    send(loadLine("002", Jailed));
    ASSERT_EQ(_sent.size(), 2u);
    // View ids count from 0 in the order of the session lines, and size is the byte count of the
    // jailed file.
    EXPECT_EQ(_sent[0],
              "client-001 status: type=text parts=1 current=0 width=12240 height=15840 viewid=0 "
              "size=11");
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(_sent[1].rfind("client-002 status: ", 0), 0u) << _sent[1];
    // The spaces on both sides keep viewid=10 or viewid=11 from matching.
    EXPECT_NE(_sent[1].find(" viewid=1 "), std::string::npos) << _sent[1];
}

TEST_F(KitDocumentTest, ASessionOfAnotherDocumentIsRefused)
{
    makeKit();
    send("session 001 keyA 00f");
    send("session 002 keyB 010");
    // The first session fixes the kit's key. The second, with keyB, adds no view and leaves keyA
    // in place.
    EXPECT_EQ(_document->getViewCount(), 1u);
    EXPECT_EQ(_document->getDocKey(), "keyA");
}

TEST_F(KitDocumentTest, CommandsForUnknownViewsAreIgnored)
{
    makeKit();
    // Continue matters as much as the silence: a line for a view that does not exist must not end
    // the kit for the others.
    EXPECT_EQ(send(loadLine("007", Jailed)), KitMessageHandler::Outcome::Continue);
    EXPECT_EQ(send("child-007 disconnect"), KitMessageHandler::Outcome::Continue);
    EXPECT_TRUE(_sent.empty());
}

TEST_F(KitDocumentTest, DisconnectEndsTheViewAndExitEndsTheKit)
{
    makeKit();
    send("session 001 key 00f");
    send(loadLine("001", Jailed));
    // Drops the status line, so the count below covers the disconnect alone.
    _sent.clear();
    EXPECT_EQ(send("child-001 disconnect"), KitMessageHandler::Outcome::Continue);
    ASSERT_EQ(_sent.size(), 1u);
    EXPECT_EQ(_sent[0], "client-001 disconnected:");
    // No view is left, yet the disconnect returned Continue: running out of views does not end the
    // kit here, the exit line does.
    EXPECT_EQ(_document->getViewCount(), 0u);
    EXPECT_EQ(send("exit"), KitMessageHandler::Outcome::Exit);
}

TEST_F(KitDocumentTest, LoadFailures)
{
    // One way for a load to fail. An empty jailedUri stands for a load line that has no jail
    // option at all.
    struct Case
    {
        const char* name;
        bool fail;
        std::string jailedUri;
    };
    // Different causes, one answer. The first entry names the file that exists, so its failure can
    // come from the switch alone; the http entry carries that file's path, so it fails for its
    // scheme and not for a missing file.
    const std::vector<Case> cases = {
        { "the failure switch", true, Jailed },
        { "a file that is not there", false, "file:///tmp/user/docs/J/missing.odt" },
        { "no jail option", false, "" },
        { "not a file URI", false, "http://127.0.0.1/tmp/user/docs/J/report.odt" },
        { "a directory", false, "file:///tmp/user/docs/J/" },
    };
    for (const Case& test : cases)
    {
        KitDocument::LoadBehaviour behaviour;
        behaviour.fail = test.fail;
        makeKit(behaviour);
        // makeKit leaves _sent alone, so without this the second case would find the first one's
        // answer still there and count two.
        _sent.clear();
        send("session 001 key 00f");
        send(test.jailedUri.empty() ? "child-001 load url=x" : loadLine("001", test.jailedUri));
        // An ASSERT and not an EXPECT, because the next line reads _sent[0], which must exist.
        ASSERT_EQ(_sent.size(), 1u) << test.name;
        EXPECT_EQ(_sent[0], "client-001 error: cmd=load kind=faileddocloading") << test.name;
    }
}

TEST_F(KitDocumentTest, NoLoadAnswerSwitchKeepsTheKitSilent)
{
    KitDocument::LoadBehaviour behaviour;
    // Silences the answer to the load only; the disconnect further down is still answered, with
    // one line.
    behaviour.answer = false;
    makeKit(behaviour);
    send("session 001 key 00f");
    send(loadLine("001", Jailed));
    EXPECT_TRUE(_sent.empty());
    send("child-001 disconnect");
    EXPECT_EQ(_sent.size(), 1u) << "the view still ends";
}

namespace
{
// Save with both flags set, so on a document without changes it is expected to yield Unmodified
// and to write nothing.
const std::string SaveBoth = "child-001 uno .uno:Save "
                             "{\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true},"
                             "\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}}";
const std::string Saved =
    "client-001 unocommandresult: {\"commandName\":\".uno:Save\",\"success\":true}";
// Has success false just like Failed; only the added result member tells "nothing to save" from
// "could not save".
const std::string Unmodified = "client-001 unocommandresult: {\"commandName\":\".uno:Save\","
                               "\"success\":false,\"result\":{\"type\":\"string\",\"value\":"
                               "\"unmodified\"}}";
const std::string Failed =
    "client-001 unocommandresult: {\"commandName\":\".uno:Save\",\"success\":false}";
// Sent to client-all, not to one view, and it covers the whole 12240 by 15840 document of the
// status line, however small the edit.
const std::string Invalidated =
    "client-all invalidatetiles: part=0 x=0 y=0 width=12240 height=15840";

// Adds a loaded document with two views, 001 and 002, so a test can tell which view an answer goes
// to.
class KitDocumentEdits : public KitDocumentTest
{
protected:
    // Builds the kit as makeKit does, but with a chosen save answer. The load reads the jailed
    // file, so a test that wants other contents or another mode sets them before calling this.
    void loaded(KitDocument::SaveAnswer answer = KitDocument::SaveAnswer::Normal)
    {
        const KitMessageHandler::Sender sender = [this](const std::string& text)
        {
            _sent.push_back(text);
            return true;
        };
        _handler = std::make_unique<KitMessageHandler>(sender);
        _document = std::make_unique<KitDocument>(_jail.path(), sender,
                                                  KitDocument::LoadBehaviour(), answer);
        _document->install(*_handler);
        send("session 001 key 00f");
        send("session 002 key 00f");
        send(loadLine("001", Jailed));
        send(loadLine("002", Jailed));
        // Removes the two status lines, so a test sees only what its own lines cause.
        _sent.clear();
    }

    // Reads the disk afresh on each call, to be compared with getBytes, the kit's copy in memory.
    // A file that cannot be opened gives an empty string.
    std::string stored() const
    {
        std::ifstream in(_jail / "tmp/user/docs/J/report.odt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};
} // namespace

TEST_F(KitDocumentEdits, EditsAppendAndReportTheModifiedStateOnceUntilSaved)
{
    loaded();
    // The edits append in turn: " typed", then "!" for char=33, then "[.uno:Bold]", which makes 11
    // + 6 + 1 + 11 = 29 bytes. The key of type=up adds nothing.
    send("child-001 textinput id=0 text=%20typed");
    send("child-002 key type=input char=33 key=0");
    send("child-001 uno .uno:Bold");
    send("child-001 key type=up char=33 key=0");
    EXPECT_EQ(_document->getBytes(), "plain bytes typed![.uno:Bold]");
    EXPECT_TRUE(_document->isModified());
    // One state change for the first edit, then one invalidation for each of the three edits that
    // added bytes. The key release causes neither.
    const std::vector<std::string> expected = {
        "client-001 statechanged: .uno:ModifiedStatus=true", Invalidated, Invalidated, Invalidated,
    };
    EXPECT_EQ(_sent, expected);
    EXPECT_EQ(stored(), "plain bytes") << "an edit alone stores nothing";

    _sent.clear();
    send(SaveBoth);
    EXPECT_EQ(stored(), "plain bytes typed![.uno:Bold]");
    // The whole vector is compared, so the order counts too: the save result comes before the
    // state change.
    EXPECT_EQ(_sent, (std::vector<std::string>{
                         Saved, "client-001 statechanged: .uno:ModifiedStatus=false" }));
    EXPECT_FALSE(_document->isModified());

    _sent.clear();
    send("child-002 textinput id=0 text=x");
    ASSERT_FALSE(_sent.empty());
    // The report goes to the view that made the edit, here 002, as it went to 001 above.
    EXPECT_EQ(_sent[0], "client-002 statechanged: .uno:ModifiedStatus=true")
        << "after a save the next edit reports the change again";
}

TEST_F(KitDocumentEdits, SaveOfAnUnmodifiedDocumentHonoursDontSaveIfUnmodified)
{
    loaded();
    send(SaveBoth);
    EXPECT_EQ(_sent, std::vector<std::string>{ Unmodified });

    _sent.clear();
    // Changes the file on disk so that a write becomes visible. The kit still holds "plain bytes",
    // and finding them in the file again proves that the save wrote although nothing was modified.
    _jail.write("tmp/user/docs/J/report.odt", "changed behind the kit");
    send("child-001 uno .uno:Save {}");
    ASSERT_EQ(_sent.size(), 2u);
    EXPECT_EQ(_sent[0], Saved);
    EXPECT_EQ(stored(), "plain bytes") << "a save without the flag writes the kit's bytes";
}

TEST_F(KitDocumentEdits, SaveSwitchesAnswerWithoutWriting)
{
    const struct
    {
        const char* name;
        KitDocument::SaveAnswer answer;
        // Left empty where no fixed answer is expected; the loop then checks the prefix and that
        // the rest does not parse.
        std::string line;
    } cases[] = {
        { "fail", KitDocument::SaveAnswer::Fail, Failed },
        { "unmodified", KitDocument::SaveAnswer::Unmodified, Unmodified },
        { "bad JSON", KitDocument::SaveAnswer::BadJson, "" },
    };
    for (const auto& test : cases)
    {
        // Comes before loaded, because the load reads this file; each case thus starts from the
        // same bytes whatever the one before did.
        _jail.write("tmp/user/docs/J/report.odt", "plain bytes");
        loaded(test.answer);
        // With a real change pending, the "unmodified" answer can come from the switch alone, and
        // a save that did write would leave "plain bytesmore" in the file.
        send("child-001 textinput id=0 text=more");
        _sent.clear();
        send(SaveBoth);
        ASSERT_EQ(_sent.size(), 1u) << test.name;
        if (!test.line.empty())
            EXPECT_EQ(_sent[0], test.line) << test.name;
        else
        {
            EXPECT_EQ(_sent[0].rfind("client-001 unocommandresult: {", 0), 0u) << _sent[0];
            // The answer's prefix is no JSON, so the text handed to the parser starts at the first
            // brace.
            EXPECT_THROW(Poco::JSON::Parser().parse(_sent[0].substr(_sent[0].find('{'))),
                         std::exception)
                << _sent[0];
        }
        EXPECT_EQ(stored(), "plain bytes") << test.name;
        EXPECT_TRUE(_document->isModified()) << test.name;
    }
}

TEST_F(KitDocumentEdits, ASaveReplacesTheJailedFileAndLeavesItsLinkAsItWas)
{
    // The server copies the new file back whole: the stored file never holds part of a save.
    const std::filesystem::path jailed = _jail / "tmp/user/docs/J/report.odt";
    const std::string storedPath = _jail / "stored.odt";
    // A second name for the same file. Writing in place would change the bytes under both names;
    // putting a new file under the jailed name leaves this one as it was.
    std::filesystem::create_hard_link(jailed, storedPath);
    // A mode set by hand, so the check below can tell that the replacing file took it over.
    std::filesystem::permissions(jailed, std::filesystem::perms(0640));
    loaded();
    send("child-001 textinput id=0 text=%20linked");
    send(SaveBoth);
    const auto slurp = [](const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(slurp(jailed), "plain bytes linked");
    EXPECT_EQ(slurp(storedPath), "plain bytes");
    // The count falls from 2 to 1 because the jailed name now belongs to another file.
    EXPECT_EQ(std::filesystem::hard_link_count(storedPath), 1u);
    EXPECT_EQ(std::filesystem::status(jailed).permissions(), std::filesystem::perms(0640));
    // Looks for a leftover under the jailed name with ".saving" added, which must be gone once the
    // save is done.
    EXPECT_FALSE(std::filesystem::exists(jailed.string() + ".saving"));
}

TEST_F(KitDocumentEdits, ASaveThatCannotWriteFails)
{
    loaded();
    send("child-001 textinput id=0 text=more");
    // Done after the load, so the kit has its bytes in memory but no directory to write them to.
    std::filesystem::remove_all(_jail / "tmp/user/docs/J");
    _sent.clear();
    send(SaveBoth);
    EXPECT_EQ(_sent, std::vector<std::string>{ Failed });
    // The change stays pending after a failed save, so a later one still has something to write.
    EXPECT_TRUE(_document->isModified());
}

TEST_F(KitDocumentEdits, EditsBeforeTheLoadChangeNothing)
{
    // Uses makeKit and not loaded: the session has a view, but no file has been read. Even the
    // save gets no answer then, not a failure.
    makeKit();
    send("session 001 key 00f");
    send("child-001 textinput id=0 text=early");
    send(SaveBoth);
    EXPECT_TRUE(_sent.empty());
    EXPECT_EQ(_document->getBytes(), "");
}

TEST(KitDocumentPaths, JailedUrisStayInsideTheJail)
{
    // An empty path means the URI is refused: it ends in a slash and names no file, has another
    // scheme, or is empty. A ".." at the root goes nowhere: in /tmp/../../etc/passwd the first
    // removes tmp, the second has nothing left to remove, and /etc/passwd is looked up below
    // /jail. The %2e%2e entry must come out the same, so escapes are decoded before the dots are
    // resolved.
    const struct
    {
        std::string uri;
        std::string path;
    } cases[] = {
        { "file:///tmp/user/docs/J/report.odt", "/jail/tmp/user/docs/J/report.odt" },
        { "file:///tmp/user/docs/J/a%20b%23c.odt", "/jail/tmp/user/docs/J/a b#c.odt" },
        { "file:///tmp/../../etc/passwd", "/jail/etc/passwd" },
        { "file:///tmp/%2e%2e/%2e%2e/etc/passwd", "/jail/etc/passwd" },
        { "file:///tmp/user/docs/J/", "" },
        { "https://host/tmp/x.odt", "" },
        { "", "" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(KitDocument::jailedPath("/jail", test.uri), test.path) << test.uri;
}

TEST(KitDocumentCommands, TheCommandIsTheWordAfterTheChildPrefix)
{
    // The prefix is skipped only when an id follows "child-", so "child- load" yields its first
    // word, "child-". A newline ends the word like a space. A uno line yields "uno", except
    // .uno:Save, which gets a name of its own, "save".
    EXPECT_EQ(KitDocument::commandOf("child-001 load url=x"), "load");
    EXPECT_EQ(KitDocument::commandOf("child-001 disconnect\nmore"), "disconnect");
    EXPECT_EQ(KitDocument::commandOf("session 001 key 00f"), "session");
    EXPECT_EQ(KitDocument::commandOf("child- load"), "child-");
    EXPECT_EQ(KitDocument::commandOf("child-001 uno .uno:Save {}"), "save");
    EXPECT_EQ(KitDocument::commandOf("child-001 uno .uno:Bold"), "uno");
    EXPECT_EQ(KitDocument::commandOf(""), "");
}

TEST(KitReceivedLog, RecordsFirstLinesWithoutCredentials)
{
    TempDir dir;
    {
        // The inner scope destroys the log before the file is read, so the test does not depend on
        // when the log flushes.
        ReceivedLog log(dir.path());
        log.record("session 001 key 00f");
        log.record("child-001 load url=https://host/wopi/files/1?access_token=SECRET jail=x\nrest");
        log.record("exit");
    }
    // The file name carries the process id; the log was written by this very process, hence
    // getpid.
    std::ifstream in(dir / ("kit-" + std::to_string(::getpid()) + ".log"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("rest"), std::string::npos) << text;
    // Checks the text up to the question mark, and the last check resumes at " jail=x". What
    // stands in place of the token in between is left open.
    EXPECT_EQ(text.rfind("session 001 key 00f\nchild-001 load url=https://host/wopi/files/1?", 0),
              0u)
        << text;
    EXPECT_NE(text.find(" jail=x\nexit\n"), std::string::npos) << text;
}
