#include <gtest/gtest.h>

#include "Admin.hpp"

TEST(AdminTest, ForkitLimitsAreFourSetconfigLinesOfTheDefaults)
{
    StartupSettings::DocProcSettings limits;
    limits.limitVirtMemMb = 2048;
    limits.limitStackMemKb = 8000;
    limits.limitFileSizeMb = 0;
    limits.limitNumOpenFiles = 1024;
    Admin::instance().setDefDocProcSettings(limits);

    EXPECT_EQ("setconfig limit_virt_mem_mb 2048\n"
              "setconfig limit_stack_mem_kb 8000\n"
              "setconfig limit_file_size_mb 0\n"
              "setconfig limit_num_open_files 1024\n",
              Admin::instance().getForKitLimitsText());
    EXPECT_EQ(1024, Admin::instance().getDefDocProcSettings().limitNumOpenFiles);
}

TEST(AdminTest, CrashCountsAreAddedOnTheAdminThread)
{
    Admin& admin = Admin::instance();
    admin.addSegFaultCount(3);
    admin.addSegFaultCount(2);
    // The callbacks run once the thread runs; a stop request ends it after that turn.
    admin.startThread();
    admin.stop();
    EXPECT_EQ(5u, admin.getSegFaultCount());
}
