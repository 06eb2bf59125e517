// A session's handling of the kit's messages for its client: which rows answer, forward or
// consume a message, what they change in the session and the broker, the save and save-as
// results the broker is handed, and the conversion answers on a save-as socket.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <sys/socket.h>
#include <unistd.h>

#include "../support/LogCapture.hpp"
#include "../support/NullHandler.hpp"
#include "../support/ReadAll.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/TempDir.hpp"
#include "../support/SessionFrames.hpp"
#include "OwnedSessionsFixture.hpp"
#include "TestBroker.hpp"

#include "Clipboard.hpp"
#include "ClientSession.hpp"
#include "CommandTrace.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "StreamSocket.hpp"
#include "WopiFileInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
using State = ClientSession::SessionState;

// Only the JSON varies between tests; the other arguments are fixed. The text must be a JSON
// object, since anything else makes parse() or extract() throw. "{}" gives a file info that states
// no preference, which is not the same as a session without any file info.
std::unique_ptr<WopiFileInfo> wopiInfo(const std::string& json)
{
    Poco::JSON::Parser parser;
    const auto object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    return std::make_unique<WopiFileInfo>("owner", "doc.odt", 0.0, object);
}

/// A session of a broker whose thread never starts: the test's thread acts as its owner. A
/// registered session is in the broker's map, so that it may reach the kit; the save rows use
/// one that is not, so that the broker uploads nothing for it.
class KitToClientMessageTest : public OwnedSessionsFixture
{
protected:
    // The caller has to store the result in the session member, because kitSays() and sent() work
    // on that one.
    std::shared_ptr<ClientSession> makeSession(bool registered = true)
    {
        return newSession(false, registered);
    }

    // Returns the handler's own result, which does not tell whether the client got the message:
    // "error: cmd=load kind=wrongpassword" gives false and is forwarded, "curpart: part=3" gives
    // true and is not.
    bool kitSays(const std::string& text)
    {
        return session->handleKitToClientMessage(text.data(), static_cast<int>(text.size()));
    }

    /// The frames the client got since the last call.
    std::vector<std::string> sent() { return testsupport::drainFrames(*session, *protocol, _seen); }

    /// The commands the session sent its kit while the capture ran.
    static std::vector<std::string> toKit(const LogCapture& log)
    {
        return testsupport::forwardedToKit(log);
    }

    /// The save results handed to the broker while the capture ran, as
    /// "<success>, result [<result>]".
    static std::vector<std::string> saves(const LogCapture& log)
    {
        std::vector<std::string> results;
        for (const std::string& line : log.lines())
        {
            const std::size_t pos = line.find("the kit's save result: success ");
            // The text searched for is 31 characters long, so the copy starts right behind it. The
            // length ends in -30, not -31, to keep the closing bracket: for "1, result []" the
            // bracket is 42 behind pos, and 42 - 30 gives the 12 characters.
            if (pos != std::string::npos)
                results.push_back(line.substr(pos + 31, line.find(']', pos) - pos - 30));
        }
        return results;
    }

    // The broker's state as text; the cursor test finds the stored rectangle in it.
    std::string brokerState()
    {
        std::ostringstream os;
        broker->dumpState(os);
        return os.str();
    }

    // Null until a test assigns it, which has to happen before the first kitSays() or sent().
    std::shared_ptr<ClientSession> session;

private:
    // How far sent() has read the recorded frames.
    std::size_t _seen = 0;
};
} // namespace

