#include <csignal>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "AdminModelFixture.hpp"
#include "FakeProc.hpp"

namespace
{
constexpr int ForKit = 100;

FakeProc& kitsOfOurForkitAndOthers()
{
    static FakeProc proc;
    static const bool filled = []()
    {
        for (int pid : { 1001, 1002, 1003, 1006, 1007, 1008 })
            proc.add(pid, "kit_" + std::to_string(pid - 1000), ForKit);
        proc.add(1004, "kit_4", 200);
        proc.add(1005, "bash", ForKit);
        proc.add(1, "init", 0);
        return true;
    }();
    (void)filled;
    return proc;
}
} // namespace

class AdminWatchdog : public AdminModelFixture
{
protected:
    AdminWatchdog()
        : AdminModelFixture(kitsOfOurForkitAndOthers().path())
    {
        model.setForKitPid(ForKit);
        PerDocumentLimits limits;
        limits.enable = true;
        limits.idle_time_secs = 300;
        limits.limit_dirty_mem_mb = 3072;
        limits.limit_cpu_per = 85;
        limits.bad_behavior_period_secs = 60;
        model.setDefaultLimits(limits);
        model.setSignalSender(
            [this](int pid, int signal)
            {
                signalled.emplace_back(pid, signal);
                return pid != 1007;
            });
        model.setAutosaveHook([this](const std::string& docKey) { autosaved.push_back(docKey); });
    }

    void addDoc(const std::string& key, int pid, uint64_t memoryKb, unsigned cpu = 0)
    {
        addView(key, "s", pid);
        Document& doc = *model.getLiveDocuments().at(key);
        doc.setMemoryDirty(memoryKb);
        doc.setLastCpuPercentage(cpu);
    }

    std::vector<std::pair<int, int>> signalled;
    std::vector<std::string> autosaved;
};

TEST_F(AdminWatchdog, IdleDocumentsOverTheirLimitsAreSavedAbortedThenKilled)
{
    const uint64_t limitKb = 3072 * 1024;
    const std::time_t t0 = now;
    addDoc("A", 1001, limitKb);          // at both limits exactly
    addDoc("C", 1003, limitKb - 1, 84);  // 1 KB short, CPU below
    addDoc("D", 1004, limitKb);          // a kit of another forkit
    addDoc("E", 1005, limitKb);          // not a kit
    addDoc("F", 5555, limitKb);          // gone already
    addDoc("G", 1, limitKb);             // init
    addDoc("H", 1008, 0, 85);            // CPU at its limit
    addDoc("M", 1006, limitKb);          // modified: saved first
    addDoc("N", 1007, limitKb);          // cannot be signalled
    model.modificationAlert("M", 1006, true);
    now += 1;
    addDoc("B", 1002, limitKb); // one second less idle

    const std::vector<std::pair<int, int>> abortAll{
        { 1001, SIGABRT }, { 1008, SIGABRT }, { 1006, SIGABRT }, { 1007, SIGABRT }
    };
    const std::vector<std::pair<int, int>> killAll{
        { 1001, SIGKILL }, { 1008, SIGKILL }, { 1006, SIGKILL }, { 1007, SIGABRT }
    };
    struct Check
    {
        std::time_t at;
        std::vector<std::pair<int, int>> signals;
        std::vector<std::string> autosaves;
    };
    const std::vector<Check> checks{
        { t0 + 300, {}, { "M" } },       // flagged: all but B and C
        { t0 + 359, {}, {} },            // within the period; B flagged now
        { t0 + 360, abortAll, {} },      // refused pids are not signalled
        { t0 + 361, killAll, {} },       // B is still within its period
    };

    LogCapture log("warning");
    for (const Check& check : checks)
    {
        now = check.at;
        signalled.clear();
        autosaved.clear();
        model.cleanupResourceConsumingDocs();
        EXPECT_EQ(check.signals, signalled) << "at t0+" << check.at - t0;
        EXPECT_EQ(check.autosaves, autosaved) << "at t0+" << check.at - t0;
    }

    EXPECT_EQ(1u, log.count("Detected resource consuming doc [A]: idle=300 s, memory=3145728 KB, "
                            "CPU=0%."))
        << log.all();
    EXPECT_EQ(1u, log.count("Detected resource consuming doc [B]: idle=358 s")) << log.all();
    EXPECT_EQ(0u, log.count("Detected resource consuming doc [C]")) << log.all();
    EXPECT_EQ(1u, log.count("Aborted resource consuming doc [A]")) << log.all();
    EXPECT_EQ(1u, log.count("Killed resource consuming doc [A]")) << log.all();
    EXPECT_EQ(1u, log.count("Aborted resource consuming doc [F]")) << log.all();
    EXPECT_EQ(1u, log.count("Killed resource consuming doc [F]")) << log.all();
    EXPECT_EQ(2u, log.count("Cannot abort resource consuming doc [N]")) << log.all();
    for (const char* refused : { "[D]", "[E]", "[G]" })
    {
        EXPECT_EQ(2u, log.count(std::string("Cannot abort resource consuming doc ") + refused))
            << log.all();
        EXPECT_EQ(2u,
                  log.count(std::string("of resource consuming doc ") + refused + ": not a kit"))
            << log.all();
    }

    // Activity takes a document off the list; flagged again, its period starts anew.
    model.updateLastActivityTime("A");
    now += 1;
    signalled.clear();
    model.cleanupResourceConsumingDocs();
    EXPECT_EQ(1u, log.count("Removed doc [A] from resource consuming monitoring list"))
        << log.all();
    EXPECT_EQ(signalled.end(),
              std::find(signalled.begin(), signalled.end(), std::make_pair(1001, SIGKILL)));
}

