// A stream socket over one end of a socket pair, with a handler that does nothing; the test
// fills its buffers by hand and reads the other end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "NullHandler.hpp"
#include "ReadAll.hpp"
#include "StreamSocket.hpp"

class StreamSocketPairTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        socket = StreamSocket::create(fds[0], false, std::make_shared<NullHandler>());
        peer = fds[1];
    }

    void TearDown() override
    {
        socket.reset();
        ::close(peer);
        peer = -1;
    }

    /// A fresh connection.
    void reset()
    {
        TearDown();
        SetUp();
    }

    /// What the socket has written so far.
    std::string peerOutput() { return readWhileAny(peer); }

    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
};