// The rows run one after another on the same session, so what a row changes in it is still there
// for the rows below; keep that in mind when adding or moving one.
TEST_F(KitToClientMessageTest, EachRowAnswersForwardsOrConsumesItsMessage)
{
    session = makeSession();
    struct Case
    {
        const char* text;
        bool result;
        // Independent of the result above: each of the four combinations occurs in the table.
        bool forwarded;
        /// A log line the row writes, or null.
        const char* logged;
    };
    // A message is handled only in its exact shape. "curpart: part=3 more" has a token too many
    // and goes to the client like an unknown message, and "error: kind=x cmd=load" passes without
    // a log line because cmd must come first. A renderfont message needs the font, the char and a
    // newline before its data, or it is dropped with a false. Unreadable JSON is logged but still
    // forwarded.
    const Case cases[] = {
        { "curpart: part=3", true, false, nullptr },
        { "curpart: 3", false, false, nullptr },
        { "curpart: part=3 more", true, true, nullptr },
        { "error: cmd=load kind=wrongpassword", false, true, "Document load failed: wrongpassword" },
        { "error: cmd=load kind=passwordrequired:to-view", false, true, nullptr },
        { "error: cmd=load kind=passwordrequired:to-modify", false, true, nullptr },
        { "error: cmd=load kind=faileddocloading", true, true, "Document load failed: faileddocloading" },
        { "error: cmd=saveas kind=savefailed", false, true, nullptr },
        { "error: cmd=storage kind=savediskfull", true, true, "storage error failure: savediskfull" },
        { "error: kind=x cmd=load", true, true, nullptr },
        { "error:", true, true, nullptr },
        { "unocommandresult: no json here", true, true, "Expected json unocommandresult. Ignoring: " },
        { R"(unocommandresult: {"commandName":".uno:Bold","success":true})", true, true, nullptr },
        { R"(unocommandresult: {"commandName":".uno:Bold",)", true, true, "no readable JSON" },
        { "textselectioncontent: text/plain\nhello", true, true, nullptr },
        { "clipboardcontent: text/plain\nhello", true, false, "Got clipboard content of size " },
        { "invalidatetiles: part=0 x=0 y=0 width=12240 height=15840", true, true, nullptr },
        { "invalidatecursor: EMPTY", true, true, "Unable to parse invalidatecursor: EMPTY" },
        { R"(invalidatecursor: {"rectangle":"1,2,3,4")", true, true, "Unable to parse " },
        { R"(commandvalues: {"commandName":".uno:CharFontName")", true, true, "no readable JSON" },
        { R"(commandvalues: {"commandName":".uno:CharFontName"})", true, true, nullptr },
        { "commandvalues: none", true, true, nullptr },
        { "renderfont: font=Arial char=a\nPNG", true, true, nullptr },
        { "renderfont: font=Arial\nPNG", false, false, "Bad syntax for: renderfont: font=Arial" },
        { "renderfont: name=Arial char=a\nPNG", false, false, "Bad syntax for: " },
        { "renderfont: font=Arial char=a", false, false, "Bad syntax for: " },
        { "statechanged: .uno:Bold=true", true, true, nullptr },
        { "statechanged: .uno:Bold=true extra", true, true, nullptr },
        { "saveas: url=file:///tmp/x.odt", true, true, nullptr },
        { "statusindicatorfinish:", true, true, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // One capture per row, so that a line logged by an earlier row cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(c.result, kitSays(c.text));
        const std::vector<std::string> frames = sent();
        // A forwarded message must arrive unchanged and as the only frame; for the others the
        // client must get no frame at all.
        EXPECT_EQ(c.forwarded ? std::vector<std::string>{ c.text } : std::vector<std::string>{},
                  frames);
        // A null promises nothing about the log, not that it stays empty.
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << log.all();
        }
        EXPECT_TRUE(toKit(log).empty());
    }
}

