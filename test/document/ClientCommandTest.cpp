// The client command protocol of a session: the handshake, the gate before a load, the answers
// and refusal texts of the command table, the permission filter on the way to the kit, and the
// load command with its options.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/LogCapture.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/SessionFrames.hpp"
#include "OwnedSessionsFixture.hpp"
#include "TestBroker.hpp"

#include "ClientCommands.hpp"
#include "CommandResult.hpp"
#include "CommandTrace.hpp"
#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "LoadOptions.hpp"
#include "RequestDetails.hpp"
#include "WopiFileInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
// Capitals do not pass, but an empty text does, so a caller has to check the length as well.
bool isHex(const std::string& text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/// A session of a broker whose thread never starts: the test's thread acts as its owner.
class ClientCommandTest : public OwnedSessionsFixture
{
protected:
    // With registered false the broker does not know the session, so forwarding its messages to
    // the kit fails.
    std::shared_ptr<ClientSession> makeSession(bool readOnly = false, bool registered = true)
    {
        return newSession(readOnly, registered);
    }

    /// Hands the message to the session; the frames it sent the client since the last call.
    std::vector<std::string> send(const std::string& text)
    {
        // The message is handed over as bare bytes, with no terminating null, so handlers must go
        // by its size.
        session->handleMessage(std::vector<char>(text.begin(), text.end()));
        return testsupport::drainFrames(*session, *protocol, _seen);
    }

    /// The words the session forwarded to the kit while the capture ran.
    static std::vector<std::string> forwarded(const LogCapture& log)
    {
        // The words are read back from log lines, so the capture has to exist before the message
        // is sent.
        return testsupport::forwardedToKit(log);
    }

    /// A loaded session: its document URL is set.
    void loaded(bool readOnly = false)
    {
        session = makeSession(readOnly);
        // The load's own frames are drained here, so a test's first send returns nothing but its
        // own replies. A capture made after this call does not show the forwarded load either.
        send("load url=file:///tmp/doc.odt");
    }

    std::shared_ptr<ClientSession> session;

private:
    // Carried from one send to the next, so frames already returned are not returned again.
    std::size_t _seen = 0;
};

// Stands in for a storage host's answer, with owner and file name fixed. Malformed JSON or
// anything but an object throws, so a slip in a test's text fails that test instead of giving
// empty file info.
std::unique_ptr<WopiFileInfo> wopiInfo(const std::string& json)
{
    Poco::JSON::Parser parser;
    const auto object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    return std::make_unique<WopiFileInfo>("owner", "doc.odt", 0.0, object);
}
} // namespace

TEST_F(ClientCommandTest, TheHandshakeAnswersWithVersionsAndANewClipboardKey)
{
    session = makeSession();
    // Made before the handshake, because the check below is that the new key does not show up in
    // the log.
    LogCapture log;
    const std::vector<std::string> first = send("zorvclient 0.1");
    ASSERT_EQ(4u, first.size());
    EXPECT_EQ(0u, first[0].rfind("zorvserver {", 0)) << first[0];
    EXPECT_EQ(0u, first[1].rfind("cvkitversion ", 0)) << first[1];
    EXPECT_EQ(0u, first[2].rfind("osinfo ", 0)) << first[2];
    ASSERT_EQ(0u, first[3].rfind("clipboardkey: ", 0)) << first[3];
    // 14 is the length of "clipboardkey: ".
    const std::string key = first[3].substr(14);
    EXPECT_EQ(16u, key.size());
    EXPECT_TRUE(isHex(key)) << key;
    EXPECT_FALSE(log.contains(key)) << log.all();

    // Patch and further tokens are not read; every handshake rotates the key.
    const std::vector<std::string> again = send("zorvclient 0.1-beta 12345 678.9");
    ASSERT_EQ(4u, again.size());
    EXPECT_NE(first[3], again[3]);

    // Major and minor number must both match. A missing or unreadable version gets the same single
    // error frame and none of the four handshake answers.
    for (const char* bad : { "zorvclient 0.2", "zorvclient 1.1", "zorvclient", "zorvclient x" })
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(std::vector<std::string>{ "error: cmd=zorvclient kind=badprotocolversion" },
                  send(bad));
    }
}

