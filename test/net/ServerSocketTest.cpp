#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/resource.h>

#include "../support/LogCapture.hpp"
#include "ListenFixture.hpp"

namespace
{
/// A non-loopback IPv4 address of this machine, empty when there is none.
std::string externalIPv4()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::string();
    std::string found;
    for (ifaddrs* it = list; it && found.empty(); it = it->ifa_next)
    {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                    sizeof(text));
        if (std::string(text).rfind("127.", 0) != 0)
            found = text;
    }
    ::freeifaddrs(list);
    return found;
}

std::shared_ptr<ServerSocket> listening(ListeningPolls& polls, Socket::Type type,
                                        ServerSocket::Type where, int port = 0)
{
    auto socket = std::make_shared<ServerSocket>(type, polls.clientPoll, polls.factory);
    if (!socket->bind(where, port) || !socket->listen(64))
        return nullptr;
    return socket;
}
} // namespace

TEST(ServerSocketTest, FamiliesAndAddressKindsTakeTheRightClients)
{
    const std::string external = externalIPv4();
    struct Case
    {
        Socket::Type type;
        ServerSocket::Type where;
        bool v4;
        bool v6;
        bool external;
        const char* v4Address; ///< How an IPv4 client appears.
    };
    const Case cases[] = {
        { Socket::Type::IPv4, ServerSocket::Type::Public, true, false, true, "127.0.0.1" },
        { Socket::Type::IPv4, ServerSocket::Type::Local, true, false, false, "127.0.0.1" },
        { Socket::Type::IPv6, ServerSocket::Type::Public, false, true, false, "" },
        { Socket::Type::IPv6, ServerSocket::Type::Local, false, true, false, "" },
        { Socket::Type::All, ServerSocket::Type::Public, true, true, true, "::ffff:127.0.0.1" },
        { Socket::Type::All, ServerSocket::Type::Local, false, true, false, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + '/'
                     + std::to_string(static_cast<int>(c.where)));
        ListeningPolls polls;
        std::shared_ptr<ServerSocket> server = listening(polls, c.type, c.where);
        ASSERT_TRUE(server);
        const int port = boundPort(server->getFD());
        polls.serve(server);

        // A connection that should not reach us may still reach another test's listener on
        // the same port number: only what our socket accepted counts.
        std::vector<int> clients;
        std::vector<std::string> expected;
        auto attempt = [&](const std::string& address, bool reaches, const std::string& seenAs)
        {
            const int fd = connectTcp(address, port);
            if (reaches)
            {
                EXPECT_GE(fd, 0) << address;
                expected.push_back(seenAs);
            }
            if (fd >= 0)
                clients.push_back(fd);
        };
        attempt("127.0.0.1", c.v4, c.v4Address);
        attempt("::1", c.v6, "::1");
        if (!external.empty())
            attempt(external, c.external, c.type == Socket::Type::All ? "::ffff:" + external : external);

        // Each one accepted and handed to the client poll.
        std::vector<std::string> addresses = polls.acceptedAddresses(expected.size());
        std::sort(addresses.begin(), addresses.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, addresses);
        for (int fd : clients)
            ::close(fd);
    }
}

TEST(ServerSocketTest, PortInUseFailsWithProtocolPortAndErrno)
{
    ListeningPolls polls;
    std::shared_ptr<ServerSocket> first = listening(polls, Socket::Type::All, ServerSocket::Type::Public);
    ASSERT_TRUE(first);
    const int port = boundPort(first->getFD());

    for (Socket::Type type : { Socket::Type::IPv4, Socket::Type::IPv6, Socket::Type::All })
    {
        LogCapture log;
        ServerSocket second(type, polls.clientPoll, polls.factory);
        EXPECT_FALSE(second.bind(ServerSocket::Type::Public, port));
        const std::string protocol = type == Socket::Type::IPv4 ? "IPv4" : "IPv6";
        EXPECT_TRUE(log.contains("Failed to bind to: " + protocol + " port: " + std::to_string(port)
                                 + " (EADDRINUSE: "))
            << log.find("Failed to bind");
    }
}

