/*
 * Sends bytes over a local socket in a single sendmsg() call, attaching a descriptor as SCM_RIGHTS
 * ancillary data when one is given.
 */
#include "FdPassing.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace FdPassing
{
ssize_t sendWithFd(int socketFd, const char* data, std::size_t length, int fdToPass)
{
    struct iovec iov;
    iov.iov_base = const_cast<char*>(data);
    iov.iov_len = length;

    struct msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    // CMSG_SPACE covers the header, the int and their padding; the alignment lets the buffer be
    // accessed as a cmsghdr.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fdToPass >= 0)
    {
        std::memset(control, 0, sizeof(control));
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &fdToPass, sizeof(int));
    }

    ssize_t sent;
    // Only an interrupted call is repeated; EAGAIN, like other errors, goes straight back to the
    // caller.
    do
        sent = ::sendmsg(socketFd, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}
} // namespace FdPassing
