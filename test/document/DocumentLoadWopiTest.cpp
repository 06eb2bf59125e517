// The load of a document on a WOPI host (the test host) through a broker: the messages in
// their order, the owner, the lock taken, refused, given back after a failed load and taken
// again on request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../storage/WopiTestApp.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/TempDir.hpp"
#include "../support/WopiHost.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "Storage.hpp"
#include "ZORVWSD.hpp"

namespace
{
// One WOPI host serves the whole suite, while the broker, the protocol and the session are new for
// each test. A test first sets the host's file info, then calls makeSession, then addSession,
// which contacts the host.
class DocumentLoadWopiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { host = std::make_unique<WopiHost>(); }
    static void TearDownTestSuite() { host.reset(); }

    void SetUp() override
    {
        // The host outlives a single test, so its files, scripted answers and recorded requests
        // are cleared first; otherwise a request count such as the one for LOCK would include
        // earlier tests.
        host->reset();
        // Has to exist before StorageBase::initialize, which takes its configuration. The host
        // entry is a pattern: the C++ string holds 127\.0\.0\.1, in which each dot matches only a
        // dot.
        app = std::make_unique<WopiTestApp>(std::map<std::string, std::string>{
            { "storage.ssl.enable", "false" },
            { "storage.wopi.host[0]", "127\\.0\\.0\\.1" },
            { "storage.wopi.host[0][@allow]", "true" } });
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
        ZORVWSD::EditFileExtensions = { "odt" };
        StorageBase::initialize(app->config());
        savedChildRoot = ZORVWSD::ChildRoot;
        ZORVWSD::ChildRoot = root.path() + "/";
        savedPlugins = ZORVWSD::PluginConfigurations;
        host->setContents("doc1", "content");
    }

    void TearDown() override
    {
        // Null when a test ends before makeSession, for example after a failure in its setup.
        if (session)
            session->dispose();
        ZORVWSD::ChildRoot = savedChildRoot;
        ZORVWSD::PluginConfigurations = savedPlugins;
        // Storage was initialised from the app's configuration, so it is cleaned up while the app
        // still exists.
        StorageBase::cleanup();
        app.reset();
    }

    // A writable file whose owner is also the user, so a session with this info becomes the
    // document owner. Tests change single fields from here. The time is a fixed text so that it
    // can be compared exactly in the message sent to the client.
    static Poco::JSON::Object info(const std::string& name)
    {
        Poco::JSON::Object object;
        object.set("BaseFileName", name);
        object.set("OwnerId", "owner");
        object.set("UserId", "owner");
        object.set("UserCanWrite", true);
        object.set("SupportsLocks", true);
        object.set("LastModifiedTime", "2024-05-06T07:08:09.123456Z");
        return object;
    }

    // The readOnly argument is only what the request asks for; the host's answer in addSession can
    // overrule it. The access token travels in the query of the document URI.
    void makeSession(bool readOnly = false)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        session = std::make_shared<ClientSession>(
            protocol, "0w1", broker, Poco::URI(host->fileUri("doc1") + "?access_token=tok"),
            readOnly, details);
        session->construct();
    }

    // No broker release is needed, unlike with several views: there is a single session, and the
    // time sent for its own load isn't held back.
    std::vector<std::string> sent()
    {
        while (session->hasQueuedMessages())
            session->writeQueuedMessages();
        std::vector<std::string> texts;
        for (const auto& frame : protocol->frames)
            texts.push_back(frame.data);
        protocol->frames.clear();
        return texts;
    }

    // The lock as the host sees it, empty while nobody holds one. Asking the host and not the
    // broker shows that the request really arrived.
    std::string heldLock() { return host->fileState("doc1")->getValue<std::string>("lock"); }

    static inline std::unique_ptr<WopiHost> host;
    std::unique_ptr<WopiTestApp> app;
    TempDir root;
    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("wopiload");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<ClientSession> session;
    std::string savedChildRoot;
    ConfigLayers::PluginConfigSet savedPlugins;
};
} // namespace