TEST_F(AdminWatchdog, ExpiredDocumentsAreNotExamined)
{
    addDoc("A", 1001, 0);
    model.removeDocument("A");
    PerDocumentLimits limits = model.getDefaultLimits();
    limits.limit_dirty_mem_mb = 0;
    limits.bad_behavior_period_secs = 0;
    model.setDefaultLimits(limits);
    addDoc("B", 1002, 0);
    now += 300;
    model.cleanupResourceConsumingDocs();
    model.cleanupResourceConsumingDocs();
    EXPECT_EQ((std::vector<std::pair<int, int>>{ { 1002, SIGABRT } }), signalled);
}

TEST_F(AdminWatchdog, KitsAreCountedOnlyAmongOurForkitsChildren)
{
    FakeProc proc;
    proc.add(10, "forkit", 1);
    proc.add(11, "kit_1", 10);
    proc.add(12, "kit_spare_3", 10);
    proc.add(13, "kit_2", 20);
    proc.add(14, "kit_spare_4", 20);
    proc.add(15, "sorvane", 1);
    proc.add(16, "kit_x", 10);
    AdminModel local(proc.path());

    std::vector<int> pids{ 99 };
    EXPECT_EQ(2, local.getKitPids(false, &pids)) << "no forkit known: every kit counts";
    local.setForKitPid(10);
    EXPECT_EQ(1, local.getKitPids(false, &pids));
    EXPECT_EQ(std::vector<int>{ 11 }, pids);
    EXPECT_EQ(1, local.getKitPids(true, &pids));
    EXPECT_EQ(std::vector<int>{ 12 }, pids);
    EXPECT_EQ(1, local.getPidsFromProcName(std::regex("sorvane"), &pids));
    EXPECT_EQ(std::vector<int>{ 15 }, pids);
    EXPECT_EQ(2, local.getPidsFromProcName(std::regex("kit_spare_[0-9]*")))
        << "without the forkit filter";

    AdminModel nowhere(proc.path() + "/missing");
    EXPECT_EQ(-1, nowhere.getPidsFromProcName(std::regex("sorvane")));
}
