// Kits end before their jails go: stopping them waits until each is gone, through SIGKILL for
// one that ignores SIGTERM, so that nothing brings a removed jail back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <vector>

#include "JailUtil.hpp"
#include "KitProcesses.hpp"
#include "../support/Subprocess.hpp"
#include "../support/TempDir.hpp"

namespace fs = std::filesystem;

TEST(KitProcessesTest, StoppedKitsAreGoneSoTheirJailsStayRemoved)
{
    const struct
    {
        const char* jail;
        bool ignoresTerm;
        int endsBy;
    } kits[] = { { "0123abcd", true, SIGKILL }, { "fedcba98", false, SIGTERM } };

    TempDir dir;
    std::vector<std::unique_ptr<Subprocess>> running;
    for (const auto& kit : kits)
    {
        const std::string jail = dir / (std::string("jails/") + kit.jail);
        dir.write(std::string("jails/") + kit.jail + "/cv/x", "x");
        dir.write(std::string("jails/") + kit.jail + "/delete.me", "");
        std::vector<std::string> argv{ TEST_BIN_DIR "/children_StubbornKit", jail };
        if (kit.ignoresTerm)
            argv.push_back("ignore-term");
        running.push_back(std::make_unique<Subprocess>(argv));
        ASSERT_TRUE(running.back()->waitForOutput("ready\n")) << kit.jail;
        KitProcesses::add(running.back()->pid(), kit.jail);
    }

    const std::set<std::string> stuck = KitProcesses::stopAll(std::chrono::milliseconds(300));
    EXPECT_TRUE(stuck.empty());
    JailUtil::cleanupJails(dir / "jails", stuck);
    EXPECT_FALSE(fs::exists(dir / "jails"));

    for (std::size_t i = 0; i < running.size(); ++i)
    {
        ASSERT_TRUE(running[i]->waitExit()) << kits[i].jail;
        EXPECT_TRUE(WIFSIGNALED(running[i]->status())) << kits[i].jail;
        EXPECT_EQ(kits[i].endsBy, WTERMSIG(running[i]->status())) << kits[i].jail;
    }
    // Nothing is left to stop a second time.
    EXPECT_TRUE(KitProcesses::stopAll(std::chrono::milliseconds(300)).empty());
}
