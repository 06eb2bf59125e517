// A loopback TCP port for a server a test or benchmark starts.
#pragma once

#include <fstream>
#include <random>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{
/// Whether a server could bind the port now, on every address (as the server does).
inline bool portIsFree(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return free;
}

/// A TCP port nothing listens on right now (0 when none could be found). It is drawn at
/// random below the kernel's range for outgoing connections: a port the kernel handed out
/// would be free again at once, and the next client connection of any test running beside
/// this one could take it before the caller binds it.
inline int freePort()
{
    int low = 32768;
    int high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    int first = 10000;
    int last = low - 1;
    if (last - first < 2000)
    {
        first = high + 1;
        last = 65535;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(first, last);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int port = pick(random);
        if (portIsFree(port))
            return port;
    }
    return 0;
}
} // namespace testsupport
