// Which monitors may administer and which only watch, and the order monitor connections are
// opened in.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "Admin.hpp"
#include "MonitorAccess.hpp"

namespace
{
/// The peer address as getpeername gives it, from its numeric text.
bool isLoopbackText(const std::string& text)
{
    struct sockaddr_storage storage = {};
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.c_str(), &in4->sin_addr) == 1)
    {
        in4->sin_family = AF_INET;
        return MonitorAccess::isLoopback(reinterpret_cast<sockaddr*>(&storage), sizeof(sockaddr_in));
    }
    if (::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1)
    {
        in6->sin6_family = AF_INET6;
        return MonitorAccess::isLoopback(reinterpret_cast<sockaddr*>(&storage),
                                         sizeof(sockaddr_in6));
    }
    ADD_FAILURE() << "not an address: " << text;
    return false;
}
} // namespace

TEST(MonitorAccess, OnlyThisHostsLoopbackCountsAsLocal)
{
    const struct
    {
        const char* address;
        bool loopback;
    } cases[] = {
        { "127.0.0.1", true },        { "127.255.3.4", true },
        { "126.255.255.255", false }, { "128.0.0.1", false },
        { "0.0.0.0", false },         { "10.0.0.1", false },
        { "192.0.2.2", false },       { "::1", true },
        { "::", false },              { "::2", false },
        { "::ffff:127.0.0.1", true }, { "::ffff:127.9.9.9", true },
        { "::ffff:10.0.0.1", false }, { "::127.0.0.1", false },
        { "fe80::1", false },         { "2001:db8::1", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.loopback, isLoopbackText(c.address)) << c.address;
}

TEST(MonitorAccess, ATruncatedOrMissingAddressIsNotLocal)
{
    struct sockaddr_in in4 = {};
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(MonitorAccess::isLoopback(reinterpret_cast<sockaddr*>(&in4), sizeof(in4)));
    EXPECT_FALSE(MonitorAccess::isLoopback(reinterpret_cast<sockaddr*>(&in4), sizeof(in4) - 1));
    EXPECT_FALSE(MonitorAccess::isLoopback(nullptr, 0));
    in4.sin_family = AF_UNIX;
    EXPECT_FALSE(MonitorAccess::isLoopback(reinterpret_cast<sockaddr*>(&in4), sizeof(in4)));
}

TEST(MonitorAccess, WatchingCommandsOnly)
{
    for (const char* word :
         { "documents", "active_users_count", "active_docs_count", "mem_stats", "cpu_stats",
           "sent_activity", "recv_activity", "history", "version", "subscribe", "unsubscribe",
           "mem_consumed", "total_avail_mem", "sent_bytes", "recv_bytes", "uptime", "settings",
           "channel_list" })
        EXPECT_TRUE(MonitorAccess::isMonitoringCommand(word)) << word;
    for (const char* word :
         { "shutdown", "kill", "set", "update-log-levels", "log_lines", "setConfig", "getConfig",
           "setAdminPassword", "isConfigAuthOk", "uploadFile", "upgradePackage", "installFont",
           "deleteFont", "replaceNewSSLFiles", "setSSLSecurePassword", "Documents", "documents ",
           "" })
        EXPECT_FALSE(MonitorAccess::isMonitoringCommand(word)) << word;
}

TEST(MonitorAccess, PendingMonitorsAreServedFromTheFrontOnePerTurnWhenDue)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const std::chrono::seconds second(1);
    std::deque<Admin::MonitorConnectRecord> pending;

    EXPECT_FALSE(Admin::takeDueMonitor(pending, now));

    // The first waits for its time, and the due one behind it waits with it.
    pending.push_back({ now + 20 * second, "ws://a/" });
    pending.push_back({ now - second, "ws://b/" });
    EXPECT_FALSE(Admin::takeDueMonitor(pending, now));
    // Due means earlier than now, not at it.
    EXPECT_FALSE(Admin::takeDueMonitor(pending, now + 20 * second));
    ASSERT_EQ(2u, pending.size());

    EXPECT_EQ("ws://a/", Admin::takeDueMonitor(pending, now + 21 * second).value_or(""));
    pending.push_back({ now - second, "ws://c/" });
    EXPECT_EQ("ws://b/", Admin::takeDueMonitor(pending, now + 21 * second).value_or(""));
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ("ws://c/", Admin::takeDueMonitor(pending, now).value_or(""));
    EXPECT_TRUE(pending.empty());
}
