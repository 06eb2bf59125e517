// Reads a descriptor to its end, or as far as it has anything.
#pragma once

#include <string>
#include <unistd.h>

/// Reads until read() gives nothing more: the end, or for a non-blocking descriptor, nothing
/// ready yet. The descriptor stays open.
inline std::string readWhileAny(int fd)
{
    std::string result;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof(buffer))) > 0)
        result.append(buffer, static_cast<std::size_t>(count));
    return result;
}

/// Reads everything from a descriptor until its end, then closes it.
inline std::string readAll(int fd)
{
    const std::string result = readWhileAny(fd);
    ::close(fd);
    return result;
}
