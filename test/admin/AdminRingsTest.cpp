#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "AdminModelFixture.hpp"

namespace
{
std::string series(unsigned from, unsigned to)
{
    std::string text;
    for (unsigned value = from; value <= to; ++value)
        text += std::to_string(value) + ',';
    return text;
}
} // namespace

using AdminModelRings = AdminModelFixture;

TEST_F(AdminModelRings, RingsKeepTheNewestSamplesAndAnnounceEach)
{
    EXPECT_EQ("", model.getMemStats());
    for (unsigned value = 1; value <= 101; ++value)
        model.addMemStats(value);
    EXPECT_EQ(series(2, 101), model.getMemStats());
    const std::vector<std::string> sent = takeSent();
    ASSERT_EQ(101u, sent.size());
    EXPECT_EQ("mem_stats 101", sent.back());

    EXPECT_TRUE(model.setMemStatsSize(10));
    EXPECT_EQ(series(92, 101), model.getMemStats());
    EXPECT_EQ("10", model.query("mem_stats_size"));
    EXPECT_TRUE(model.setMemStatsSize(100));
    EXPECT_EQ(series(92, 101), model.query("mem_stats"));
    EXPECT_EQ((std::vector<std::string>{ "settings mem_stats_size=10",
                                         "settings mem_stats_size=100" }),
              takeSent());

    model.clearCpuStats();
    for (unsigned value : { 1000u, 1200u, 1100u })
        model.addCpuStats(value);
    EXPECT_EQ("1000,1200,1100,", model.query("cpu_stats"));
    EXPECT_TRUE(model.setCpuStatsSize(0));
    model.addCpuStats(5);
    EXPECT_EQ("", model.getCpuStats());
    EXPECT_EQ("0", model.query("cpu_stats_size"));
    EXPECT_EQ("cpu_stats 5", takeSent().back());
}

TEST_F(AdminModelRings, NegativeOrOversizedCapacitiesAreRefused)
{
    LogCapture log("warning");
    for (const int64_t size : { int64_t(-1), int64_t(-100), int64_t(1) << 32 })
    {
        EXPECT_FALSE(model.setMemStatsSize(size)) << size;
        EXPECT_FALSE(model.setCpuStatsSize(size)) << size;
    }
    EXPECT_EQ("100", model.query("mem_stats_size"));
    EXPECT_EQ("100", model.query("cpu_stats_size"));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(3u, log.count("Invalid mem_stats_size")) << log.all();
}

TEST_F(AdminModelRings, NetworkSamplesAreAnnouncedWholeAndStoredInThirtyTwoBits)
{
    const uint64_t sample = (uint64_t(1) << 32) + 5;
    model.addSentStats(sample);
    model.addRecvStats(sample + 1);
    EXPECT_EQ((std::vector<std::string>{ "sent_activity 4294967301", "recv_activity 4294967302" }),
              takeSent());
    EXPECT_EQ("5,", model.query("sent_activity"));
    EXPECT_EQ("6,", model.query("recv_activity"));
    EXPECT_EQ("200", model.query("net_stats_size"));
    for (int i = 0; i < 201; ++i)
        model.addSentStats(i);
    const std::string activity = model.getSentActivity();
    EXPECT_EQ(200, std::count(activity.begin(), activity.end(), ','));
    EXPECT_EQ(0u, activity.find("1,2,"));
    EXPECT_EQ("", model.query("no_such_word"));
}
