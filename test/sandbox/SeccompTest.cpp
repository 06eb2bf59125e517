/*
 * Starts a driver program for one system call at a time and judges the filter by how that process
 * ends and what it prints. A process of its own is needed because a forbidden call ends the one
 * that makes it. The same driver also runs without the filter, which shows that the calls
 * themselves work and that the filter is what stops them.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>

#include "../support/Subprocess.hpp"

namespace
{
enum class Outcome
{
    Allowed, ///< The call returns and the driver goes on.
    Trapped, ///< The handler reports the call and ends the driver with 1.
    Killed   ///< The kernel ends the driver by SIGSYS, with no report.
};

struct DriverRun
{
    // The raw wait status and not an exit code, so that an exit and a death by signal can be told
    // apart with the W macros.
    int status = 0;
    std::string out;
    std::string err;
};

// The driver takes the call's name as its first argument and leaves the filter out when
// "unfiltered" follows.
DriverRun drive(const std::string& call, bool filtered = true)
{
    std::vector<std::string> argv{ std::string(TEST_BIN_DIR) + "/sandbox_SeccompDriver", call };
    if (!filtered)
        argv.push_back("unfiltered");
    Subprocess driver(argv);
    EXPECT_TRUE(driver.waitExit()) << call;
    return { driver.status(), driver.out(), driver.err() };
}
} // namespace

// tkill and kill are trapped while tgkill must pass. An x32 number is the call's number with bit
// 30 set: with 50 for listen that is 1073741874, which a plain comparison with 50 would miss.
TEST(SeccompTest, ForbiddenCallsEndTheProcessOthersRunAndX32NumbersAreKilled)
{
    const struct
    {
        const char* call;
        Outcome outcome;
        int number; ///< The x86-64 number the report names, for a trapped call.
    } cases[] = {
        { "listen", Outcome::Trapped, 50 },
        { "kill", Outcome::Trapped, 62 },
        { "tkill", Outcome::Trapped, 200 },
        { "tgkill", Outcome::Allowed, 0 },
        { "read", Outcome::Allowed, 0 },
        { "openat", Outcome::Allowed, 0 },
        // The x32 gate shares the architecture word: without its own test, listen would pass.
        { "x32-getpid", Outcome::Killed, 0 },
        { "x32-listen", Outcome::Killed, 0 },
    };
    for (const auto& c : cases)
    {
        const DriverRun run = drive(c.call);
        switch (c.outcome)
        {
            case Outcome::Allowed:
                EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
                    << c.call << ": " << run.status << "\n" << run.err;
                // Position 0 means the output starts with this word, which the driver prints once
                // the call has returned.
                EXPECT_EQ(0u, run.out.find("survived ")) << c.call << ": " << run.out;
                EXPECT_EQ(std::string::npos, run.err.find("SIGSYS")) << c.call;
                break;
            case Outcome::Trapped:
                EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1)
                    << c.call << ": " << run.status << "\n" << run.err;
                // Empty output shows that the driver did not get past the call.
                EXPECT_EQ("", run.out) << c.call;
                EXPECT_NE(std::string::npos,
                          run.err.find("SIGSYS trapped with code: 1 and context "))
                    << c.call << ": " << run.err;
                // The line end after the number matters: without it, 50 would also be found in
                // 500.
                EXPECT_NE(std::string::npos,
                          run.err.find(" seccomp trapped signal, un-authorized sys-call: " +
                                       std::to_string(c.number) + "\n"))
                    << c.call << ": " << run.err;
                break;
            case Outcome::Killed:
                // Death by the signal itself, with no report on the error output, shows that the
                // handler did not run.
                EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSYS)
                    << c.call << ": " << run.status << "\n" << run.err;
                EXPECT_EQ("", run.out) << c.call;
                EXPECT_EQ(std::string::npos, run.err.find("trapped")) << c.call;
                break;
        }
    }
}

TEST(SeccompTest, WithoutTheFilterTheSameCallsRun)
{
    // The three calls that are trapped above; here each has to succeed.
    for (const char* call : { "listen", "kill", "tkill" })
    {
        const DriverRun run = drive(call, false);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << call << run.err;
        EXPECT_EQ(0u, run.out.find("survived ")) << call;
    }
}

// A seccomp filter is inherited across fork(), so the child's listen has to be trapped as well and
// the child exits with 1. Without the filter the same child exits with 0.
TEST(SeccompTest, TheFilterBindsChildrenStartedAfterIt)
{
    for (const bool filtered : { true, false })
    {
        const DriverRun run = drive("child-listen", filtered);
        // The driver itself only forks and waits; its child's end is what it prints.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
        EXPECT_EQ(filtered ? "child exited 1\nsurvived 0\n" : "child exited 0\nsurvived 0\n",
                  run.out)
            << filtered;
    }
}
