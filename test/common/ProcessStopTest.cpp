// When a process that is not our child counts as gone, and that stopping never reaches a process
// that merely has the same id.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ProcessStop.hpp"
#include "../support/Subprocess.hpp"
#include "../support/WaitFor.hpp"

namespace
{
char stateOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

/// Runs until killed.
int sleepForever()
{
    (void)!::write(STDOUT_FILENO, "ready\n", 6);
    for (;;)
        ::pause();
}
} // namespace

TEST(ProcessStopTest, ARunningProcessIsThereUntilItEndsAsAZombieOrIsReaped)
{
    Subprocess child(std::function<int()>([] { return 0; }));
    const ProcessStop::Identity process = ProcessStop::identify(child.pid());
    EXPECT_NE(0u, process.startTime);

    // The child ends at once, and stays a zombie until it is waited for.
    ASSERT_TRUE(testsupport::waitFor([&] { return stateOf(child.pid()) == 'Z'; }));
    EXPECT_TRUE(ProcessStop::isGone(process));
    ASSERT_TRUE(child.waitExit());
    EXPECT_TRUE(ProcessStop::isGone(process));
}

TEST(ProcessStopTest, AnotherProcessUnderTheSameIdIsNeitherWaitedForNorSignalled)
{
    Subprocess child{ std::function<int()>(sleepForever) };
    ASSERT_TRUE(child.waitForOutput("ready\n"));
    ProcessStop::Identity process = ProcessStop::identify(child.pid());
    EXPECT_FALSE(ProcessStop::isGone(process));

    ++process.startTime;
    EXPECT_TRUE(ProcessStop::isGone(process));
    EXPECT_TRUE(ProcessStop::stopAll({ process }, SIGTERM, std::chrono::milliseconds(100)).empty());
    EXPECT_EQ(0, ::kill(child.pid(), 0));
    EXPECT_NE('Z', stateOf(child.pid()));
}

TEST(ProcessStopTest, IdsThatNameGroupsAreNeverSignalled)
{
    // kill() would take 0 as our own process group and -1 as every process.
    for (const pid_t pid : { 0, -1 })
    {
        const ProcessStop::Identity process{ pid, 0 };
        EXPECT_TRUE(ProcessStop::isGone(process)) << pid;
        EXPECT_TRUE(ProcessStop::stopAll({ process }, SIGTERM, std::chrono::milliseconds(100)).empty());
    }
}
