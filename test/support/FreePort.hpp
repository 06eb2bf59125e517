// A loopback TCP port for a server a test or benchmark starts.
#pragma once

#include <fstream>
#include <random>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

/// Claims the port among the test processes of this machine: a lock on a file named after it,
/// held until this process ends (ctest runs each test in a process of its own). False when
/// another process holds it.
inline bool claimPort(int port)
{
    const std::string dir = "/tmp/sorvane-test-ports";
    if (::mkdir(dir.c_str(), 01777) == 0)
        ::chmod(dir.c_str(), 01777);
    const std::string path = dir + '/' + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open: the claim lasts as long as the process
}

/// A TCP port nothing listens on right now (0 when none could be found). It is drawn at
/// random below the kernel's range for outgoing connections (a port the kernel handed out
/// could go to the next client connection of any test beside this one) and claimed, so no
/// other test process draws it while this one's server starts.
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
        if (claimPort(port) && portIsFree(port))
            return port;
    }
    return 0;
}
} // namespace testsupport
