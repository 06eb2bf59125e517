#include <gtest/gtest.h>

#include "../support/ForeignCall.hpp"
#include "../support/LogCapture.hpp"
#include "../support/NamedThread.hpp"
#include "AdminModel.hpp"

TEST(AdminModelThread, TheAdminThreadOwnsTheModelOnceItStarts)
{
    expectForeignCallReported(
        []()
        {
            AdminModel model;
            NamedThread admin("admin");
            admin.run([&]() { model.setOwnerThread(); });
            {
                LogCapture log;
                admin.run([&]() { model.addMemStats(1); });
                EXPECT_TRUE(noForeignCallReported(log)) << log.all();
            }
            NamedThread other("docbroker_0a1");
            other.run([&]() { model.addMemStats(2); });
        },
        "AdminModel", "admin", "docbroker_0a1");
}
