// The module manager's conversion brokers: registered by document key, refused at the document
// limit, and disposed of on the manager's thread once ended, a replaced one included.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "../support/WaitFor.hpp"
#include "ConvertBroker.hpp"
#include "ModuleManager.hpp"
#include "ZORVWSD.hpp"

using Quilix::ModuleManager;
using testsupport::waitFor;

namespace
{
class ConvertBrokerRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _maxDocuments = ZORVWSD::MaxDocuments;
        ZORVWSD::MaxDocuments = 100;
        ModuleManager::instance().startThread();
    }

    void TearDown() override
    {
        ZORVWSD::MaxDocuments = _maxDocuments;
        ModuleManager::instance().joinThread();
    }

    /// Runs the manager's clean-up and waits until its thread has done it.
    static void cleanUp()
    {
        ModuleManager::instance().cleanupDocBrokers();
        std::promise<void> done;
        ModuleManager::instance().addCallback([&done]() { done.set_value(); });
        done.get_future().wait();
    }

    TempDir _dir;
    unsigned _maxDocuments = 0;
};
} // namespace

TEST_F(ConvertBrokerRegistry, AnEndedBrokerIsDisposedOfAndTheAliveOneStays)
{
    LogCapture log;
    cleanUp();
    EXPECT_EQ(0u, log.count("Document Broker, leaving")) << "an empty registry logs nothing";

    const std::string source = _dir.write("a1/Report.xls", "<table/>");
    auto broker = ModuleManager::instance().createConvertBroker(source, "ods", "");
    ASSERT_TRUE(broker);
    EXPECT_EQ("ods", broker->getFormat());
    EXPECT_EQ(DocumentBroker::ChildType::Batch, broker->getChildType());

    cleanUp();
    EXPECT_EQ(1u, log.count("Clean 0 Document Broker, leaving 1."));
    EXPECT_TRUE(std::filesystem::exists(source));

    broker->abandonUnused("test");
    cleanUp();
    EXPECT_EQ(1u, log.count("Clean 1 Document Broker, leaving 0."));
    EXPECT_FALSE(std::filesystem::exists(_dir / "a1"));
}

TEST_F(ConvertBrokerRegistry, ABrokerReplacedUnderItsKeyIsDisposedOfOnceEnded)
{
    LogCapture log;
    const std::string source = _dir.write("b1/Same.xls", "x");
    auto first = ModuleManager::instance().createConvertBroker(source, "ods", "");
    auto second = ModuleManager::instance().createConvertBroker(source, "ods", "");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getDocKey(), second->getDocKey());
    EXPECT_NE(first, second);

    first->abandonUnused("test");
    cleanUp();
    EXPECT_EQ(1u, log.count("Clean 1 Document Broker, leaving 1."));
    EXPECT_FALSE(std::filesystem::exists(source));

    second->abandonUnused("test");
    cleanUp();
    EXPECT_EQ(1u, log.count("Clean 1 Document Broker, leaving 0."));
}

TEST_F(ConvertBrokerRegistry, ConversionsBeyondTheDocumentLimitAreRefused)
{
    ZORVWSD::MaxDocuments = 2;
    auto one = ModuleManager::instance().createConvertBroker(_dir.write("c1/a.xls", "a"), "ods", "");
    auto two = ModuleManager::instance().createConvertBroker(_dir.write("c2/b.xls", "b"), "ods", "");
    ASSERT_TRUE(one && two);
    LogCapture log;
    EXPECT_FALSE(ModuleManager::instance().createConvertBroker(_dir.write("c3/c.xls", "c"), "ods", ""));
    EXPECT_EQ(1u, log.count("Refusing a module conversion"));

    // An ended one no longer counts, even before the clean-up took it out.
    one->abandonUnused("test");
    EXPECT_TRUE(ModuleManager::instance().createConvertBroker(_dir / "c3/c.xls", "ods", ""));
    two->abandonUnused("test");
}

TEST_F(ConvertBrokerRegistry, TheModulesCallbackRunsOnceHoweverOftenTheLoadIsReported)
{
    auto broker = ModuleManager::instance().createConvertBroker(_dir.write("d1/x.xls", "x"),
                                                                 "ods", "");
    ASSERT_TRUE(broker);
    int calls = 0;
    broker->setLoadedCallback([&calls]() { ++calls; });
    broker->setLoaded();
    broker->setLoaded();
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(broker->isLoaded());
    broker->abandonUnused("test");
}
