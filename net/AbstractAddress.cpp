#include "AbstractAddress.hpp"

#include <cstring>
#include <sys/socket.h>

namespace AbstractAddress
{
bool make(const std::string& name, struct sockaddr_un& addr)
{
    if (name.size() > sizeof(addr.sun_path) - 1)
        return false;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return true;
}
} // namespace AbstractAddress
