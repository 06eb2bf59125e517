// The load of a local document for each session: the messages in their order, read-only by
// extension, the first download into the jail and the pre-filter's failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include "../support/RecordingProtocol.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "ConfigLayers.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "Storage.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// A broker whose thread never starts, a child root and a document of the test's own.
class DocumentLoadTest : public ::testing::Test
{
protected:
    // StorageBase::initialize reads the configuration, so the defaults and overrides have to be in
    // it first. Nothing here creates a session: each test does that after the globals below are
    // set.
    void SetUp() override
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
        // With odt as the one editable extension, "report.odt" loads writable and "table.csv"
        // becomes view-only; the tests pick their file names by this.
        ZORVWSD::EditFileExtensions = { "odt" };
        ZORVWSD::NoCapsForKit = false;
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(
            new Poco::Util::LayeredConfiguration);
        ConfigLayers::addDefaults(*config);
        ConfigLayers::addOverrides(*config, { { "ssl.enable", "false" },
                                              { "storage.filesystem[@allow]", "true" } });
        StorageBase::initialize(*config);
        Poco::File(dir.path() + "/docs").createDirectories();
        Poco::File(dir.path() + "/root").createDirectories();
        // The child root and the plugin rules are process-wide statics. They are kept here and put
        // back in TearDown, so that a later test in the same program doesn't see this test's
        // directory or its pre-filter.
        savedChildRoot = ZORVWSD::ChildRoot;
        ZORVWSD::ChildRoot = dir.path() + "/root/";
        savedPlugins = ZORVWSD::PluginConfigurations;
    }

    void TearDown() override
    {
        // A session that has already been destroyed fails to lock and is skipped. Those still
        // alive are disposed before the child root goes back to its old value.
        for (const std::weak_ptr<ClientSession>& weak : made)
        {
            if (const std::shared_ptr<ClientSession> session = weak.lock())
                session->dispose();
        }
        ZORVWSD::ChildRoot = savedChildRoot;
        ZORVWSD::PluginConfigurations = savedPlugins;
    }

    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the path is returned and a session can load it at once.
    std::string document(const std::string& name)
    {
        const std::string path = dir.path() + "/docs/" + name;
        std::ofstream(path) << "content";
        return path;
    }

    // Every session made here writes to the one recording protocol, so the frames of several
    // sessions end up in the same list. A test that wants one session's messages alone uses drain
    // instead of sent().
    std::shared_ptr<ClientSession> makeSession(const std::string& id, const std::string& path)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        auto session = std::make_shared<ClientSession>(protocol, id, broker,
                                                       Poco::URI("file://" + path), false, details);
        session->construct();
        made.push_back(session);
        return session;
    }

    /// Everything queued, as the broker's turns write it once the held broadcasts are due.
    std::vector<std::string> sent()
    {
        // Held broadcasts have to be released before the loop: until then a session that holds
        // only a few of them reports nothing to write, and they would be missing from the result.
        broker->releaseHeldBroadcasts();
        for (const auto& weak : made)
        {
            // Sessions are drained one after the other in the order they were made, so the texts
            // are grouped by session and not by the time they were queued.
            if (const auto session = weak.lock())
                while (session->hasQueuedMessages())
                    session->writeQueuedMessages();
        }
        std::vector<std::string> texts;
        for (const auto& frame : protocol->frames)
            texts.push_back(frame.data);
        // Emptying the list makes each call return only what was written since the last one.
        protocol->frames.clear();
        return texts;
    }

    Poco::TemporaryFile dir;
    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("load");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    // Weak pointers, so that the fixture doesn't prolong a session's life; ownership stays with
    // the test and the broker.
    std::vector<std::weak_ptr<ClientSession>> made;
    std::string savedChildRoot;
    ConfigLayers::PluginConfigSet savedPlugins;
};
} // namespace

TEST_F(DocumentLoadTest, EditableLocalDocumentSendsTheFileModeAndTheTime)
{
    const auto session = makeSession("0l1", document("report.odt"));
    // addSession returns the number of sessions after the join: 1 here, and 2 and 3 for later
    // joins of the same document.
    EXPECT_EQ(1u, broker->addSession(session));
    const std::vector<std::string> messages = sent();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ("filemode:{\"readOnly\": false, \"editComment\": false}", messages[0]);
    // rfind with position 0 can match only at the start, so it is a prefix test. The time itself
    // depends on when the file was written and isn't compared.
    EXPECT_EQ(0u, messages[1].rfind("lastmodtime: ", 0)) << messages[1];
    EXPECT_FALSE(session->isReadOnly());
    EXPECT_FALSE(session->isDocumentOwner());
    EXPECT_EQ(0, session->getCanonicalViewId());
    EXPECT_EQ("report.odt", broker->getFilename());
}

