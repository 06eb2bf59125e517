#include "MonitorAccess.hpp"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{
bool isLoopback4(uint32_t hostOrder) { return (hostOrder >> 24) == 127; }
} // namespace

namespace MonitorAccess
{
bool isLoopback(const struct sockaddr* address, socklen_t length)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
    {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
        return isLoopback4(ntohl(in4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
    {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
        {
            uint32_t mapped;
            std::memcpy(&mapped, in6->sin6_addr.s6_addr + 12, sizeof(mapped));
            return isLoopback4(ntohl(mapped));
        }
    }
    return false;
}

bool isMonitoringCommand(const std::string& word)
{
    for (const char* allowed :
         { "documents", "active_users_count", "active_docs_count", "mem_stats", "cpu_stats",
           "sent_activity", "recv_activity", "history", "version", "subscribe", "unsubscribe",
           "mem_consumed", "total_avail_mem", "sent_bytes", "recv_bytes", "uptime", "settings",
           "channel_list" })
        if (word == allowed)
            return true;
    return false;
}
} // namespace MonitorAccess
