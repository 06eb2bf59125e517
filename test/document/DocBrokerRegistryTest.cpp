// The registry of open documents: removal of dead brokers, work posted to a broker by key,
// and the broadcasts to every user.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <thread>

#include "../support/LogCapture.hpp"
#include "../support/WaitFor.hpp"

#include "Alerts.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "TestBroker.hpp"
#include "DocumentHooks.hpp"
#include "FileUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
using namespace std::chrono_literals;

using testsupport::waitFor;

/// A broker that serves without a kit.
class KitlessBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

    void dispose() override { ++disposals; }

    std::atomic<int> disposals{ 0 };

protected:
    void pollThread() override
    {
        runPollLoop();
        finishThread();
    }
};

class DocBrokerRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { installDocumentHooks(); }

    void TearDown() override
    {
        std::map<std::string, std::shared_ptr<DocumentBroker>> brokers;
        {
            std::lock_guard<std::mutex> lock(DocBrokersMutex);
            brokers.swap(DocBrokers);
        }
        for (auto& entry : brokers)
        {
            entry.second->stop("test over");
            entry.second->joinThread();
        }
    }

    std::shared_ptr<KitlessBroker> add(const std::string& key, bool start)
    {
        auto broker = testsupport::makeBroker<KitlessBroker>(key);
        if (start)
        {
            EXPECT_TRUE(broker->startThread());
        }
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        DocBrokers[key] = broker;
        return broker;
    }

    static std::vector<std::string> keys()
    {
        std::vector<std::string> result;
        for (const auto& broker : ZORVWSD::getBrokersTestOnly())
            result.push_back(broker->getDocKey());
        return result;
    }

    static void cleanup() { cleanupDocBrokers(); }
};
} // namespace

TEST_F(DocBrokerRegistryTest, CleanupRemovesOnlyDeadBrokers)
{
    LogCapture log;
    cleanup();
    EXPECT_TRUE(log.lines().empty()) << "an empty registry logs nothing";

    auto a = add("a", false);
    auto b = add("b", false);
    auto c = add("c", false);
    // Stopped and without a thread or a kit: dead.
    a->stop("done");
    c->stop("done");

    cleanup();
    EXPECT_EQ(keys(), std::vector<std::string>{ "b" });
    EXPECT_EQ(a->disposals, 1);
    EXPECT_EQ(b->disposals, 0);
    EXPECT_EQ(c->disposals, 1);
    EXPECT_TRUE(log.contains("Removing DocumentBroker for docKey [a]."));
    EXPECT_TRUE(log.contains("Removing DocumentBroker for docKey [c]."));
    EXPECT_TRUE(log.contains("Have 1 DocBrokers after cleanup.\nDocumentBroker [b].\n"));

    log.clear();
    cleanup();
    EXPECT_FALSE(log.contains("DocBrokers after cleanup")) << "nothing removed, nothing logged";
}

