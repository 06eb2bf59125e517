#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "AdminModelFixture.hpp"

using AdminModelSubscribers = AdminModelFixture;

TEST_F(AdminModelSubscribers, EachHearsOnlyTheKindsItSubscribed)
{
    auto memOnly = std::make_shared<RecordingHandler>();
    model.subscribe(2, memOnly);
    EXPECT_TRUE(model.subscribe(2, "mem_stats"));
    EXPECT_FALSE(model.subscribe(2, "mem_stats"));
    EXPECT_TRUE(model.subscribe(2, "settings"));

    addView("K", "s1");
    model.removeDocument("K", "s1");
    model.addMemStats(5);
    model.setMemStatsSize(50);
    EXPECT_EQ((std::vector<std::string>{ "mem_stats 5", "settings mem_stats_size=50" }),
              memOnly->sent);
    EXPECT_EQ(4u, takeSent().size());

    EXPECT_EQ(1u, model.unsubscribe(2, "mem_stats"));
    EXPECT_EQ(0u, model.unsubscribe(2, "mem_stats"));
    model.addMemStats(6);
    EXPECT_EQ(2u, memOnly->sent.size());

    EXPECT_FALSE(model.subscribe(9, "mem_stats")) << "not registered";
    EXPECT_EQ(0u, model.unsubscribe(9, "mem_stats"));
}

TEST_F(AdminModelSubscribers, AnIdTakenIsRefusedAndAGoneConnectionIsForgotten)
{
    auto second = std::make_shared<RecordingHandler>();
    {
        LogCapture log("warning");
        model.subscribe(1, second);
        EXPECT_EQ(1u, log.count("Subscriber already exists")) << log.all();
    }
    model.addMemStats(1);
    EXPECT_TRUE(second->sent.empty());
    EXPECT_EQ(std::vector<std::string>{ "mem_stats 1" }, takeSent());

    auto gone = std::make_shared<RecordingHandler>();
    model.subscribe(3, gone);
    model.subscribe(3, "cpu_stats");
    gone.reset();
    model.addCpuStats(2);
    EXPECT_EQ(std::vector<std::string>{ "cpu_stats 2" }, takeSent()) << "the others still hear it";

    auto again = std::make_shared<RecordingHandler>();
    model.subscribe(3, again);
    EXPECT_TRUE(model.subscribe(3, "cpu_stats")) << "a fresh subscriber under the freed id";
    model.addCpuStats(3);
    EXPECT_EQ(std::vector<std::string>{ "cpu_stats 3" }, again->sent);
}

TEST_F(AdminModelSubscribers, WithoutSubscribersNothingIsLogged)
{
    AdminModel quiet;
    LogCapture log("trace");
    quiet.addMemStats(1);
    EXPECT_EQ(0u, log.count("Message to admin console")) << log.all();
    model.addMemStats(1);
    EXPECT_EQ(1u, log.count("Message to admin console: mem_stats 1")) << log.all();
}
