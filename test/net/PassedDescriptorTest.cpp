/*
 * Passes descriptors over a Unix socket pair to a StreamSocket and checks who closes them in the
 * end. No poll is involved: the tests send first and then call readIncomingData themselves, so
 * each step is finished when its call returns. Leaks show up as a change in the number of open
 * descriptors, ownership as whether a descriptor survives its socket.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/NullHandler.hpp"
#include "StreamSocket.hpp"

namespace
{
// The count includes the descriptor opendir itself uses. That is the same for each successful
// call, so two results can be compared, but one alone is one too high.
std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

/// One sendmsg of a byte carrying every descriptor of fds.
bool sendWithDescriptors(int socketFd, const std::vector<int>& fds)
{
    char byte = 'x';
    struct iovec vector = { &byte, 1 };
    // CMSG_SPACE includes the trailing padding, CMSG_LEN does not: on 64-bit Linux three
    // descriptors need 32 bytes of space for a length of 28.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    struct msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &vector;
    // On a stream socket, descriptors travel only along with at least one byte of data.
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    return ::sendmsg(socketFd, &msg, MSG_NOSIGNAL) == 1;
}
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
} // namespace

// A peer may pass more descriptors than the one a socket takes: none of them may stay open.
TEST(PassedDescriptorTest, ExtraDescriptorsAreNotLeaked)
{
    // On 64-bit Linux CMSG_SPACE for one int is 24 bytes, of which the header takes 16, so a
    // buffer of that size has room for two descriptors. Two can thus arrive whole, while a third
    // is cut off by the kernel.
    for (const std::size_t passed : { std::size_t(2), std::size_t(3) })
    {
        SCOPED_TRACE(passed);
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        // The socket takes over fds[0], so the test closes only the other end.
        auto socket = StreamSocket::create(fds[0], false, std::make_shared<NullHandler>(),
                                           StreamSocket::ReadType::ReadExpectDescriptor);
        const int peer = fds[1];

        int pipeFds[2];
        ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
        std::vector<int> toPass(passed, pipeFds[1]);
        ASSERT_TRUE(sendWithDescriptors(peer, toPass));

        // Counted after sending, so that only what the read adds can change the number.
        const std::size_t before = openDescriptorCount();
        EXPECT_TRUE(socket->readIncomingData());
        EXPECT_EQ(1u, socket->getInBuffer().size());
        // With more than one descriptor passed none is kept, though the data byte still arrives.
        EXPECT_EQ(-1, socket->getIncomingFD());
        EXPECT_EQ(before, openDescriptorCount());

        socket.reset();
        ::close(peer);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
}

// The single descriptor of the protocol belongs to the socket, which closes it when it goes,
// unless it was taken over.
TEST(PassedDescriptorTest, TheSocketClosesWhatNobodyTook)
{
    for (const bool take : { false, true })
    {
        SCOPED_TRACE(take ? "taken" : "left with the socket");
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        auto socket = StreamSocket::create(fds[0], false, std::make_shared<NullHandler>(),
                                           StreamSocket::ReadType::ReadExpectDescriptor);
        int pipeFds[2];
        ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
        ASSERT_TRUE(sendWithDescriptors(fds[1], { pipeFds[1] }));

        EXPECT_TRUE(socket->readIncomingData());
        // Taking hands the descriptor to the caller and leaves -1 behind; getting only looks at
        // it.
        const int received = take ? socket->takeIncomingFD() : socket->getIncomingFD();
        ASSERT_GE(received, 0);
        EXPECT_EQ(1, ::write(received, "!", 1));
        EXPECT_EQ(take ? -1 : received, socket->getIncomingFD());

        socket.reset();
        // Checked right after the socket goes, before anything else is opened that could reuse the
        // number.
        EXPECT_EQ(take, isOpen(received));
        if (take)
            ::close(received);
        ::close(fds[1]);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
}
