// What one of this process's descriptors refers to, as /proc shows it.
#pragma once

#include <string>
#include <unistd.h>

namespace testsupport
{
/// The path or description behind the descriptor; empty when it is not open.
inline std::string fdTarget(int fd)
{
    char target[256] = {};
    const ssize_t len =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
    return len > 0 ? std::string(target, len) : std::string();
}
} // namespace testsupport