TEST_F(DocumentLoadTest, ViewOnlyExtensionMakesTheSessionReadOnly)
{
    const auto session = makeSession("0l1", document("table.csv"));
    broker->addSession(session);
    const std::vector<std::string> messages = sent();
    // Guards the two index accesses below; messages after the second are allowed and not checked.
    ASSERT_LE(2u, messages.size());
    EXPECT_EQ("perm: readonly", messages[0]);
    EXPECT_EQ("filemode:{\"readOnly\": true, \"editComment\": false}", messages[1]);
    EXPECT_TRUE(session->isReadOnly());
}

namespace
{
/// What one session writes now, without the broker's release.
std::vector<std::string> drain(ClientSession& session, RecordingProtocol& protocol)
{
    // Frames left by other sessions on the shared protocol are dropped first, so the result holds
    // only what this session writes.
    protocol.frames.clear();
    while (session.hasQueuedMessages())
        session.writeQueuedMessages();
    std::vector<std::string> texts;
    for (const auto& frame : protocol.frames)
        texts.push_back(frame.data);
    protocol.frames.clear();
    return texts;
}
} // namespace

// A join's "lastmodtime:" to the views already there waits, so that many joins reach a view in
// one write; it goes at the broker's release, or at once ahead of any other message.
TEST_F(DocumentLoadTest, AJoinsTimeToTheOtherViewsWaitsAndKeepsItsPlace)
{
    const std::string path = document("report.odt");
    const auto first = makeSession("0l1", path);
    broker->addSession(first);
    // Writes out the messages of the first view's own load, so that the counts below start from an
    // empty queue.
    sent();

    broker->addSession(makeSession("0l2", path));
    protocol->frames.clear();
    // A held broadcast counts in getSendQueueSize but doesn't make the session ask for a write.
    // The two checks together tell "waiting" apart from "lost".
    EXPECT_FALSE(first->hasQueuedMessages());
    EXPECT_EQ(1u, first->getSendQueueSize());

    // An ordinary message ends the wait: the held time is written ahead of it, so the view still
    // gets both in the order they were queued.
    first->enqueueSendMessage(std::make_shared<Message>("status: next", Message::Dir::Out));
    std::vector<std::string> texts = drain(*first, *protocol);
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(0u, texts[0].rfind("lastmodtime: ", 0)) << texts[0];
    EXPECT_EQ("status: next", texts[1]);

    // Two more joins: both wait, then leave together, in order.
    broker->addSession(makeSession("0l3", path));
    broker->addSession(makeSession("0l4", path));
    // Two joins have queued two held messages, yet a drain without the release writes nothing,
    // since no other message pushes them out.
    EXPECT_TRUE(drain(*first, *protocol).empty());
    broker->releaseHeldBroadcasts();
    texts = drain(*first, *protocol);
    ASSERT_EQ(2u, texts.size());
    for (const std::string& text : texts)
        EXPECT_EQ(0u, text.rfind("lastmodtime: ", 0)) << text;
    EXPECT_EQ(0u, first->getSendQueueSize());
}

// Held broadcasts go without the release once one write's worth waits, and into the bounded
// send queue beyond that, still in their order.
TEST_F(DocumentLoadTest, HeldBroadcastsAreBoundedAndKeepTheirOrder)
{
    const auto session = makeSession("0l1", document("report.odt"));
    broker->addSession(session);
    sent();

    // 44 more than may be held, so the last ones have to take the overflow path into the send
    // queue while the earlier ones are still waiting.
    const std::size_t count = ClientSession::MaxHeldBroadcasts + 44;
    for (std::size_t i = 0; i < count; ++i)
    {
        session->enqueueHeldBroadcast(
            std::make_shared<Message>("lastmodtime: " + std::to_string(i), Message::Dir::Out));
        // The session asks for a write from the message that completes one write's worth, at i ==
        // HeldBroadcastsPerWrite - 1, and stays ready for all later ones because nothing is
        // drained inside the loop.
        EXPECT_EQ(i + 1 >= ClientSession::HeldBroadcastsPerWrite, session->hasQueuedMessages())
            << i;
    }
    // Every message still counts: none is dropped at the bound, and none is merged with another
    // although all share the prefix. The number in each text then shows any change of order.
    EXPECT_EQ(count, session->getSendQueueSize());

    const std::vector<std::string> texts = drain(*session, *protocol);
    ASSERT_EQ(count, texts.size());
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ("lastmodtime: " + std::to_string(i), texts[i]);
    EXPECT_EQ(0u, session->getSendQueueSize());
}