TEST_F(KitToClientMessageTest, APartChangeIsReadUnlessTheDocumentIsText)
{
    session = makeSession();
    struct Case
    {
        // Sent first in each row to set the document type and the current part, since the rows
        // share one session.
        const char* status;
        const char* text;
        bool result;
        bool forwarded;
        // The part selected afterwards. The refused rows start from part 1, so that an unchanged
        // part can be told from one that fell back to 0.
        int part;
    };
    // Both "2" and "part=3" are understood. For a spreadsheet a word, an empty value or a number
    // beyond an int is refused and kept from the client. A text document does not read the value
    // at all, so even "x" goes through. "setpart: 2 3" has one token too many and is forwarded
    // with the part left at 1.
    const Case cases[] = {
        { "status: type=spreadsheet parts=4 current=0", "setpart: 2", true, true, 2 },
        { "status: type=spreadsheet parts=4 current=0", "setpart: part=3", true, true, 3 },
        { "status: type=spreadsheet parts=4 current=1", "setpart: x", false, false, 1 },
        { "status: type=spreadsheet parts=4 current=1", "setpart: part=", false, false, 1 },
        { "status: type=spreadsheet parts=4 current=1", "setpart: 99999999999", false, false, 1 },
        { "status: type=text parts=1 current=0", "setpart: x", true, true, 0 },
        { "status: type=text parts=1 current=0", "setpart: 5", true, true, 0 },
        { "status: type=spreadsheet parts=4 current=1", "setpart: 2 3", true, true, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        kitSays(c.status);
        // Drops the frame of the status message, so that the comparison below sees only what the
        // part change sent.
        sent();
        session->setOldWireId("held-tile", 7);
        EXPECT_EQ(c.result, kitSays(c.text));
        EXPECT_EQ(c.part, session->getClientSelectedPart());
        EXPECT_EQ(c.forwarded, sent() == std::vector<std::string>{ c.text });
    }
}

// If the client were told "unmodified" after a failed upload, its user could leave believing the
// changes are stored. The test therefore sends the same message before and after the upload flag
// is restored and expects it to be swallowed only the first time.
TEST_F(KitToClientMessageTest, TheModifiedStateIsDroppedAfterAFailedUpload)
{
    session = makeSession();
    EXPECT_TRUE(kitSays("statechanged: .uno:ModifiedStatus=true"));
    EXPECT_TRUE(broker->isModified());
    EXPECT_EQ(std::vector<std::string>{ "statechanged: .uno:ModifiedStatus=true" }, sent());

    broker->setLastStorageSaveSuccessfulForTest(false);
    // The false result goes with a message that is neither applied to the broker nor forwarded.
    EXPECT_FALSE(kitSays("statechanged: .uno:ModifiedStatus=false"));
    EXPECT_TRUE(broker->isModified()) << "the document stays modified";
    EXPECT_TRUE(sent().empty()) << "the client keeps seeing it modified";

    broker->setLastStorageSaveSuccessfulForTest(true);
    EXPECT_TRUE(kitSays("statechanged: .uno:ModifiedStatus=false"));
    EXPECT_FALSE(broker->isModified());
    EXPECT_EQ(std::vector<std::string>{ "statechanged: .uno:ModifiedStatus=false" }, sent());

    // Only "true" is modified; a name with more "=" is another setting.
    EXPECT_TRUE(kitSays("statechanged: .uno:ModifiedStatus=yes"));
    EXPECT_FALSE(broker->isModified());
    EXPECT_TRUE(kitSays("statechanged: .uno:ModifiedStatus=true=true"));
    EXPECT_FALSE(broker->isModified());
    EXPECT_TRUE(broker->isInitialSettingSet(".uno:ModifiedStatus"));
}

// The toggle flips the state, so it may be sent only when the kit's state contradicts the
// preference. With DisableChangeTrackingRecord true and TrackChanges=true recording has to be
// switched off; with TrackChanges=false it is off already, and a toggle would switch it on.
TEST_F(KitToClientMessageTest, TheUsersChangeTrackingPreferenceIsAppliedOncePerDocument)
{
    struct Case
    {
        // The user's file info as JSON, or null for a session that has none. Both "{}" and null
        // mean no preference and so no toggle.
        const char* wopi;
        const char* text;
        /// The first message sends the toggle to the kit; a second one never does.
        bool toggled;
    };
    // Recording and showing have a key each: the row with the Record key and a ShowTrackedChanges
    // message must not toggle.
    const Case cases[] = {
        { R"({"DisableChangeTrackingRecord": true})", "statechanged: .uno:TrackChanges=true", true },
        { R"({"DisableChangeTrackingRecord": false})", "statechanged: .uno:TrackChanges=false", true },
        { R"({"DisableChangeTrackingRecord": true})", "statechanged: .uno:TrackChanges=false", false },
        { R"({"DisableChangeTrackingRecord": false})", "statechanged: .uno:TrackChanges=true", false },
        { "{}", "statechanged: .uno:TrackChanges=true", false },
        { R"({"DisableChangeTrackingShow": true})", "statechanged: .uno:ShowTrackedChanges=true", true },
        { R"({"DisableChangeTrackingShow": false})", "statechanged: .uno:ShowTrackedChanges=false", true },
        { R"({"DisableChangeTrackingRecord": true})", "statechanged: .uno:ShowTrackedChanges=true", false },
        { nullptr, "statechanged: .uno:TrackChanges=true", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.wopi ? c.wopi : "no WOPI") + ' ' + c.text);
        // The broker remembers that the preference was applied, so each row needs a new one. It
        // must be made before the session, which is attached to the fixture's current broker.
        broker = testsupport::makeBroker("docKey");
        session = makeSession();
        if (c.wopi)
            session->setWopiFileInfo(wopiInfo(c.wopi));

        LogCapture log;
        EXPECT_TRUE(kitSays(c.text));
        EXPECT_EQ(c.toggled ? std::vector<std::string>{ "uno" } : std::vector<std::string>{},
                  toKit(log));
        EXPECT_EQ(c.toggled ? 1u : 0u, log.count("toggle per user settings."));
        // The state change goes to the client as the kit sent it, also when a toggle has just been
        // sent to reverse it.
        EXPECT_EQ(std::vector<std::string>{ c.text }, sent());

        // Clears the log so that the check below sees only what the repeated message causes.
        log.clear();
        EXPECT_TRUE(kitSays(c.text));
        EXPECT_TRUE(toKit(log).empty()) << "once per document";
        broker->getSessionsForTest().clear();
    }
}