TEST_F(DocBrokerRegistryTest, ClosedBrokerLeavesOnceItsThreadEnded)
{
    auto broker = add("doc", true);
    cleanup();
    EXPECT_EQ(keys().size(), 1u) << "a running broker stays";

    ZORVWSD::closeDocument("unknown", "ignored");
    ZORVWSD::autoSave("unknown");
    ZORVWSD::closeDocument("doc", "admin wants it");
    ASSERT_TRUE(waitFor([&broker] { return !broker->isAlive(); }));
    EXPECT_EQ(broker->getCloseReason(), "admin wants it");

    // Work posted to a finished broker does not keep it alive.
    ZORVWSD::autoSave("doc");
    cleanup();
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(broker->disposals, 1);
    std::weak_ptr<DocumentBroker> weak = broker;
    broker.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(DocBrokerRegistryTest, WorkNeverRunDoesNotKeepTheBrokerAlive)
{
    // A broker whose thread never started still holds the work posted to it.
    const struct
    {
        const char* what;
        std::function<void()> post;
    } cases[] = { { "close", [] { ZORVWSD::closeDocument("doc", "admin wants it"); } },
                  { "save", [] { ZORVWSD::autoSave("doc"); } },
                  { "alert", [] { Util::alertAllUsers("hello all"); } } };
    for (const auto& test : cases)
    {
        std::weak_ptr<DocumentBroker> weak = add("doc", false);
        test.post();
        {
            std::lock_guard<std::mutex> lock(DocBrokersMutex);
            DocBrokers.clear();
        }
        EXPECT_TRUE(weak.expired()) << test.what;
    }
}

TEST_F(DocBrokerRegistryTest, AlertsReachEveryBrokerOnce)
{
    std::vector<std::shared_ptr<KitlessBroker>> brokers;
    for (const char* key : { "x", "y", "z" })
        brokers.push_back(add(key, true));

    LogCapture log;
    alertAllUsersInternal("hello all");
    for (const auto& broker : brokers)
        EXPECT_TRUE(waitFor([&broker] { return broker->getAlertCount() == 1; }))
            << broker->getDocKey();
    EXPECT_TRUE(log.contains("Alerting all users: [hello all]"));
    EXPECT_EQ(log.count("Alerting all users of ["), 3u);

    Util::alertAllUsers("internal", "diskfull");
    EXPECT_TRUE(log.contains("Alerting all users: [error: cmd=internal kind=diskfull]"));
    for (const auto& broker : brokers)
        EXPECT_TRUE(waitFor([&broker] { return broker->getAlertCount() == 2; }));
}

TEST_F(DocBrokerRegistryTest, DiskFullWarningOncePerCheckWindow)
{
    char dir[] = "/tmp/sorvane-full-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    if (::mount("tmpfs", dir, "tmpfs", 0, "size=64k") != 0)
    {
        ::rmdir(dir);
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    {
        // Fill it up.
        std::ofstream fill(std::string(dir) + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; ++i)
            fill << block;
    }
    FileUtil::registerFileSystemForDiskSpaceChecks(std::string(dir) + "/file");

    auto broker = add("doc", true);
    LogCapture log;
    ZORVWSD::checkDiskSpaceAndWarnClients(true);
    ZORVWSD::checkDiskSpaceAndWarnClients(true);
    EXPECT_EQ(log.count("is dangerously low on disk space."), 1u);
    EXPECT_TRUE(waitFor([&broker] { return broker->getAlertCount() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(broker->getAlertCount(), 1u) << "the second check fell in the same window";

    ::umount(dir);
    ::rmdir(dir);
}

TEST_F(DocBrokerRegistryTest, LimitWarningAboveTheDocumentLimit)
{
    const unsigned int maxDocuments = ZORVWSD::MaxDocuments;
    const unsigned int maxConnections = ZORVWSD::MaxConnections;
    ZORVWSD::MaxDocuments = 20;
    ZORVWSD::MaxConnections = 30;

    LogCapture log;
    for (int i = 0; i < 20; ++i)
        add("doc" + std::to_string(i), false);
    ZORVWSD::checkSessionLimitsAndWarnClients();
    EXPECT_FALSE(log.contains("limitreached"));

    add("one-more", false);
    ZORVWSD::checkSessionLimitsAndWarnClients();
    EXPECT_TRUE(log.contains("Sending client 'limitreached' message: "
                             "info: cmd=socket kind=limitreached params=20,30"));

    log.clear();
    ZORVWSD::MaxDocuments = 10240;
    ZORVWSD::checkSessionLimitsAndWarnClients();
    EXPECT_FALSE(log.contains("limitreached")) << "a limit this high is no limit";

    ZORVWSD::MaxDocuments = maxDocuments;
    ZORVWSD::MaxConnections = maxConnections;
}

TEST(ViewFileExtensionTest, LookupsLowerCaseTheExtension)
{
    ZORVWSD::EditFileExtensions = { "docx", "odt" };
    ZORVWSD::ViewWithCommentsFileExtensions = { "pdf" };
    const struct
    {
        const char* extension;
        bool view;
        bool viewWithComments;
    } cases[] = { { "docx", false, false },
                  { "DOCX", false, false },
                  { "pdf", true, true },
                  { "Pdf", true, true },
                  { "txt", true, false } };
    for (const auto& test : cases)
    {
        EXPECT_EQ(ZORVWSD::IsViewFileExtension(test.extension), test.view) << test.extension;
        EXPECT_EQ(ZORVWSD::IsViewWithCommentsFileExtension(test.extension), test.viewWithComments)
            << test.extension;
    }
    ZORVWSD::EditFileExtensions.clear();
    EXPECT_TRUE(ZORVWSD::IsViewFileExtension("docx")) << "no edit set: everything is view-only";
    ZORVWSD::ViewWithCommentsFileExtensions.clear();
}
