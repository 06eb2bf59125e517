#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include "../support/LogCapture.hpp"
#include "SigUtil.hpp"
#include "SocketPoll.hpp"
#include "Unit.hpp"

namespace
{
const std::string WithEntry = std::string(TEST_BIN_DIR) + "/common_HooksWithEntry.so";
const std::string WithoutEntry = std::string(TEST_BIN_DIR) + "/common_HooksWithoutEntry.so";

Poco::AutoPtr<Poco::Util::LayeredConfiguration> makeConfig()
{
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration());
    Poco::AutoPtr<Poco::Util::MapConfiguration> map(new Poco::Util::MapConfiguration());
    map->setBool("ssl.enable", true);
    map->setBool("ssl.termination", true);
    map->setBool("logging.file[@enable]", true);
    config->add(map, 0, true);
    return config;
}

class WakeCountingPoll : public SocketPoll
{
public:
    WakeCountingPoll()
        : SocketPoll("unitpoll")
    {
    }
    void wakeupHook() override { ++wakeups; }
    int wakeups = 0;
};

class TileWatcher : public UnitWSD
{
public:
    void onTileCacheHit(int part, int, int, int, int, int, int) override { hits.push_back(part); }
    void onTileCacheMiss(int part, int, int, int, int, int, int) override { misses.push_back(part); }
    std::vector<int> hits;
    std::vector<int> misses;
};

struct GlobalReset
{
    ~GlobalReset() { UnitBase::Global.reset(); }
};
} // namespace

TEST(UnitTest, DefaultHooksChangeNothing)
{
    GlobalReset reset;
    ASSERT_TRUE(UnitBase::init(UnitBase::UnitType::Wsd, ""));
    ASSERT_TRUE(UnitWSD::get());
    EXPECT_FALSE(UnitBase::isUnitTesting());
    EXPECT_EQ(UnitBase::UnitType::Wsd, UnitBase::Global->getType());
    EXPECT_EQ(UnitBase::DefaultTimeoutMilliSeconds, UnitBase::Global->getTimeoutMilliSeconds());

    UnitWSD& hooks = *UnitWSD::get();
    std::unique_ptr<std::vector<char>> replace;
    int result = -1;
    bool flag = true;
    EXPECT_FALSE(hooks.filterSessionInput(nullptr, "abc", 3, replace));
    EXPECT_FALSE(replace);
    EXPECT_FALSE(hooks.filterSendMessage("abc", 3, WSOpCode(1), true, result));
    EXPECT_EQ(-1, result);
    EXPECT_FALSE(hooks.filterCheckDiskSpace("/tmp", flag));
    EXPECT_FALSE(hooks.filterAlertAllusers("hooked"));
    EXPECT_FALSE(hooks.filterChildMessage({ 'a' }));
    EXPECT_FALSE(hooks.filterLoad("s", "j", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(hooks.isAutosave());
    EXPECT_FALSE(hooks.filterClipboardAuth("a", "b"));

    auto config = makeConfig();
    hooks.configure(*config);
    EXPECT_TRUE(config->getBool("ssl.enable"));
    EXPECT_TRUE(config->getBool("logging.file[@enable]"));

    hooks.timeout();
    EXPECT_FALSE(hooks.isResultSet());

    int exitCode = 5;
    UnitBase::Global->returnValue(exitCode);
    EXPECT_EQ(5, exitCode);
    EXPECT_FALSE(UnitBase::Global);
}

TEST(UnitTest, KitTypeGetsTheDefaultKitHooks)
{
    GlobalReset reset;
    ASSERT_TRUE(UnitBase::init(UnitBase::UnitType::Kit, ""));
    EXPECT_TRUE(UnitKit::get());
    EXPECT_FALSE(UnitWSD::get());
    std::string message = "x";
    EXPECT_FALSE(UnitKit::get()->filterKitMessage(nullptr, message));
    EXPECT_EQ(nullptr, UnitKit::get()->cvk_init("a", "b"));
}

TEST(UnitTest, LookupTileCallsHitOrMissNeverBoth)
{
    TileWatcher hooks;
    std::shared_ptr<std::vector<char>> tile;
    hooks.lookupTile(1, 256, 256, 0, 0, 3840, 3840, tile);
    tile = std::make_shared<std::vector<char>>(3, 'p');
    hooks.lookupTile(2, 256, 256, 0, 0, 3840, 3840, tile);
    EXPECT_EQ(std::vector<int>{ 1 }, hooks.misses);
    EXPECT_EQ(std::vector<int>{ 2 }, hooks.hits);
}

TEST(UnitTest, ExitTestResultsAndExitCodes)
{
    const struct
    {
        UnitBase::TestResult first;
        UnitBase::TestResult second;
        int exitCode;
        const char* line;
    } cases[] = {
        { UnitBase::TestResult::Ok, UnitBase::TestResult::Failed, 0, "exitTest: Ok. Flagging to shutdown." },
        { UnitBase::TestResult::Failed, UnitBase::TestResult::Ok, 70, "exitTest: Failed. Flagging to shutdown." },
        { UnitBase::TestResult::TimedOut, UnitBase::TestResult::Ok, 70, "exitTest: TimedOut. Flagging to shutdown." },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        WakeCountingPoll poll;
        UnitWSD hooks;
        hooks.exitTest(c.first);
        hooks.exitTest(c.second);

        int exitCode = 1;
        hooks.returnValue(exitCode);
        EXPECT_EQ(c.exitCode, exitCode) << c.line;
        EXPECT_EQ(1u, log.count("exitTest: ")) << c.line;
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(SigUtil::getShutdownRequestFlag());
        poll.poll(0);
        EXPECT_EQ(1, poll.wakeups);
    }
}

TEST(UnitTest, ConcurrentResultsKeepExactlyOne)
{
    LogCapture log;
    UnitWSD hooks;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&hooks, i]() {
            hooks.exitTest(i % 2 ? UnitBase::TestResult::Ok : UnitBase::TestResult::Failed);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1u, log.count("exitTest: "));
}

TEST(UnitTest, LibraryThatFailsToLoad)
{
    GlobalReset reset;
    LogCapture log;
    const std::string path = "/nonexistent/unit_hooks.so";
    EXPECT_FALSE(UnitBase::init(UnitBase::UnitType::Wsd, path));
    EXPECT_FALSE(UnitBase::Global);
    EXPECT_TRUE(log.contains("Failed to load " + path + ": ")) << log.find("Failed");
}

TEST(UnitTest, LibraryWithoutTheEntryPoint)
{
    GlobalReset reset;
    const struct
    {
        UnitBase::UnitType type;
        const char* symbol;
    } cases[] = { { UnitBase::UnitType::Wsd, "unit_create_wsd" },
                  { UnitBase::UnitType::Kit, "unit_create_kit" } };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(UnitBase::init(c.type, WithoutEntry));
        EXPECT_TRUE(log.contains(std::string("No ") + c.symbol + " symbol in " + WithoutEntry))
            << log.find("symbol");
        EXPECT_FALSE(UnitBase::isUnitTesting());
    }
}

