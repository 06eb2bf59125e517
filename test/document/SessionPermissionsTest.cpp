// A session's permissions from the storage: "perm:" and "filemode:", the owner, and the
// "wopi: " message a WOPI host's client receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/RecordingProtocol.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "RequestDetails.hpp"
#include "SessionPermissions.hpp"
#include "WopiFileInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
// Throws if the text is not valid JSON or its root is not an object, which fails the calling test.
Poco::JSON::Object::Ptr parse(const std::string& json)
{
    return Poco::JSON::Parser().parse(json).extract<Poco::JSON::Object::Ptr>();
}

// The name and owner are fixed, so tests vary only the JSON properties the host sends.
WopiFileInfo fileInfo(const std::string& json)
{
    return WopiFileInfo("owner", "doc.odt", 0.0, parse(json));
}

class SessionPermissionsTest : public ::testing::Test
{
protected:
    // Sets process-wide statics that the permission rules read: odt may be edited, pdf may be
    // viewed with comments, and csv is in neither list. Nothing here restores them, so they stay
    // set for tests that run later in the same process.
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
        ZORVWSD::EditFileExtensions = { "odt" };
        ZORVWSD::ViewWithCommentsFileExtensions = { "pdf" };
    }

    void SetUp() override
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        session = std::make_shared<ClientSession>(protocol, "0p1", broker,
                                                  Poco::URI("file:///tmp/doc.odt"), true, details);
        session->construct();
    }

    void TearDown() override { session->dispose(); }

    // Pumps the session's queue into the recording protocol and returns every frame recorded since
    // the frames were last cleared, not since the last call. A test that wants only new messages
    // must call this once to drain the queue and then clear the frames.
    std::vector<std::string> sent() const
    {
        while (session->hasQueuedMessages())
            session->writeQueuedMessages();
        std::vector<std::string> texts;
        for (const auto& frame : protocol->frames)
            texts.push_back(frame.data);
        return texts;
    }

    // The broker and protocol are built with the fixture object, before SetUp passes them to the
    // session.
    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("permissions");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<ClientSession> session;
};
} // namespace

TEST_F(SessionPermissionsTest, WopiReadOnlyRule)
{
    // Writing needs both the user's right and an extension from the edit list: a csv stays
    // read-only even for a user who may write. Comments follow the extension too, so a read-only
    // pdf still reports editComment true.
    const struct
    {
        bool userCanWrite;
        const char* extension;
        std::vector<std::string> messages;
    } cases[] = {
        { true, "odt",
          { "perm: edit", "filemode:{\"readOnly\": false, \"editComment\": true}" } },
        { true, "csv",
          { "perm: readonly", "filemode:{\"readOnly\": true, \"editComment\": false}" } },
        { false, "odt",
          { "perm: readonly", "filemode:{\"readOnly\": true, \"editComment\": false}" } },
        { false, "pdf",
          { "perm: readonly", "filemode:{\"readOnly\": true, \"editComment\": true}" } },
    };
    for (const auto& c : cases)
    {
        // Flushes what SetUp or the row before left in the queue, so that the comparison sees this
        // row's messages alone.
        sent();
        protocol->frames.clear();
        // Clears the permission an earlier row may have granted. Without this, the odt row's
        // editComment true could carry over into the csv row, which expects false.
        session->setAllowChangeComments(false);
        SessionPermissions::applyWopiReadOnly(*session, c.userCanWrite, c.extension);
        EXPECT_EQ(c.messages, sent()) << c.extension << ' ' << c.userCanWrite;
        // Only the first row, a writer with an odt, may leave the session writable.
        EXPECT_EQ(!(c.userCanWrite && std::string(c.extension) == "odt"), session->isReadOnly());
    }
}

TEST_F(SessionPermissionsTest, LocalDocumentIsReadOnlyOnlyByExtension)
{
    // Starts from a writable session, as applyLocalReadOnly is given no user right to judge by.
    // For an odt it sends just the file mode, with no "perm:" message and, unlike the WOPI rule,
    // without allowing comments.
    session->setReadOnly(false);
    sent();
    protocol->frames.clear();
    SessionPermissions::applyLocalReadOnly(*session, "odt");
    EXPECT_EQ(std::vector<std::string>{ "filemode:{\"readOnly\": false, \"editComment\": false}" },
              sent());

    protocol->frames.clear();
    // The same session now turns read-only, and this time the client is also told by "perm:
    // readonly".
    SessionPermissions::applyLocalReadOnly(*session, "csv");
    EXPECT_EQ((std::vector<std::string>{ "perm: readonly",
                                         "filemode:{\"readOnly\": true, \"editComment\": false}" }),
              sent());
}