// The wait grows with the views, so that the writes a second for joins stay the same.
TEST(DocumentBrokerHoldTest, BroadcastHoldGrowsWithTheViewsWithinBounds)
{
    struct Case
    {
        std::size_t views;
        long long micros;
    };
    // The hold is 100 microseconds for each view, kept between 1000 and 1000000. Two views would
    // give 200 and are lifted to 1000; 100 views give 10000 and 3000 give 300000; 100000 views
    // would give 10000000 and are cut to one second.
    for (const Case& c : std::vector<Case>{ { 0, 1000 },
                                            { 2, 1000 },
                                            { 100, 10000 },
                                            { 3000, 300000 },
                                            { 100000, 1000000 } })
        EXPECT_EQ(c.micros, DocumentBroker::broadcastHoldTime(c.views).count()) << c.views;
}

// Each join compares the document with storage again. The second finds it unchanged and the third
// finds it changed, which ends the session of every view and not just the new one.
TEST_F(DocumentLoadTest, DocumentChangedInStorageClosesEverySession)
{
    const std::string path = document("report.odt");
    broker->addSession(makeSession("0l1", path));
    sent();
    EXPECT_EQ(2u, broker->addSession(makeSession("0l2", path)));
    std::vector<std::string> messages = sent();
    // Two messages belong to the new session's load, its file mode and time; the third is the held
    // time for the view that was already there.
    ASSERT_EQ(3u, messages.size()) << "no conflict while storage is unchanged";
    EXPECT_FALSE(broker->isDocumentChangedInStorage());

    // Timespan takes seconds and microseconds, so the file's time goes back one hour. A difference
    // is enough to count as a change, even towards an older time, and the test needs no sleep to
    // get a distinct timestamp.
    Poco::File(path).setLastModified(Poco::Timestamp() - Poco::Timespan(3600, 0));
    EXPECT_EQ(3u, broker->addSession(makeSession("0l3", path)));
    messages = sent();
    EXPECT_TRUE(broker->isDocumentChangedInStorage());
    // The new session and the two already admitted; the load still succeeds.
    EXPECT_EQ(3, std::count(messages.begin(), messages.end(), "close: documentconflict"));
}

// The rule matches the document's extension and /bin/false always exits with a failure status, so
// the filter fails during addSession. The exception reaches the caller, and the broker is marked
// for destruction rather than left with a half-loaded document.
TEST_F(DocumentLoadTest, FailingPreFilterFailsTheAdmission)
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> rule(new Poco::Util::XMLConfiguration);
    rule->loadEmpty("config");
    rule->setString("prefilter.extension", "odt");
    rule->setString("prefilter.newextension", "ods");
    rule->setString("prefilter.commandline", "/bin/false @INPUT @OUTPUT@");
    ZORVWSD::PluginConfigurations = { rule };
    EXPECT_THROW(broker->addSession(makeSession("0l1", document("report.odt"))),
                 std::runtime_error);
    EXPECT_TRUE(broker->isMarkedToDestroy());
}

// The rule says "csv" and the file is "data.CSV", so the match ignores case. The new extension is
// appended to the whole name, giving "data.CSV.ods" in the jail, while the broker goes on
// reporting the original name.
TEST_F(DocumentLoadTest, PreFilterOutputIsWhatTheKitLoads)
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> rule(new Poco::Util::XMLConfiguration);
    rule->loadEmpty("config");
    rule->setString("prefilter.extension", "csv");
    rule->setString("prefilter.newextension", "ods");
    rule->setString("prefilter.commandline", "/bin/cp @INPUT @OUTPUT@");
    ZORVWSD::PluginConfigurations = { rule };
    broker->addSession(makeSession("0l1", document("data.CSV")));
    EXPECT_EQ("data.CSV", broker->getFilename());
    std::vector<std::string> converted;
    // The search is recursive and compares names only, so the test doesn't depend on where below
    // the child root the jail puts the file.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "/root"))
        converted.push_back(entry.path().filename().string());
    EXPECT_NE(converted.end(), std::find(converted.begin(), converted.end(), "data.CSV.ods"));
}
