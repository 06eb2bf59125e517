// What the server does with its forkit's connection: messages queued before it connects, a
// second connection from the same forkit, and the forkit's reports.
#include "../support/PrisonerFixture.hpp"

#include "ChildProcess.hpp"
#include "ForKitProcWSHandler.hpp"
#include "SigUtil.hpp"

using namespace prisonertest;

namespace
{
using Environment = std::vector<std::pair<std::string, std::string>>;

// Housekeeping is off from the start, so no forkit exists when a test body begins. A test that
// wants one turns housekeeping on itself.
class QuietForKitTest : public PrisonerFixture
{
protected:
    bool housekeeping() const override { return false; }
    Environment environment() const override { return { { "SORVANE_DEVKIT_NO_INITIAL_KIT", "1" } }; }
};

class SecondConnectionTest : public PrisonerFixture
{
protected:
    Environment environment() const override
    {
        return { { "SORVANE_DEVKIT_SECOND_CONNECTION", "1" } };
    }
};

// One run covers both kinds of report: a kit that crashed and a line that cannot be parsed.
class CrashingKitTest : public PrisonerFixture
{
protected:
    Environment environment() const override
    {
        return { { "SORVANE_DEVKIT_KIT_SEGV", "1" }, { "SORVANE_DEVKIT_BAD_LINE", "1" } };
    }
};
} // namespace

TEST_F(QuietForKitTest, MessagesWaitForTheForKitToConnect)
{
    // Sent before any forkit exists: without the queue this kit would never come.
    ZORVWSD::sendMessageToForKit("spawn 1\n");
    PrisonerPoll::instance().setHousekeeping(true);
    ZORVWSD::doHousekeeping();
    // The environment turns off the kit that a forkit otherwise starts with, so the one spare
    // counted here is the queued one.
    EXPECT_TRUE(waitFor([] { return spareCount() == 1; }));
}

TEST_F(QuietForKitTest, NoSpawnIsCountedWithoutAForKit)
{
    // Three kits are asked for, but nobody could start them. A fork counted here would stay
    // outstanding with no kit ever arriving for it.
    EXPECT_EQ(rebalanceChildren(3), 0);
    EXPECT_EQ(OutstandingForks, 0);
}

TEST_F(SecondConnectionTest, SecondConnectionDoesNotKillTheForKit)
{
    // The variable hides the member function of the same name even within its own initializer, so
    // the call needs this->.
    LogCapture& log = this->log();
    waitForFirstKit();
    // Noted before the refusal is awaited, so that a forkit restarted in the meantime would show
    // as a different process id below.
    const int forKit = ZORVWSD::ForKitProcId;
    ASSERT_TRUE(waitFor([&log] { return log.contains("second connection refused"); }));

    // Still the same, healthy forkit: it still forks on request.
    ZORVWSD::sendMessageToForKit("spawn 1\n");
    // The first kit and the one just requested make two.
    EXPECT_TRUE(waitFor([] { return spareCount() == 2; }));
    EXPECT_EQ(ZORVWSD::ForKitProcId, forKit);
    // Signal 0 delivers nothing and only asks whether the process exists. That also holds for one
    // that ended but was not reaped, so the log is searched for its death as well.
    EXPECT_EQ(::kill(forKit, 0), 0);
    EXPECT_FALSE(log.contains("Forkit process [" + std::to_string(forKit) + "] died"));
}

TEST_F(CrashingKitTest, CrashedKitsAreCountedAndBadLinesRefused)
{
    LogCapture& log = this->log();
    // The count belongs to the whole process and not to this test, so only its growth can be
    // checked.
    const int before = ForKitProcWSHandler::getSegFaultCount();
    ZORVWSD::doHousekeeping();
    EXPECT_TRUE(waitFor(
        [&log] { return log.contains("1 sorvanekit processes crashed with segmentation fault."); }));
    EXPECT_GT(ForKitProcWSHandler::getSegFaultCount(), before);
    // This is not waited for: the bad line has to be in the log by the time the crash report is.
    EXPECT_TRUE(log.contains("Invalid 'segfaultcount' message received."));
}