// The broker has to hear of every save result, or it would go on waiting for the save. A result
// that names the save but cannot be read is therefore handed over as a failed one.
TEST_F(KitToClientMessageTest, SaveResultsGoToTheBrokerAndOnToTheClient)
{
    session = makeSession(false);
    struct Case
    {
        // In the form saves() returns: the success as 1 or 0, then the result in brackets.
        const char* text;
        /// What the broker is handed, or null for nothing.
        const char* save;
        const char* logged;
    };
    // ".uno:Undo" and "done" give the broker nothing, since they do not name the save. ".uno:Save"
    // without JSON does and counts as a failed save, in addition to the log line about the missing
    // JSON.
    const Case cases[] = {
        { R"(unocommandresult: {"commandName":".uno:Save","success":true})", "1, result []", nullptr },
        { R"(unocommandresult: {"commandName":".uno:Save","success":false})", "0, result []", nullptr },
        { R"(unocommandresult: {"commandName":".uno:Save","success":false,"result":{"type":"string","value":"unmodified"}})",
          "0, result [unmodified]", nullptr },
        { R"(unocommandresult: {"commandName":".uno:Save","success":tr)", "0, result []",
          "the kit's save result cannot be read; reporting a failed save." },
        { "unocommandresult: {.uno:Save]", "0, result []", "reporting a failed save." },
        { R"(unocommandresult: {"commandName":".uno:Undo","success":true})", nullptr, nullptr },
        { "unocommandresult: .uno:Save", "0, result []", "Expected json unocommandresult." },
        { "unocommandresult: done", nullptr, "Expected json unocommandresult." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        LogCapture log;
        EXPECT_TRUE(kitSays(c.text));
        // The whole list is compared, so a result handed over twice would fail as well.
        EXPECT_EQ(c.save ? std::vector<std::string>{ c.save } : std::vector<std::string>{},
                  saves(log));
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << log.all();
        }
        // The client gets every one of these messages unchanged, readable or not.
        EXPECT_EQ(std::vector<std::string>{ c.text }, sent());
    }

    // After the close frame the save still reaches the broker, not the client.
    session->setIsCloseFrame();
    LogCapture log;
    EXPECT_TRUE(kitSays(R"(unocommandresult: {"commandName":".uno:Save","success":true})"));
    // The broker's part must not depend on the client still being there: the result is handed over
    // although the forwarding is skipped.
    EXPECT_EQ(std::vector<std::string>{ "1, result []" }, saves(log));
    EXPECT_TRUE(sent().empty());
}