TEST_F(ClientCommandTest, BeforeALoadOnlyTheHandshakeJsErrorAndTheLoadsAreServed)
{
    session = makeSession();
    struct Case
    {
        const char* message;
        std::vector<std::string> replies;
    };
    // The gate comes before the command table, so known and unknown commands get the same
    // "nodocloaded". Leading spaces and text after the first line do not change the command's
    // name, and a blank line is reported as "empty". The client's log reports pass without a
    // reply. A load without a url passes the gate and fails its own syntax check, where
    // loadwithpassword is named "load" too.
    const Case cases[] = {
        { "ping", { "error: cmd=ping kind=nodocloaded" } },
        { "  ping", { "error: cmd=ping kind=nodocloaded" } },
        { "ping\nx", { "error: cmd=ping kind=nodocloaded" } },
        { "save", { "error: cmd=save kind=nodocloaded" } },
        { "nonsense 1 2", { "error: cmd=nonsense kind=nodocloaded" } },
        { "key type=input char=97 key=0", { "error: cmd=key kind=nodocloaded" } },
        { "attemptlock", { "error: cmd=attemptlock kind=nodocloaded" } },
        { "   ", { "error: cmd=empty kind=unknown" } },
        { "jserror x", {} },
        { "DEBUG x", {} },
        { "ERROR x", {} },
        { "TRACEEVENT x", {} },
        { "load", { "error: cmd=load kind=syntax" } },
        { "loadwithpassword", { "error: cmd=load kind=syntax" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_EQ(c.replies, send(c.message));
        EXPECT_TRUE(forwarded(log).empty());
    }
}

TEST_F(ClientCommandTest, ASecondLoadIsRefusedButALoadWithPasswordGoesOn)
{
    session = makeSession();
    LogCapture log;
    EXPECT_TRUE(send("load url=file:///tmp/doc.odt").empty());
    // Even the same URL is refused, since what counts is that the session already has a document.
    EXPECT_EQ(std::vector<std::string>{ "error: cmd=load kind=docalreadyloaded" },
              send("load url=file:///tmp/doc.odt"));
    EXPECT_TRUE(send("loadwithpassword password=pw url=file:///tmp/doc.odt").empty());
    // The kit gets the word "load" for both commands. Two entries for three messages show that the
    // refused one was not forwarded.
    EXPECT_EQ((std::vector<std::string>{ "load", "load" }), forwarded(log));
    EXPECT_EQ("pw", session->getDocPassword());
}

TEST_F(ClientCommandTest, AMalformedUriInTheOptionsIsRefused)
{
    session = makeSession();
    LogCapture log;
    // "%zz" is not a valid percent escape, so decoding the author fails and the whole load is
    // refused.
    EXPECT_EQ(std::vector<std::string>{ "error: cmd=load kind=uriinvalid" },
              send("load url=file:///tmp/doc.odt author=%zz"));
    EXPECT_TRUE(forwarded(log).empty());
    // The refused load leaves no document behind: the next one is not "docalreadyloaded".
    EXPECT_TRUE(send("load url=file:///tmp/doc.odt").empty());
    // The capture covers both attempts, so the single entry belongs to the second.
    EXPECT_EQ(std::vector<std::string>{ "load" }, forwarded(log));
}

TEST_F(ClientCommandTest, TheLoadedCommandTableAnswersWithItsTexts)
{
    loaded();
    struct Case
    {
        const char* message;
        std::vector<std::string> replies;
        std::vector<std::string> forwarded;
    };
    // A command is answered here, forwarded to the kit, or dropped. Bad arguments are not treated
    // alike: the part commands and renamefile answer with a syntax error, while clientvisiblearea,
    // clientzoom and tileprocessed send the client nothing. The cases run in order on one loaded
    // session, so a new case must not leave a state that changes the later ones.
    const Case cases[] = {
        { "ping", { "pong rendercount=0" }, {} },
        { "  ping", { "pong rendercount=0" }, {} },
        { "partpagerectangles", { "partpagerectangles: " }, {} },
        { "status", {}, { "status" } },
        { "statusupdate", {}, { "statusupdate" } },
        { "dialogevent 3 {}", {}, { "dialogevent" } },
        { "completefunction index=1", {}, { "completefunction" } },
        { "setclientpart part=2", {}, { "setclientpart" } },
        { "setclientpart", { "error: cmd=setclientpart kind=syntax" }, {} },
        { "setclientpart part=x", { "error: cmd=setclientpart kind=syntax" }, {} },
        { "selectclientpart part=1 how=1", {}, { "selectclientpart" } },
        { "selectclientpart part=1", { "error: cmd=selectclientpart kind=syntax" }, {} },
        { "moveselectedclientparts position=1", {}, { "moveselectedclientparts" } },
        { "moveselectedclientparts", { "error: cmd=moveselectedclientparts kind=syntax" }, {} },
        { "renamefile", { "error: cmd=renamefile kind=syntax" }, {} },
        { "renamefile name=x", { "error: cmd=renamefile kind=syntax" }, {} },
        { "clientvisiblearea x=0 y=0 width=100 height=100", {}, { "clientvisiblearea" } },
        // A lone splitx, or a bad one, only logs.
        { "clientvisiblearea x=0 y=0 width=100 height=100 splitx=1", {}, {} },
        { "clientvisiblearea x=0 y=0 width=100 height=100 splitx=a splity=1", {}, {} },
        { "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
          "tiletwipheight=3840",
          {},
          { "clientzoom" } },
        { "clientzoom tilepixelwidth=256", {}, {} },
        { "tileprocessed", {}, {} },
        { "requestcvksession", {}, {} },
        { "uno .uno:Bold", {}, { "uno" } },
        { "key type=input char=97 key=0", {}, { "key" } },
        { "attemptlock", {}, {} },
        { "bogus 1", { "error: cmd=bogus kind=unknown" }, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_EQ(c.replies, send(c.message));
        EXPECT_EQ(c.forwarded, forwarded(log));
    }
}

TEST_F(ClientCommandTest, RemoveSessionIsRelayedAsParsedWithTheNumberOnly)
{
    loaded();
    // The number is parsed and the message rebuilt from it, so what the sender wrote after it is
    // not passed on to clients: "7x" becomes 7 and "+3" becomes 3. Without a number nothing is
    // relayed.
    const struct
    {
        const char* message;
        std::vector<std::string> relayed;
    } cases[] = {
        { "removesession 12", { "removesession 12" } },
        { "removesession 12 <script>alert(1)</script>", { "removesession 12" } },
        { "removesession 7x", { "removesession 7" } },
        { "removesession +3 \xff\xfe", { "removesession 3" } },
        { "removesession nothing", {} },
        { "removesession", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.relayed, send(c.message));
    }
}

TEST_F(ClientCommandTest, AReadOnlyViewSendsDummyMessagesInPlaceOfEdits)
{
    loaded(true);
    struct Case
    {
        const char* message;
        const char* forwarded;
    };
    // A refused edit is replaced, not dropped: the kit still receives a message, but one without
    // the edit. Searching, changing the page, activity and export leave the document as it is and
    // go through under their own names.
    const Case cases[] = {
        { "key type=input char=97 key=0", "dummymsg" },
        { "textinput id=0 text=a", "dummymsg" },
        { "uno .uno:Bold", "dummymsg" },
        { "uno .uno:ExecuteSearch {}", "uno" },
        { "uno .uno:InsertAnnotation {}", "dummymsg" },
        { "requestcvksession", "dummymsg" },
        { "setpage page=1", "setpage" },
        { "useractive", "useractive" },
        { "downloadas name=a.pdf id=print format=pdf", "downloadas" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_TRUE(send(c.message).empty());
        EXPECT_EQ(std::vector<std::string>{ c.forwarded }, forwarded(log));
    }
    // Refused keys still count.
    EXPECT_EQ(2u, session->getKeyEvents());

    // The right to change comments lifts the filter for annotations although the session is still
    // read-only.
    session->setAllowChangeComments(true);
    LogCapture log;
    send("uno .uno:InsertAnnotation {}");
    EXPECT_EQ(std::vector<std::string>{ "uno" }, forwarded(log));
}

TEST_F(ClientCommandTest, OnlyUserCommandsStampActivity)
{
    loaded();
    struct Case
    {
        const char* message;
        bool stamps;
    };
    // The commands that do not stamp are the listed exceptions; anything else counts as the user's
    // doing, which is why even the unknown "bogus" stamps.
    const Case cases[] = {
        { "status", false },      { "tilecombine x", false }, { "outlinestate x", false },
        { "userinactive", false }, { "DEBUG x", false },      { "useractive", true },
        { "key type=input char=97 key=0", true },              { "bogus", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Read anew for each case, since an earlier command may have moved the time.
        const auto before = session->getLastActivityTime();
        send(c.message);
        EXPECT_EQ(c.stamps, session->getLastActivityTime() != before);
    }
}

TEST_F(ClientCommandTest, CommandsThatChangeTheStoredDocumentAreRefusedWithoutTheRight)
{
    loaded(true);
    LogCapture log;
    send("setmodified");
    EXPECT_FALSE(broker->isModified());
    send("savetostorage force=0");
    send("renamefile filename=new.odt");
    // One refusal for each of the three commands. The count of saveAsToStorage below shows that
    // renamefile stopped before any storage work began.
    EXPECT_EQ(3u, log.count("The session may not change the stored document"));
    EXPECT_EQ(0u, log.count("saveAsToStorage"));

    // The right is looked up at each command, so the change takes effect on the same session
    // without a new load.
    session->setReadOnly(false);
    send("setmodified");
    EXPECT_TRUE(broker->isModified());
}

TEST_F(ClientCommandTest, SaveAsNeedsTheHostsLeaveToWriteBesideTheDocument)
{
    loaded();
    // The right to write the document itself is granted here, which shows that it does not include
    // saving a copy under another name.
    session->setWopiFileInfo(wopiInfo("{\"UserCanNotWriteRelative\": true, \"UserCanWrite\": true}"));
    LogCapture log;
    send("saveas url=wopi:new.odt format=odt");
    EXPECT_EQ(std::vector<std::string>{ "dummymsg" }, forwarded(log));

    session->setWopiFileInfo(wopiInfo("{\"UserCanNotWriteRelative\": false}"));
    // Without clearing, the dummymsg of the first attempt would be listed before the second one's
    // word.
    log.clear();
    send("saveas url=wopi:new.odt format=odt");
    EXPECT_EQ(std::vector<std::string>{ "saveas" }, forwarded(log));
}

TEST_F(ClientCommandTest, OptionsAreOneWordAndNothingMayFollowThem)
{
    session = makeSession();
    LogCapture log;
    EXPECT_TRUE(send("load url=file:///tmp/doc.odt lang=de options={\"a\": \"b  c\", \"n\": [1, 2]}")
                    .empty());
    EXPECT_EQ("{\"a\":\"b\\u0020\\u0020c\",\"n\":[1,2]}", session->getDocOptions());
    EXPECT_EQ("de", session->getLang());

    // The options must be an object and the last thing on the line. Text behind it refuses the
    // whole load, so it cannot be read as a further password, template or url. An object cut short
    // and an array are refused as well.
    for (const char* appended :
         { "load url=file:///tmp/doc.odt options={\"a\":1} password=x",
           "load url=file:///tmp/doc.odt options={\"a\":1} template=https://evil/t.ott",
           "load url=file:///tmp/doc.odt options={\"a\":1} url=file:///etc/passwd",
           "load url=file:///tmp/doc.odt options={\"a\":1",
           "load url=file:///tmp/doc.odt options=[1]" })
    {
        SCOPED_TRACE(appended);
        // A new session for each case, so the checks below cannot see what an earlier load set.
        session = makeSession();
        log.clear();
        EXPECT_EQ(std::vector<std::string>{ "error: cmd=load kind=syntax" }, send(appended));
        EXPECT_TRUE(forwarded(log).empty());
        // The refusal has to come before anything is stored: neither the password nor the URL of
        // the refused line may remain in the session.
        EXPECT_FALSE(session->getHaveDocPassword());
        EXPECT_EQ("", session->getDocURL());
    }
}

TEST_F(ClientCommandTest, ClientOptionsOnlyTightenWhatStorageSet)
{
    session = makeSession(true);
    // The values from storage are set before the load, as the load's options are then measured
    // against them.
    session->setWopiFileInfo(wopiInfo("{\"UserId\": \"u1\", \"UserFriendlyName\": \"Ann\"}"));
    session->setUserId("u1");
    session->setUserName("Ann");
    session->setWatermarkText("Confidential");
    session->setWatermarkOpacity(0.2);
    const std::vector<std::string> sent
        = send("load url=file:///tmp/doc.odt readonly=0 watermarkOpacity=0 watermarkText=none "
               "authorid=evil author=Eve");
    // Each option tried to loosen or replace a value from storage, and none took effect:
    // readonly=0 does not lift the read-only state, and neither user nor watermark changes.
    EXPECT_TRUE(session->isReadOnly());
    EXPECT_EQ("u1", session->getUserId());
    EXPECT_EQ("Ann", session->getUserName());
    EXPECT_EQ("Confidential", session->getWatermarkText());
    EXPECT_EQ(0.2, session->getWatermarkOpacity());
    ASSERT_EQ(1u, sent.size());
    // The watermark frame is the load's only reply, sent because the session has a watermark text.
    EXPECT_EQ(0u, sent[0].rfind("watermark: {", 0)) << sent[0];

    // A writable view may make itself read-only; with local storage the client names its user.
    session = makeSession(false);
    // This session has no file info from a storage host, so the author options of the client are
    // accepted.
    session->setUserId("LocalUser");
    send("load url=file:///tmp/doc.odt readonly=1 authorid=u2 author=Bob");
    EXPECT_TRUE(session->isReadOnly());
    EXPECT_EQ("u2", session->getUserId());
    EXPECT_EQ("Bob", session->getUserName());
}

TEST_F(ClientCommandTest, PasswordsNeverReachALogLine)
{
    // An unregistered session takes the load down the failing path as well, whose log lines must
    // hide the secrets too. The password is given twice, since masking just its first occurrence
    // would leave the other readable.
    session = makeSession(false, false);
    LogCapture log;
    send("loadwithpassword password=s3cr3t url=file:///tmp/doc.odt?access_token=T0KEN "
         "password=s3cr3t");
    EXPECT_FALSE(log.contains("s3cr3t")) << log.all();
    EXPECT_FALSE(log.contains("T0KEN")) << log.all();
    // The session is not the broker's: the forward fails and says so, briefly.
    EXPECT_TRUE(log.contains("not found to forward message: load")) << log.all();
}

TEST(ClientCommandsTest, LoggedLinesHideEveryPasswordValue)
{
    struct Case
    {
        const char* line;
        const char* shown;
    };
    // The mask covers the value up to the next space and is the same for an empty value, so the
    // log does not tell whether a password was given. The name has to match as a whole:
    // "mypassword" stays as it is, while an access_token is found inside the URL's query.
    const Case cases[] = {
        { "loadwithpassword password=abc url=x", "loadwithpassword password=<hidden> url=x" },
        { "load url=x password=a%20b lang=de", "load url=x password=<hidden> lang=de" },
        { "load url=x password=", "load url=x password=<hidden>" },
        { "load url=x mypassword=abc", "load url=x mypassword=abc" },
        { "load url=x?access_token=tok lang=de", "load url=x?access_token=<hidden> lang=de" },
        { "key type=input char=97 key=0", "key type=input char=97 key=0" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, ClientCommands::loggable(c.line));
}

TEST(ClientCommandsTest, OptionsSplitOffAsOneCompactObject)
{
    struct Case
    {
        const char* line;
        LoadOptions::Split result;
        const char* head;
        const char* options;
    };
    const Case cases[] = {
        { "load url=x", LoadOptions::Split::None, "", "" },
        { "load url=x myoptions={}", LoadOptions::Split::None, "", "" },
        { "load url=x options={}", LoadOptions::Split::Ok, "load url=x ", "{}" },
        { "load url=x options=", LoadOptions::Split::Ok, "load url=x ", "" },
        { "load url=x options={\"t\":\"a\\tb \\\"q\\\"\"}", LoadOptions::Split::Ok, "load url=x ",
          "{\"t\":\"a\\tb\\u0020\\\"q\\\"\"}" },
        { "load url=x options={} x", LoadOptions::Split::Invalid, "", "" },
        { "load url=x options={}{}", LoadOptions::Split::Invalid, "", "" },
        { "load url=x options=\"text\"", LoadOptions::Split::Invalid, "", "" },
        { "load url=x options={broken", LoadOptions::Split::Invalid, "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::string head;
        std::string options;
        EXPECT_EQ(c.result, LoadOptions::split(c.line, head, options));
        // Head and options are compared for Ok alone; the empty texts in the other rows just fill
        // the table. The head keeps its trailing space.
        if (c.result == LoadOptions::Split::Ok)
        {
            EXPECT_EQ(c.head, head);
            EXPECT_EQ(c.options, options);
        }
    }
}

TEST(ClientCommandsTest, CommandResultsEscapeTheirTexts)
{
    // Backslash, quote, newline, tab and the control byte 1 each need an escape to keep the JSON
    // valid. The hexadecimal escape stands last in its literal because it would take in any
    // hexadecimal digits after it.
    EXPECT_EQ("commandresult: { \"command\": \"save\", \"success\": false, \"result\": "
              "\"a\\\\b\", \"errorMsg\": \"say \\\"no\\\"\\n\\t\\u0001\"}",
              CommandResult::message("save", false, "a\\b", "say \"no\"\n\t\x01"));
    EXPECT_EQ("plain text", CommandResult::jsonEscaped("plain text"));
}

namespace
{
// recordTrace is a plain function with no object to keep its lines in, so they are collected here;
// a test has to clear them before it starts.
std::vector<std::string> TracedLines;

void recordTrace(const std::string&, const std::string& sessionId, const std::string& line)
{
    TracedLines.push_back(sessionId + ": " + line);
}
} // namespace

TEST_F(ClientCommandTest, TheTraceRecordsTheFirstLineWithoutItsPassword)
{
    TracedLines.clear();
    CommandTrace::setIncomingWriter(&recordTrace);
    session = makeSession();
    send("loadwithpassword password=s3cr3t url=file:///tmp/doc.odt\nsecond line");
    send("DEBUG x");
    send("ping");
    // The writer is set for the whole process; left in place, it would go on recording the
    // commands of later tests.
    CommandTrace::setIncomingWriter(nullptr);
    // The first entry ends before "second line" and shows the masked password; "DEBUG x" left no
    // entry at all.
    EXPECT_EQ((std::vector<std::string>{
                  "0a1: loadwithpassword password=<hidden> url=file:///tmp/doc.odt",
                  "0a1: ping" }),
              TracedLines);
}

TEST_F(ClientCommandTest, FaultyCommandsAreLoggedCutAndTwentyAMinute)
{
    loaded();
    LogCapture log;
    // A megabyte of digits that ends in control bytes tests the cut and the escaping of one
    // command together.
    const std::string big = "clientvisiblearea x=" + std::string(1024 * 1024, '7') + "\r\x1b";
    const struct
    {
        std::string command;
        std::string shown;
    } cases[] = {
        { big, "clientvisiblearea x=" + std::string(236, '7') + "..." },
        { "tileprocessed a=\x1b[2J", "tileprocessed a=\\x1b[2J" },
        { "clientzoom tilepixelwidth=\xff", "clientzoom tilepixelwidth=\\xff" },
        { "nosuchcommand\x7f", "error: cmd=nosuchcommand\\x7f kind=unknown" },
    };
    for (const auto& c : cases)
    {
        send(c.command);
        EXPECT_TRUE(log.contains(c.shown)) << c.shown << '\n' << log.all().substr(0, 2000);
    }
    // The limit applies to whole lines, prefix included, so no other log line may carry the long
    // command uncut.
    for (const std::string& line : log.lines())
        EXPECT_LT(line.size(), 600u) << line.substr(0, 1000);

    // Four lines so far: sixteen more are logged, the rest of the minute is not.
    for (int i = 0; i < 20; ++i)
        send("tileprocessed bad=" + std::to_string(100 + i));
    // With four lines used, sixteen remain: 100 to 115 are logged and 116 is the first left out.
    // One notice stands for all that follow, however many there are. The count holds as long as
    // the loop ends within the same minute.
    EXPECT_TRUE(log.contains("message: [tileprocessed bad=115]")) << log.all();
    EXPECT_FALSE(log.contains("message: [tileprocessed bad=116]")) << log.all();
    EXPECT_EQ(log.count("the rest of them are not logged"), 1u) << log.all();
}

TEST_F(ClientCommandTest, ClientReportsAreLoggedAsOneLineEach)
{
    // No load is needed, as the reports are served before a document is loaded.
    session = makeSession();
    LogCapture log;
    send("DEBUG one\nFORGED-1");
    send("ERROR two\r\nFORGED-2");
    send("jserror three\nFORGED-3 " + std::string(4096, 'j'));
    // Line breaks are shown as \x0a and \x0d, so the text after them stays part of the client's
    // entry and cannot pass for a log line of the server.
    EXPECT_TRUE(log.contains("from client: one\\x0aFORGED-1")) << log.all();
    EXPECT_TRUE(log.contains("from client: two\\x0d\\x0aFORGED-2")) << log.all();
    EXPECT_TRUE(log.contains("jserror three\\x0aFORGED-3 jjj")) << log.all();
    for (const std::string& line : log.lines())
    {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The 4096 letters of the last report have to be cut as well, or one client could fill the
        // log with a few messages.
        EXPECT_LT(line.size(), 600u) << line.substr(0, 1000);
    }
}