TEST(ForKitProcWSHandlerTest, SegFaultCountToken)
{
    // Digits at the start are enough, so "12abc" is 12, while a negative number is refused.
    // 2147483647 is the largest int and one more is refused; the last token does not even fit 64
    // bits. The count given for a refused token is not compared.
    const struct
    {
        const char* token;
        bool valid;
        int count;
    } cases[] = { { "3", true, 3 },           { "0", true, 0 },     { "+4", true, 4 },
                  { "12abc", true, 12 },      { "-1", false, 0 },   { "", false, 0 },
                  { "x3", false, 0 },         { "-", false, 0 },    { "2147483647", true, 2147483647 },
                  { "2147483648", false, 0 }, { "99999999999999999999", false, 0 } };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.token);
        // No case expects -7, so a valid token that left the count unset would be noticed.
        int count = -7;
        EXPECT_EQ(ForKitProcWSHandler::parseSegFaultCount(test.token, count), test.valid);
        if (test.valid)
        {
            EXPECT_EQ(count, test.count);
        }
    }
}

TEST(ForKitArgumentsTest, DefaultCommandLine)
{
    // These settings are global to the process, so the ones this test relies on are set first and
    // not taken as an earlier test left them.
    ZORVWSD::SysTemplate = "/sys";
    ZORVWSD::CvTemplate = "/cv";
    ZORVWSD::ChildRoot = "/jails/";
    ZORVWSD::NoCapsForKit = false;
    ZORVWSD::NoSeccomp = false;
    ZORVWSD::CheckZorvUser = true;
    MasterLocation = "sorvane-abcdefgh";
    const std::vector<std::string> args = ZORVWSD::getForKitArguments();
    ASSERT_EQ(args.size(), 11u);
    // In the order of the arguments. The first is the path of the template without its leading
    // slash: "/cv" gives "cv".
    const char* prefixes[] = { "--cvsubpath=cv", "--systemplate=/sys", "--cvtemplate=/cv",
                               "--childroot=/jails/", "--clientport=", "--masterport=sorvane-abcdefgh",
                               "--rlimits=limit_virt_mem_mb:", "--version", "--ui=", "--pdfdpi=",
                               "--maxmessagesize=" };
    EXPECT_EQ(args[7], "--version");
    std::size_t i = 0;
    for (const char* prefix : prefixes)
    {
        if (std::string(prefix) == "--version")
            i = 7;
        // Searching backwards from position 0 can match only at the very start, so a prefix found
        // further on in the argument does not count.
        EXPECT_EQ(args[i].rfind(prefix, 0), 0u) << args[i];
        ++i;
    }
    // The kits take what the server's side of their link takes.
    EXPECT_EQ(args[10], "--maxmessagesize=" + std::to_string(ChildProcess::MaxMessageSize.load()));
    EXPECT_NE(args[6].find(";limit_stack_mem_kb:"), std::string::npos);
    EXPECT_NE(args[6].find(";limit_num_open_files:"), std::string::npos);

    ZORVWSD::NoCapsForKit = true;
    ZORVWSD::NoSeccomp = true;
    ZORVWSD::CheckZorvUser = false;
    const std::vector<std::string> all = ZORVWSD::getForKitArguments();
    // Put back before the next ASSERT, which leaves the test at once when it fails and would let
    // the changed flags reach other tests.
    ZORVWSD::NoCapsForKit = false;
    ZORVWSD::NoSeccomp = false;
    ZORVWSD::CheckZorvUser = true;
    // Three options join the eleven. Two follow "--version" at 8 and 9 and move the rest back by
    // two, and the third comes last at 13. CheckZorvUser works the other way round: false adds its
    // option.
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all[8], "--nocaps");
    EXPECT_EQ(all[9], "--noseccomp");
    EXPECT_EQ(all[13], "--disable-zorv-user-checking");
}

TEST(ForKitSupervisionDeathTest, WithoutAForKitNoOtherChildIsReaped)
{
    // In this style the test program is started anew for the child, so it does not inherit the
    // state of threads from earlier tests. The shutdown request and the changed process id stay in
    // that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Shutting down: no forkit is launched, so there is none to wait for.
            SigUtil::requestShutdown();
            ZORVWSD::ForKitProcId = -1;
            const pid_t other = ::fork();
            if (other == 0)
                ::_exit(0);
            // Wait until it ended and is reapable, leaving it unreaped.
            siginfo_t info{};
            if (::waitid(P_PID, other, &info, WEXITED | WNOWAIT) != 0)
                std::_Exit(2);
            const bool checked = ZORVWSD::checkAndRestoreForKit();
            // Still ours to reap: the check did not take it.
            const bool stillThere = ::waitpid(other, nullptr, WNOHANG) == other;
            std::_Exit(checked && stillThere ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
