// The forkit launched by the housekeeping, its kits arriving in the spare pool, and the pool's
// hand-out, refill and clean-up, all with the development forkit.
#include "../support/PrisonerFixture.hpp"

#include "../support/FdTarget.hpp"

#include <Poco/JSON/Parser.h>

#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "TestBroker.hpp"
#include "DocumentHooks.hpp"

using namespace prisonertest;

namespace
{
// The daemon installs the document hooks at start-up; so do these tests.
class SparePoolTest : public PrisonerFixture
{
protected:
    void SetUp() override
    {
        // The hooks go in before the fixture's own set-up runs, so whatever that set-up starts
        // finds them already installed.
        installDocumentHooks();
        PrisonerFixture::SetUp();
    }
};
} // namespace

TEST_F(SparePoolTest, ForKitLaunchBringsOneUpgradedKit)
{
    LogCapture& log = this->log();
    waitForFirstKit();

    EXPECT_TRUE(log.contains("Launching forkit process: " TEST_BIN_DIR "/sorvaneforkit --cvsubpath=cv"));
    EXPECT_TRUE(log.contains("New child ["));
    EXPECT_TRUE(log.contains("Have 1 spare child after adding ["));
    EXPECT_EQ(OutstandingForks, 0) << "the forkit's first kit was counted when it was launched";

    std::shared_ptr<ChildProcess> kit;
    {
        // The pool is shared with the code that adds arriving kits, so it is read under its mutex.
        // The copied shared_ptr keeps the kit object alive after the lock is released.
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        kit = NewChildren.back();
    }
    EXPECT_TRUE(kit->isAlive());
    EXPECT_NE(kit->getPid(), ZORVWSD::ForKitProcId.load());
    EXPECT_TRUE(log.contains("New child [" + std::to_string(kit->getPid()) + "], jailId: " +
                             kit->getJailId() + '.'));

    // The kit passed its own smaps file with its request.
    ASSERT_GE(kit->getSMapsFD(), 0);
    // The path must carry the kit's own pid, so a descriptor for the forkit's smaps, or any other
    // process's, would fail here.
    EXPECT_EQ(testsupport::fdTarget(kit->getSMapsFD()), "/proc/" + std::to_string(kit->getPid()) + "/smaps");

    EXPECT_TRUE(std::filesystem::is_directory(_childRoot + '/' + kit->getJailId() + "/cv"));

    Poco::JSON::Parser parser;
    // extract() throws if the top-level JSON value is not an object, so a malformed version string
    // fails the test here.
    const auto version = parser.parse(ZORVWSD::getCVKitVersion()).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(version->getValue<std::string>("ProductName"), "sorvane development kit");
}

TEST_F(SparePoolTest, HandOutTakesTheNewestAndAsksForOneMore)
{
    waitForFirstKit();
    // A second spare: the pool wants two now.
    ZORVWSD::NumPreSpawnedChildren = 2;
    // With one spare present and a target of two, this round has to ask for one more kit.
    ZORVWSD::doHousekeeping();
    ASSERT_TRUE(waitFor([] { return spareCount() == 2; }));

    // Taken once the second spare has arrived, so that the "spawn 1" checked below comes from the
    // hand-out and not from the housekeeping that filled the pool.
    LogCapture& log = freshLog();
    std::shared_ptr<ChildProcess> newest;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        newest = NewChildren.back();
    }
    std::shared_ptr<ChildProcess> taken = getNewChild_Blocks(0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken, newest);
    // Wanted 3 (one more than the target), 2 there, none outstanding.
    EXPECT_TRUE(log.contains("MasterToForKit: spawn 1"));
    // The hand-out leaves one spare, and the single kit asked for brings the pool back to its
    // target of two.
    EXPECT_TRUE(waitFor([] { return spareCount() == 2; })) << "the pool was not refilled";
    // The kit has left the pool and belongs to the test now, so the test has to close it.
    taken->close();
}

TEST_F(SparePoolTest, DeadSpareIsRemovedAndReplaced)
{
    waitForFirstKit();
    std::shared_ptr<ChildProcess> kit;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        kit = NewChildren.back();
    }
    // The pid is kept as a plain number because the test gives up its pointer to the kit before
    // the checks that need it.
    const int pid = kit->getPid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The forkit reaps it at once: no zombie looks alive.
    ASSERT_TRUE(waitFor([&kit] { return !kit->isAlive(); }));
    // Without this reset the test's own reference would keep the kit object alive after the
    // request has let go of it.
    kit.reset();

    LogCapture& log = freshLog();
    KitRequest request;
    {
        // One lock covers both the plan and the look at the pool, so no kit can be added between
        // them.
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        request = planRebalance(1);
        EXPECT_TRUE(NewChildren.empty());
    }
    // The dead spare does not count towards the target: 1 wanted less 0 usable spares gives 1.
    EXPECT_EQ(request.count, 1);
    ASSERT_EQ(request.deadSpares.size(), 1u) << "the dead spare ends after the lock";
    EXPECT_EQ(request.deadSpares.front()->getPid(), pid);
    // Sending happens after the lock is released. It also clears the dead spares that the plan
    // moved out of the pool.
    request.send();
    EXPECT_TRUE(request.deadSpares.empty());
    EXPECT_TRUE(log.contains("Removing dead spare child [" + std::to_string(pid) + "]."));
    EXPECT_TRUE(waitFor([] { return spareCount() == 1; }));
}

