// Writes all of a byte string to a connected socket.
#pragma once

#include <string>
#include <sys/socket.h>

/// Sends every byte (never raising SIGPIPE); false when the socket refuses the rest.
inline bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
