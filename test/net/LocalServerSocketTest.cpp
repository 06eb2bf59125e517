/*
 * Exercises a Unix-domain listener: the names it binds, the exact address a client must use, and
 * the refusal of peers with other credentials. The connecting tests bind first, then listen, and
 * only then hand the socket to the polls; the name that bind returns is what their clients connect
 * to. A forked child plays the foreign peer and reports through its exit code what it saw, while
 * the server's side is checked through the log and the addresses the factory recorded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <signal.h>
#include <sys/wait.h>

#include "../support/LogCapture.hpp"
#include "../support/ScopedEnv.hpp"
#include "ListenFixture.hpp"

namespace
{
/// Runs fn in a child process as another user and group; its exit code, or -1.
int runAsOtherUser(const std::function<int()>& fn)
{
    // Only the calling thread exists in the child, so fn must not rely on the poll threads, which
    // keep running in the parent.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The group goes first: once the user is no longer root, setgid would be refused. Exit
        // code 99 keeps a failure here apart from fn's own codes.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        ::_exit(fn());
    }
    const auto deadline = std::chrono::steady_clock::now() + ListenPatience;
    int status = 0;
    // WNOHANG returns 0 while the child still runs, which lets the loop enforce the deadline
    // instead of blocking in waitpid.
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(LocalServerSocketTest, NamesAreAbstractRandomAndPrefixed)
{
    struct Case
    {
        const char* snap; ///< null: unset
        std::string pattern;
    };
    // An empty variable counts as unset. regex_match must cover the whole name, so exactly eight
    // random characters may follow the dash.
    const Case cases[] = {
        { nullptr, "sorvane-[A-Za-z0-9]{8}" },
        { "", "sorvane-[A-Za-z0-9]{8}" },
        { "x", "snap\\.x\\.sorvane-[A-Za-z0-9]{8}" },
    };
    for (const Case& c : cases)
    {
        ScopedEnv env("SNAP_INSTANCE_NAME", c.snap);
        ListeningPolls polls;
        LocalServerSocket first(polls.clientPoll, polls.factory);
        LocalServerSocket second(polls.clientPoll, polls.factory);
        const std::string a = first.bind();
        const std::string b = second.bind();
        EXPECT_TRUE(std::regex_match(a, std::regex(c.pattern))) << a;
        EXPECT_TRUE(std::regex_match(b, std::regex(c.pattern))) << b;
        EXPECT_NE(a, b);
        // The overload taking an address kind and a port is expected to fail on a local socket.
        EXPECT_FALSE(first.bind(ServerSocket::Type::Public, 9980));
    }
}

TEST(LocalServerSocketTest, OverlongSnapNameFailsCleanly)
{
    // The name would be "snap." (5) + 100 + "." (1) + "sorvane-" (8) + 8 random = 122 characters,
    // more than the 108 bytes of sun_path. bind reports this with an empty string.
    const std::string longName(100, 'n');
    ScopedEnv env("SNAP_INSTANCE_NAME", longName.c_str());
    ListeningPolls polls;
    LocalServerSocket socket(polls.clientPoll, polls.factory);
    EXPECT_EQ("", socket.bind());
}

TEST(LocalServerSocketTest, OnlyTheFullPaddedAddressReachesIt)
{
    ListeningPolls polls;
    auto server = std::make_shared<LocalServerSocket>(polls.clientPoll, polls.factory);
    const std::string name = server->bind();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(server->listen(64));
    polls.serve(server);

    // The length of an abstract address is part of its identity, so trailing null bytes count. For
    // a 16-character name this gives 2 + 1 + 16 = 19 bytes, which names a different address from
    // the padded one.
    const socklen_t shortLength = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    EXPECT_EQ(-1, connectAbstract(name, shortLength));

    const int fd = connectAbstract(name);
    ASSERT_GE(fd, 0);
    // The client lives in this same process, so the peer's pid is our own.
    EXPECT_EQ(std::vector<std::string>{ "uds-to-pid-" + std::to_string(::getpid()) },
              polls.acceptedAddresses(1));
    ::close(fd);
}

TEST(LocalServerSocketTest, PeerOfAnotherUserIsRefusedAndListeningGoesOn)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";

    ListeningPolls polls;
    auto server = std::make_shared<LocalServerSocket>(polls.clientPoll, polls.factory);
    const std::string name = server->bind();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(server->listen(64));

    LogCapture log;
    polls.serve(server);
    // The child reports 0 when it is connected and then closed by the server.
    const int outcome = runAsOtherUser([&]() {
        // Exit code 2 means the connection failed, 3 that it was made but not closed by the
        // server.
        const int fd = connectAbstract(name);
        if (fd < 0)
            return 2;
        return seesEof(fd) ? 0 : 3;
    });
    EXPECT_EQ(0, outcome);
    const std::string refusal = "Peercred mis-match on domain socket - closing connection. uid: "
                                "65534vs." + std::to_string(::getuid()) + " gid: 65534vs."
                                + std::to_string(::getgid());
    EXPECT_TRUE(testsupport::waitFor([&]() { return log.contains(refusal); }));
    // A refused peer is no failure to accept: nothing else is logged for it.
    EXPECT_FALSE(log.contains("Failed to accept"));
    EXPECT_TRUE(polls.factory->addresses().empty());

    // A second client, now with our own credentials, shows that the listener survived the refusal.
    const int fd = connectAbstract(name);
    ASSERT_GE(fd, 0);
    // The factory made the refused one too.
    EXPECT_EQ(1u, polls.acceptedAddresses(2).size());
    EXPECT_TRUE(log.contains("Accepted socket is UDS - address uds-to-pid-"));
    ::close(fd);
}