TEST_F(SparePoolTest, OutstandingRequestsBlockUntilTheSpawnTimeOut)
{
    waitForFirstKit();
    LogCapture& log = freshLog();
    KitRequest request;
    {
        // Held across both plans: the poll's housekeeping must not plan in between.
        std::lock_guard<std::mutex> lock(NewChildrenMutex);

        // The state is set by hand: three forks asked for just now, so a plan for five spares has
        // to hold back although four are lacking.
        OutstandingForks = 3;
        LastForkRequestTime = std::chrono::steady_clock::now();
        EXPECT_EQ(planRebalance(5).count, 0) << "requests are outstanding";
        EXPECT_EQ(OutstandingForks, 3);

        // One millisecond past the time-out is enough for the old requests to be given up.
        LastForkRequestTime = std::chrono::steady_clock::now() - std::chrono::milliseconds(ChildSpawnTimeoutMs + 1);
        request = planRebalance(5);
        // 5 wanted less 1 spare is 4. The three outstanding forks are dropped from the sum; had
        // they still counted, the result would be 1.
        EXPECT_EQ(request.count, 4) << "after the time-out the whole shortfall is asked for";
        EXPECT_TRUE(log.contains("ForKit not responsive for "));
        EXPECT_TRUE(log.contains("forking 3 children. Resetting."));
        EXPECT_EQ(OutstandingForks, 4);
        EXPECT_FALSE(log.contains("MasterToForKit:")) << "nothing is written under the lock";
    }
    request.send();
    EXPECT_TRUE(log.contains("MasterToForKit: spawn 4"));
}

TEST_F(SparePoolTest, KitArrivingUnaskedLeavesTheCountAtZero)
{
    waitForFirstKit();
    EXPECT_EQ(OutstandingForks, 0);
    // The forkit is asked directly, so nothing is outstanding when the kit comes.
    ZORVWSD::sendMessageToForKit("spawn 1\n");
    ASSERT_TRUE(waitFor([] { return spareCount() == 2; }));
    // An arrival must not take the count below zero: with nothing outstanding, a plain decrement
    // would leave -1 and distort later plans.
    EXPECT_EQ(OutstandingForks, 0);
}

TEST_F(SparePoolTest, KitPidsListSparesThenBrokerKits)
{
    waitForFirstKit();
    std::vector<int> expected;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        for (const auto& kit : NewChildren)
            expected.push_back(kit->getPid());
    }
    // This test makes no broker, so the result has to be the spares alone, in the order of the
    // pool.
    EXPECT_EQ(ZORVWSD::getKitPids(), expected);
}

TEST_F(SparePoolTest, BrokerTakesTheKitAndLetsItGo)
{
    waitForFirstKit();
    auto broker = testsupport::makeBroker("doc-key");
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        // Registering the broker lets getKitPids() find its kit and gives cleanupDocBrokers() an
        // entry to remove.
        DocBrokers["doc-key"] = broker;
    }
    ASSERT_TRUE(broker->startThread());
    // The broker's thread fetches the kit, so the pid turns positive some time after startThread()
    // has returned.
    ASSERT_TRUE(waitFor([&broker] { return broker->getKitPid() > 0; }));
    const int kitPid = broker->getKitPid();
    const std::vector<int> pids = ZORVWSD::getKitPids();
    EXPECT_EQ(pids.back(), kitPid) << "broker kits come after the spares";

    broker->stop("test over");
    // The broker asks its kit to exit; the forkit reaps it.
    EXPECT_TRUE(waitFor([kitPid] { return ::kill(kitPid, 0) != 0; }));
    EXPECT_TRUE(waitFor([&broker] { return !broker->isAlive(); }));
    // Called once the broker is no longer alive, so that the clean-up may drop its entry.
    cleanupDocBrokers();
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        EXPECT_TRUE(DocBrokers.empty());
    }
}

TEST_F(SparePoolTest, KitDisconnectStopsItsBroker)
{
    waitForFirstKit();
    auto broker = testsupport::makeBroker("doc-key");
    ASSERT_TRUE(broker->startThread());
    ASSERT_TRUE(waitFor([&broker] { return broker->getKitPid() > 0; }));

    ASSERT_EQ(::kill(broker->getKitPid(), SIGKILL), 0);
    // The close reason is read after the broker has ended, when it no longer changes.
    EXPECT_TRUE(waitFor([&broker] { return !broker->isAlive(); }));
    EXPECT_EQ(broker->getCloseReason(), "docisdisconnected");
}

TEST_F(SparePoolTest, KilledForKitIsRelaunched)
{
    waitForFirstKit();
    const int first = ZORVWSD::ForKitProcId;
    LogCapture& log = freshLog();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The main loop's wake-ups, as often as a test can wait.
    EXPECT_TRUE(waitFor(
        [first]
        {
            // Housekeeping runs on every poll of the condition, since noticing the dead forkit and
            // launching the new one may take more than one round.
            ZORVWSD::doHousekeeping();
            // The second check keeps a zero or negative pid, as may stand between the two forkits,
            // from passing as the new one.
            return ZORVWSD::ForKitProcId != first && ZORVWSD::ForKitProcId > 0;
        }));
    EXPECT_TRUE(log.contains("Forkit process [" + std::to_string(first) + "] died with SIGKILL"));
    EXPECT_TRUE(log.contains("Launching forkit process: "));
    // The new forkit connects and brings its own kit.
    EXPECT_TRUE(waitFor([] { return spareCount() >= 2; }));
}