TEST(UnitTest, LibraryHooksReplaceTheDefaults)
{
    GlobalReset reset;
    ASSERT_TRUE(UnitBase::init(UnitBase::UnitType::Wsd, WithEntry));
    EXPECT_TRUE(UnitBase::isUnitTesting());
    EXPECT_EQ(WithEntry, UnitBase::UnitLibPath);
    ASSERT_TRUE(UnitWSD::get());
    EXPECT_TRUE(UnitWSD::get()->filterAlertAllusers("hooked"));

    auto config = makeConfig();
    UnitWSD::get()->configure(*config);
    EXPECT_FALSE(config->getBool("ssl.enable"));
    EXPECT_FALSE(config->getBool("ssl.termination"));
    EXPECT_FALSE(config->getBool("logging.file[@enable]"));

    UnitBase::Global->timeout();
    int exitCode = 0;
    UnitBase::Global->returnValue(exitCode);
    EXPECT_EQ(70, exitCode);
}

TEST(UnitTest, KitLibraryThatEndsInTimeKeepsItsResult)
{
    GlobalReset reset;
    LogCapture log;
    ASSERT_TRUE(UnitBase::init(UnitBase::UnitType::Kit, WithEntry));
    UnitBase::Global->exitTest(UnitBase::TestResult::Ok);
    int exitCode = 1;
    UnitBase::Global->returnValue(exitCode);
    EXPECT_EQ(0, exitCode);
    EXPECT_FALSE(log.contains("Unit test timeout"));
}

TEST(UnitTest, KitLibraryTimesOutWhenTheTestDoesNotEnd)
{
    GlobalReset reset;
    LogCapture log;
    ASSERT_TRUE(UnitBase::init(UnitBase::UnitType::Kit, WithEntry));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!UnitBase::Global->isResultSet() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int exitCode = 0;
    UnitBase::Global->returnValue(exitCode);
    EXPECT_EQ(70, exitCode);
    EXPECT_TRUE(log.contains("Unit test timeout"));
    EXPECT_TRUE(log.contains("Timed out waiting for unit test to complete"));
    EXPECT_TRUE(log.contains("exitTest: TimedOut. Flagging to shutdown."));
}