TEST_F(DocumentLoadWopiTest, WritableDocumentMessagesInOrderAndTheLockTaken)
{
    host->setFileInfo("doc1", info("report.odt"));
    makeSession(true); // the host's UserCanWrite makes it writable all the same
    broker->addSession(session);
    const std::vector<std::string> messages = sent();
    // The exact count matters as much as the order: a refused lock adds two messages to these
    // five.
    ASSERT_EQ(5u, messages.size());
    EXPECT_EQ("perm: edit", messages[0]);
    EXPECT_EQ("filemode:{\"readOnly\": false, \"editComment\": true}", messages[1]);
    EXPECT_EQ(0u, messages[2].rfind("wopi: {\"BaseFileName\":\"report.odt\",", 0)) << messages[2];
    EXPECT_NE(std::string::npos, messages[2].find("\"DocumentOwner\":true"));
    EXPECT_EQ("lastmodtime: 2024-05-06T07:08:09.123456Z", messages[3]);
    // The duration differs from run to run, so only the prefix is compared.
    EXPECT_EQ(0u, messages[4].rfind("stats: wopiloadduration ", 0)) << messages[4];
    EXPECT_FALSE(session->isReadOnly());
    EXPECT_TRUE(session->isDocumentOwner());
    EXPECT_TRUE(session->getWopiFileInfo());
    // No call but addSession was made, so the lock is taken as part of the load.
    EXPECT_NE("", heldLock());
}

// With both ids absent, a plain comparison would find them equal and make every such user the
// owner. Missing ids have to count as no match, in the session and in the info sent to the client.
TEST_F(DocumentLoadWopiTest, NoUserIdAndNoOwnerIdMakesNobodyTheOwner)
{
    Poco::JSON::Object bare = info("report.odt");
    bare.remove("OwnerId");
    bare.remove("UserId");
    host->setFileInfo("doc1", bare);
    makeSession();
    broker->addSession(session);
    EXPECT_FALSE(session->isDocumentOwner());
    const std::vector<std::string> messages = sent();
    // Only guards the access to messages[2], the "wopi:" message; the number of messages isn't the
    // subject here.
    ASSERT_LE(3u, messages.size());
    EXPECT_NE(std::string::npos, messages[2].find("\"DocumentOwner\":false")) << messages[2];
}

TEST_F(DocumentLoadWopiTest, RefusedLockMakesTheSessionReadOnlyUntilAnAttemptSucceeds)
{
    host->setFileInfo("doc1", info("report.odt"));
    // The scripted 409 answers one LOCK request. The next one gets the host's normal handling,
    // which is why attemptLock can succeed further down without any change to the host.
    host->script(WopiHost::Answer("LOCK", 409, std::string(),
                                  { { "X-WOPI-LockFailureReason", "Held by another editor" } }));
    makeSession();
    broker->addSession(session);
    const std::vector<std::string> messages = sent();
    // The five messages of a normal load and two for the refusal. Those two take positions 4 and
    // 5, after "lastmodtime:", so the client is first told "perm: edit" and then corrected to
    // read-only.
    ASSERT_EQ(7u, messages.size());
    EXPECT_EQ("perm: readonly", messages[4]);
    EXPECT_EQ("lockfailed:Held by another editor", messages[5]);
    EXPECT_TRUE(session->isReadOnly());

    std::string reason;
    // On success the reason stays empty, and the host now holds a lock that it refused during the
    // load.
    EXPECT_TRUE(broker->attemptLock(*session, reason));
    EXPECT_EQ("", reason);
    EXPECT_NE("", heldLock());
}

// The lock is taken before the pre-filter runs, so a filter that fails leaves a lock behind unless
// the load gives it back. Without that, other editors would find the document locked by a session
// that never opened it.
TEST_F(DocumentLoadWopiTest, LockOfAFailedLoadIsGivenBack)
{
    host->setFileInfo("doc1", info("data.csv"));
    Poco::AutoPtr<Poco::Util::XMLConfiguration> rule(new Poco::Util::XMLConfiguration);
    rule->loadEmpty("config");
    rule->setString("prefilter.extension", "csv");
    rule->setString("prefilter.newextension", "ods");
    rule->setString("prefilter.commandline", "/bin/false @INPUT @OUTPUT@");
    ZORVWSD::PluginConfigurations = { rule };
    // Makes the pre-filtered extension editable, so that the session isn't read-only merely
    // because of its extension.
    ZORVWSD::EditFileExtensions = { "csv" };
    makeSession();
    EXPECT_THROW(broker->addSession(session), std::runtime_error);
    // Shows that a lock was asked for. Without this check, the empty lock below could also mean
    // that none was ever requested.
    EXPECT_EQ(1u, host->requests("LOCK").size());
    EXPECT_EQ("", heldLock());
}
