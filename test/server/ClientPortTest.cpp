/*
 * Checks how the server opens its client port, using real sockets. The first test occupies a port
 * and lets a forked child fail on it, since that failure ends the process; the parent collects the
 * child's exit code and error text. The second runs a TLS and a plain server side by side and
 * probes them with openssl and direct connections. Both steer the server through process-wide
 * settings, which have to be in place before findServerPort is called.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include "../support/TestCertificate.hpp"
#include "../net/ListenFixture.hpp"
#include "SslContext.hpp"
#include "ZORVWSD.hpp"
#include "ZORVWSDServer.hpp"

namespace
{
struct ChildOutcome
{
    // Stays -1 if the pipe can't be made, and is -1 as well when a signal ended the child.
    int exitCode = -1;
    std::string stderrText;
};

/// Runs fn in a child process with its standard error captured.
ChildOutcome runInChild(const std::function<void()>& fn)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return ChildOutcome();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        // If fn returns, the child leaves with 0, so another code shows that fn itself ended the
        // process.
        fn();
        ::_exit(0);
    }
    ::close(pipeFds[1]);

    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + ListenPatience;
    char buf[1024];
    // Polling in steps of 100 ms lets the deadline be checked even while the child is silent. The
    // loop ends at end of file, which can come because the parent has closed its own write end.
    for (;;)
    {
        pollfd pfd{ pipeFds[0], POLLIN, 0 };
        if (::poll(&pfd, 1, 100) == 1)
        {
            const ssize_t got = ::read(pipeFds[0], buf, sizeof(buf));
            if (got <= 0)
                break;
            outcome.stderrText.append(buf, got);
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(pipeFds[0]);
    // Reaps the child on both ways out of the loop, including the one that killed it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}
} // namespace

TEST(ClientPortTest, PortInUseEndsTheProcessWith70NamingBothPorts)
{
    // No threads of our own before the fork: the child must not inherit a held lock.
    const int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and boundPort finds out which.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, ::listen(holder, 8));
    const int port = boundPort(holder);

    ZORVWSD::SSLEnabled.set(false);
    ClientPortProto = Socket::Type::All;
    ClientListenAddr = StartupSettings::ListenAddress::Public;
    // Set before the fork, so the child inherits it; it is the first number in the expected
    // message, and the holder's port is the second.
    ClientPortNumber = 9980;
    const ChildOutcome outcome = runInChild([port]() {
        ZORVWSDServer server;
        server.findServerPort(port);
    });
    EXPECT_EQ(70, outcome.exitCode);
    EXPECT_NE(std::string::npos,
              outcome.stderrText.find("Failed to listen on Server port(s) (9980-"
                                      + std::to_string(port) + "). Exiting."))
        << outcome.stderrText;
    ::close(holder);
}

TEST(ClientPortTest, TlsSettingChoosesTheFactoryAndListenSettingTheAddress)
{
    TestCertificate certificate;
    SslContext::initialize(std::make_unique<SslContext>(certificate.cert(), certificate.key(), "",
                                                        "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
    ClientPortProto = Socket::Type::IPv4;
    ClientListenAddr = StartupSettings::ListenAddress::Local;

    ZORVWSD::SSLEnabled.set(true);
    ZORVWSDServer tlsServer;
    const int tlsPort = boundPort(tlsServer.findServerPort(0)->getFD());
    // The setting keeps the 0 that was asked for, so the real port has to be read from the socket.
    EXPECT_EQ(0, ZORVWSD::getClientPortNumber());
    tlsServer.startAccepting();

    // TLS terminated in front does not make the port plain.
    ZORVWSD::SSLEnabled.set(false);
    ZORVWSD::SSLTermination.set(true);
    ZORVWSDServer plainServer;
    const int plainPort = boundPort(plainServer.findServerPort(0)->getFD());
    plainServer.startAccepting();

    // SSLEnabled is off by now, yet the first server must still speak TLS: the choice was fixed
    // when its port was made.
    const CommandResult tls = runCommand("openssl s_client -connect 127.0.0.1:"
                                         + std::to_string(tlsPort) + " -tls1_2");
    EXPECT_NE(std::string::npos, tls.output.find("New, TLSv1.2")) << tls.output;

    const CommandResult plain = runCommand("openssl s_client -connect 127.0.0.1:"
                                           + std::to_string(plainPort) + " -tls1_2");
    EXPECT_EQ(std::string::npos, plain.output.find("New, TLSv1.2")) << plain.output;

    // Loopback only: bound to 127.0.0.1, not to every address (127.0.0.2 is ours too).
    const int plainFd = connectTcp("127.0.0.1", plainPort);
    EXPECT_GE(plainFd, 0);
    ::close(plainFd);
    EXPECT_EQ(-1, connectTcp("127.0.0.2", plainPort));

    tlsServer.stop();
    plainServer.stop();
    SslContext::uninitialize();
}