TEST(ServerSocketTest, FactoryFailureDropsOneConnectionAndKeepsListening)
{
    ListeningPolls polls;
    std::shared_ptr<ServerSocket> server = listening(polls, Socket::Type::IPv4, ServerSocket::Type::Local);
    ASSERT_TRUE(server);
    const int port = boundPort(server->getFD());
    polls.factory->failNext = true;

    LogCapture log;
    polls.serve(server);
    const int refused = connectTcp("127.0.0.1", port);
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(seesEof(refused));
    ::close(refused);
    EXPECT_TRUE(testsupport::waitFor([&]() { return log.contains("Failed to create client socket #"); }));
    EXPECT_TRUE(log.contains(". Error: refused by the test ("));

    const int next = connectTcp("127.0.0.1", port);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(testsupport::waitFor([&]() { return polls.factory->count() == 1; }));
    ::close(next);
}

TEST(ServerSocketTest, DumpStateNamesTheDescriptor)
{
    ListeningPolls polls;
    ServerSocket server(Socket::Type::IPv4, polls.clientPoll, polls.factory);
    std::ostringstream os;
    server.dumpState(os);
    EXPECT_EQ('\t' + std::to_string(server.getFD()) + "\t<accept>\n", os.str());
}

namespace
{
/// Uses up every descriptor the process may open, for the life of the object.
class DescriptorsExhausted
{
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        // Above every descriptor already open, so that only new ones are refused.
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        rlimit low = _saved;
        low.rlim_cur = highest + 8;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            _held.push_back(fd);
    }
    ~DescriptorsExhausted()
    {
        for (int fd : _held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &_saved);
    }
    bool exhausted() const { return !_held.empty() && errno == EMFILE; }

private:
    rlimit _saved{};
    std::vector<int> _held;
};
} // namespace

// Out of descriptors, accepting fails and the listener stays readable: it sheds what waits with
// its spare descriptor and pauses, instead of waking its poll turn after turn.
TEST(ServerSocketTest, OutOfDescriptorsShedsWaitingConnectionsAndPauses)
{
    SocketPoll clientPoll("test_clients");
    auto factory = std::make_shared<RecordingFactory>();
    auto server = std::make_shared<ServerSocket>(Socket::Type::IPv4, clientPoll, factory);
    ASSERT_TRUE(server->bind(ServerSocket::Type::Local, 0) && server->listen(64));
    const int port = boundPort(server->getFD());
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectTcp("127.0.0.1", port));

    LogCapture log;
    const auto now = std::chrono::steady_clock::now();
    int64_t timeout = SocketPoll::DefaultPollTimeoutMicroS;
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.exhausted());
        SocketDisposition disposition(server);
        server->handlePoll(disposition, now, POLLIN);
        EXPECT_TRUE(disposition.isContinue());
        EXPECT_EQ(0, server->getPollEvents(now, timeout)) << "still readable: the poll would spin";
    }
    EXPECT_LE(timeout, std::chrono::microseconds(ServerSocket::FirstAcceptPause).count());
    EXPECT_TRUE(log.contains("Failed to accept: out of descriptors (EMFILE"));
    EXPECT_TRUE(log.contains("shed 3 waiting connections"));
    for (int client : clients)
    {
        EXPECT_TRUE(seesEof(client));
        ::close(client);
    }
    EXPECT_EQ(0u, factory->count());

    // After the pause it accepts again.
    timeout = SocketPoll::DefaultPollTimeoutMicroS;
    EXPECT_EQ(POLLIN, server->getPollEvents(now + ServerSocket::FirstAcceptPause, timeout));
    const int next = connectTcp("127.0.0.1", port);
    SocketDisposition disposition(server);
    server->handlePoll(disposition, now + ServerSocket::FirstAcceptPause, POLLIN);
    EXPECT_EQ(1u, factory->count());
    ::close(next);
}

