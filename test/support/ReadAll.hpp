// Reads a descriptor to its end.
#pragma once

#include <string>
#include <unistd.h>

/// Reads everything from a descriptor until its end, then closes it.
inline std::string readAll(int fd)
{
    std::string result;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof(buffer))) > 0)
        result.append(buffer, static_cast<std::size_t>(count));
    ::close(fd);
    return result;
}