// Two empty ids are equal as strings, so the check must reject them explicitly; otherwise a user
// without an id would own a document without an owner.
TEST(SessionPermissionsOwner, EmptyIdsNeverMatch)
{
    EXPECT_FALSE(SessionPermissions::isDocumentOwner("", ""));
    EXPECT_FALSE(SessionPermissions::isDocumentOwner("", "owner"));
    EXPECT_FALSE(SessionPermissions::isDocumentOwner("user", "owner"));
    EXPECT_TRUE(SessionPermissions::isDocumentOwner("owner", "owner"));
}

TEST(SessionPermissionsWopiInfo, BareHostGivesTheDefaultsInKeyOrder)
{
    // Comparing the whole string pins the key order and the value types as well as the defaults.
    // HideUserList is the string "false" and not a boolean, and UserCanNotWriteRelative is the one
    // flag that defaults to true.
    WopiFileInfo info = fileInfo("{}");
    EXPECT_EQ("{\"BaseFileName\":\"doc.odt\",\"DisableCopy\":false,\"DisableExport\":false,"
              "\"DisableInactiveMessages\":false,\"DisablePrint\":false,\"DocumentOwner\":false,"
              "\"DownloadAsPostMessage\":false,\"EnableInsertRemoteImage\":false,"
              "\"EnableShare\":false,\"HideExportOption\":false,\"HidePrintOption\":false,"
              "\"HideSaveOption\":false,\"HideUserList\":\"false\",\"SupportsRename\":false,"
              "\"UserCanNotWriteRelative\":true,\"UserCanRename\":false}",
              SessionPermissions::wopiInfoJson(info, "doc.odt", false, false, nullptr));
}

TEST(SessionPermissionsWopiInfo, DisablePrintHidesThePrintOption)
{
    // The two properties contradict each other on purpose: DisablePrint must win over an explicit
    // HidePrintOption of false.
    WopiFileInfo info = fileInfo("{\"DisablePrint\": true, \"HidePrintOption\": false}");
    const Poco::JSON::Object::Ptr json =
        parse(SessionPermissions::wopiInfoJson(info, "doc.odt", false, false, nullptr));
    EXPECT_TRUE(json->getValue<bool>("HidePrintOption"));
    // The info object must agree with the JSON after the call, so code that asks it directly sees
    // the same answer.
    EXPECT_TRUE(info.getHidePrintOption());
}

TEST(SessionPermissionsWopiInfo, HttpOriginBecomesHttpsOnlyBehindTls)
{
    const struct
    {
        const char* origin;
        bool tls;
        const char* expected;
    } cases[] = { { "http://host.example", true, "https://host.example" },
                  { "http://host.example", false, "http://host.example" },
                  { "HTTP://host.example", true, "HTTP://host.example" },
                  { "https://host.example", true, "https://host.example" } };
    for (const auto& c : cases)
    {
        WopiFileInfo info =
            fileInfo(std::string("{\"PostMessageOrigin\": \"") + c.origin + "\"}");
        const Poco::JSON::Object::Ptr json =
            parse(SessionPermissions::wopiInfoJson(info, "doc.odt", c.tls, false, nullptr));
        EXPECT_EQ(c.expected, json->getValue<std::string>("PostMessageOrigin")) << c.origin;
    }
}

TEST(SessionPermissionsWopiInfo, FileNameWithQuotesAndControlsIsEscaped)
{
    WopiFileInfo info = fileInfo("{}");
    // Holds a quote, a backslash and a newline, each of which would break the JSON if written raw.
    // Parsing the result back accepts whichever escape spelling the writer picks.
    const std::string name = "a\"b\\c\nd.odt";
    const std::string json = SessionPermissions::wopiInfoJson(info, name, false, false, nullptr);
    EXPECT_EQ(name, parse(json)->getValue<std::string>("BaseFileName"));
}

TEST(SessionPermissionsWopiInfo, UserExtraInfoIsParsedFromItsFirstBrace)
{
    // There are three outcomes: text before the first brace is skipped, text without a brace gives
    // a null pointer, and a brace followed by bad JSON throws. A caller has to be ready for the
    // last two.
    const Poco::JSON::Object::Ptr extra =
        SessionPermissions::parseUserExtraInfo("junk {\"ip\": \"10.0.0.1\"}");
    ASSERT_TRUE(extra);
    EXPECT_EQ("10.0.0.1", extra->getValue<std::string>("ip"));
    EXPECT_FALSE(SessionPermissions::parseUserExtraInfo("no object here"));
    EXPECT_ANY_THROW(SessionPermissions::parseUserExtraInfo("{broken"));

    WopiFileInfo info = fileInfo("{}");
    const Poco::JSON::Object::Ptr json =
        parse(SessionPermissions::wopiInfoJson(info, "doc.odt", false, true, extra));
    // The extra info is embedded as a nested object and not as quoted text, so getObject finds it.
    // The true passed to wopiInfoJson appears as DocumentOwner.
    EXPECT_EQ("10.0.0.1", json->getObject("UserExtraInfo")->getValue<std::string>("ip"));
    EXPECT_TRUE(json->getValue<bool>("DocumentOwner"));
}