// What waits is accepted in one turn, up to the turn's bound, and handed over together: the
// client poll adopts every one; a connection the factory refuses does not stop the others.
TEST(ServerSocketTest, WaitingConnectionsAreAcceptedTogetherUpToTheTurnBound)
{
    SocketPoll clientPoll("test_clients");
    auto factory = std::make_shared<RecordingFactory>();
    auto server = std::make_shared<ServerSocket>(Socket::Type::IPv4, clientPoll, factory);
    ASSERT_TRUE(server->bind(ServerSocket::Type::Local, 0) && server->listen(256));
    const int port = boundPort(server->getFD());
    const int waiting = ServerSocket::MaxAcceptPerTurn + 20;
    std::vector<int> clients;
    for (int i = 0; i < waiting; ++i)
        clients.push_back(connectTcp("127.0.0.1", port));
    ASSERT_EQ(clients.end(), std::find(clients.begin(), clients.end(), -1));

    LogCapture log;
    factory->failNext = true;
    const auto now = std::chrono::steady_clock::now();
    SocketDisposition disposition(server);
    server->handlePoll(disposition, now, POLLIN);
    EXPECT_TRUE(disposition.isContinue());
    // The first one in the queue was refused, the rest of the turn taken.
    EXPECT_EQ(static_cast<std::size_t>(ServerSocket::MaxAcceptPerTurn - 1), factory->count());
    EXPECT_TRUE(seesEof(clients[0]));
    EXPECT_TRUE(log.contains("Failed to create client socket #"));

    // The next turn takes the rest, and nothing is left to fail on.
    server->handlePoll(disposition, now, POLLIN);
    EXPECT_EQ(static_cast<std::size_t>(waiting - 1), factory->count());
    server->handlePoll(disposition, now, POLLIN);
    EXPECT_EQ(static_cast<std::size_t>(waiting - 1), factory->count());
    EXPECT_FALSE(log.contains("Failed to accept"));

    // Not running, the client poll adopts them on this thread at its next wake-up.
    clientPoll.poll(0);
    EXPECT_EQ(static_cast<std::size_t>(waiting - 1), clientPoll.getSocketCount());
    EXPECT_EQ(static_cast<std::size_t>(waiting - 1), factory->addresses().size());
    clientPoll.removeSockets();
    for (int client : clients)
        ::close(client);
}

// After a turn that accepted, the listener rests for the batch window (the poll's sleep ends
// with it), so that what comes meanwhile is taken by one wake-up; a turn that found nothing
// leaves the listener polled.
TEST(ServerSocketTest, ListenerRestsForTheBatchWindowAfterAcceptingOnly)
{
    SocketPoll clientPoll("test_clients");
    auto factory = std::make_shared<RecordingFactory>();
    auto server = std::make_shared<ServerSocket>(Socket::Type::IPv4, clientPoll, factory);
    ASSERT_TRUE(server->bind(ServerSocket::Type::Local, 0) && server->listen(64));
    const int port = boundPort(server->getFD());
    const auto now = std::chrono::steady_clock::now();
    const int64_t window = std::chrono::microseconds(ServerSocket::AcceptBatchWindow).count();
    SocketDisposition disposition(server);

    // Nothing waits: no rest.
    server->handlePoll(disposition, now, POLLIN);
    int64_t timeout = SocketPoll::DefaultPollTimeoutMicroS;
    EXPECT_EQ(POLLIN, server->getPollEvents(now, timeout));
    EXPECT_EQ(SocketPoll::DefaultPollTimeoutMicroS, timeout);

    const int client = connectTcp("127.0.0.1", port);
    ASSERT_GE(client, 0);
    server->handlePoll(disposition, now, POLLIN);
    EXPECT_EQ(1u, factory->count());
    timeout = SocketPoll::DefaultPollTimeoutMicroS;
    EXPECT_EQ(0, server->getPollEvents(now, timeout));
    EXPECT_EQ(window, timeout);
    timeout = SocketPoll::DefaultPollTimeoutMicroS;
    EXPECT_EQ(POLLIN, server->getPollEvents(now + ServerSocket::AcceptBatchWindow, timeout));

    clientPoll.poll(0);
    clientPoll.removeSockets();
    ::close(client);
}