// One status message does all of this: it takes the session from LOADING to LIVE, marks the broker
// as loaded and fills in the document type, the part and the kit's view id.
TEST_F(KitToClientMessageTest, ALiveViewReadsItsStatusAndStoresADocumentMadeFromATemplate)
{
    session = makeSession(false);
    // Set before the message, so that the LIVE state checked below can only come from the status.
    session->setState(State::LOADING);
    session->setOldWireId("held-tile", 7);
    LogCapture log;
    const std::string status = "status: type=presentation parts=5 current=3 viewid=2";
    EXPECT_TRUE(kitSays(status));
    EXPECT_EQ(State::LIVE, session->getState());
    EXPECT_TRUE(broker->isLoaded());
    EXPECT_FALSE(session->isTextDocument());
    EXPECT_EQ(3, session->getClientSelectedPart());
    EXPECT_EQ(2, session->getKitViewId());
    // The session has no file info yet and so no template source, which is why nothing is stored
    // here.
    EXPECT_FALSE(log.contains("Saving template ["));
    EXPECT_EQ(std::vector<std::string>{ status }, sent());

    // The same status again, now with a template source. It arrives at a session that is already
    // live, so the save depends on the status and the source, not on the change of state.
    session->setWopiFileInfo(wopiInfo(R"({"TemplateSource": "https://host/template.ott"})"));
    EXPECT_TRUE(kitSays(status));
    // Counted over both messages, as the capture has been running since before the first one.
    EXPECT_EQ(1u, log.count("Saving template ["));
}

// The broker's dump shows the cursor as "cursor x, y( width,height)". The second rectangle has no
// full size and is stored as 0 by 0.
TEST_F(KitToClientMessageTest, TheCursorRectangleReachesTheBroker)
{
    session = makeSession();
    EXPECT_TRUE(kitSays(R"(invalidatecursor: {"viewId":"0","rectangle":"100, 200, 5, 300"})"));
    EXPECT_NE(std::string::npos, brokerState().find("cursor 100, 200( 5,300)")) << brokerState();
    EXPECT_TRUE(kitSays(R"(invalidatecursor: {"rectangle":"7, 8, 9"})"));
    EXPECT_NE(std::string::npos, brokerState().find("cursor 7, 8( 0,0)")) << brokerState();
    EXPECT_TRUE(kitSays(R"(invalidatecursor: {"rectangle":"x, 8, 9"})"));
    // The unreadable rectangle leaves the previous one in place; the message itself is still
    // accepted.
    EXPECT_NE(std::string::npos, brokerState().find("cursor 7, 8( 0,0)")) << brokerState();
    // The queue keeps the newest cursor only.
    EXPECT_EQ(1u, sent().size());
}

// The clipboard is kept for after the view has gone, so it is saved only while the session waits
// for its disconnect. The refusals come first, each against a cache that must still be empty, and
// the saving case comes last.
TEST_F(KitToClientMessageTest, AFinalClipboardIsSavedUnderBothKeysOnlyWhenTheViewLeaves)
{
    // The cache is a global of the server. It is set aside and put back at the end, so that the
    // test starts with an empty one and leaves no entry behind for others.
    std::unique_ptr<ClipboardCache> saved = std::move(ZORVWSD::SavedClipboards);
    ZORVWSD::SavedClipboards = std::make_unique<ClipboardCache>();
    session = makeSession();
    const std::array<std::string, 2> keys = session->getClipboardKeys();

    EXPECT_TRUE(kitSays("clipboardcontent: content\nbody of the clipboard"));
    EXPECT_EQ(0u, ZORVWSD::SavedClipboards->size()) << "a live view keeps its own clipboard";

    session->setState(State::WAIT_DISCONNECT);
    // Two ways to be empty: no newline at all, and a newline with nothing behind it. Only what
    // follows the first line is the clipboard's content.
    EXPECT_TRUE(kitSays("clipboardcontent: content"));
    EXPECT_TRUE(kitSays("clipboardcontent: content\n"));
    EXPECT_EQ(0u, ZORVWSD::SavedClipboards->size()) << "an empty clipboard is not saved";

    // With copying disabled for the user, a clipboard that has content is not saved either.
    session->setWopiFileInfo(wopiInfo(R"({"DisableCopy": true})"));
    EXPECT_TRUE(kitSays("clipboardcontent: content\nnot to be copied"));
    EXPECT_EQ(0u, ZORVWSD::SavedClipboards->size());

    // Takes the restriction away again, so that the same message as at the start can now be saved.
    session->setWopiFileInfo(nullptr);
    EXPECT_TRUE(kitSays("clipboardcontent: content\nbody of the clipboard"));
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(nullptr, ZORVWSD::SavedClipboards->getClipboard(keys[0]));
    EXPECT_EQ("body of the clipboard", *ZORVWSD::SavedClipboards->getClipboard(keys[0]));
    ASSERT_NE(nullptr, ZORVWSD::SavedClipboards->getClipboard(keys[1]));
    EXPECT_EQ("body of the clipboard", *ZORVWSD::SavedClipboards->getClipboard(keys[1]));
    // None of the clipboard messages of this test may reach the client.
    EXPECT_TRUE(sent().empty());

    ZORVWSD::SavedClipboards = std::move(saved);
}

// Messages reach the trace in two ways: straight through the session, which gives one entry, and
// through the broker, which gives two, one for the broker's receipt and one for the session it
// passes the message to.
TEST_F(KitToClientMessageTest, KitMessagesAreTracedWithTheirSession)
{
    // Static, so that the writer below can use it without a capture.
    static std::vector<std::string> traced;
    // A static vector keeps its content when the test is repeated in the same process.
    traced.clear();
    CommandTrace::setOutgoingWriter([](const std::string&, const std::string& sessionId,
                                       const std::string& line)
                                    { traced.push_back(sessionId + ' ' + line); });
    session = makeSession();
    kitSays("statusindicatorfinish:\nsecond line");
    // The prefix names the session that is to get the message. The broker finds it because
    // makeSession() registers it by default, and takes the prefix off before passing the message
    // on.
    const std::string viaBroker = "client-0a1 invalidatetiles: EMPTY";
    broker->handleKitMessage(std::vector<char>(viaBroker.begin(), viaBroker.end()));
    // Removed before the first assertion, so that a failing one cannot leave the writer installed
    // for later tests.
    CommandTrace::setOutgoingWriter(nullptr);

    // Guards the indexes below: with fewer entries the test stops here.
    ASSERT_EQ(3u, traced.size());
    // Only the first line of a message is traced, so "second line" is missing.
    EXPECT_EQ("0a1 statusindicatorfinish:", traced[0]);
    // rfind() with position 0 finds the text only at the very start. The broker's entry carries
    // the id "0"; the blank behind it keeps "0a1" from matching.
    EXPECT_EQ(0u, traced[1].rfind("0 ", 0)) << traced[1];
    EXPECT_NE(std::string::npos, traced[1].find("invalidatetiles: EMPTY")) << traced[1];
    EXPECT_EQ("0a1 invalidatetiles: EMPTY", traced[2]);
}
