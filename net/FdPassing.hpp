// Sending a descriptor to the peer of a local socket along with some bytes.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace FdPassing
{
/// One sendmsg() of data on socketFd, carrying fdToPass with it unless it is negative.
/// Retries on EINTR and never raises SIGPIPE. Returns what sendmsg() returns (errno is kept):
/// a short count means the descriptor went with the bytes sent and the rest is the caller's.
ssize_t sendWithFd(int socketFd, const char* data, std::size_t length, int fdToPass);
} // namespace FdPassing
