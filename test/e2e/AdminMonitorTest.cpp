// The server's own connections out to the monitors of its configuration: a test monitor on a
// socket of this process answers the upgrade and sends admin commands, as a monitor would.
// Each test waits for one 20-second re-try at most.
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>

#include <Poco/Base64Encoder.h>
#include <Poco/SHA1Engine.h>
#include <Poco/String.h>

#include "AdminSocketFixture.hpp"

using namespace admin_e2e;

namespace
{
constexpr unsigned Ping = 9;
constexpr unsigned Pong = 10;
const std::chrono::seconds Generous(60);

/// The upgrade's accept key, as a WebSocket server computes it.
std::string acceptKey(const std::string& key)
{
    Poco::SHA1Engine sha1;
    sha1.update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    const Poco::DigestEngine::Digest& digest = sha1.digest();
    std::ostringstream oss;
    Poco::Base64Encoder encoder(oss);
    encoder.write(reinterpret_cast<const char*>(digest.data()), digest.size());
    encoder.close();
    return oss.str();
}

/// A request header's value: the name in any case, blanks after the colon optional.
std::string requestHeader(const std::string& head, const std::string& name)
{
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || Poco::icompare(line.substr(0, colon), name) != 0)
            continue;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
}

/// The first IPv4 address of this machine off the loopback, or "".
std::string otherAddress()
{
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::string();
    std::string found;
    for (struct ifaddrs* it = list; it && found.empty(); it = it->ifa_next)
    {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)
            || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if ((ntohl(in4->sin_addr.s_addr) >> 24) != 127
            && ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text)))
            found = text;
    }
    ::freeifaddrs(list);
    return found;
}

/// The server's side of one monitor connection, seen from the monitor.
class MonitorPeer : public RawClient
{
public:
    explicit MonitorPeer(int fd)
        : RawClient(Adopt{}, fd)
    {
        limitReads(fd);
    }

    /// Answers the server's upgrade request; returns the request's head.
    std::string upgrade()
    {
        const std::string head = receiveUntil("\r\n\r\n");
        const std::string key = requestHeader(head, "Sec-WebSocket-Key");
        send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: "
             + acceptKey(key) + "\r\n\r\n");
        return head;
    }

    void command(const std::string& text) { send(Frames::make(Text, text, true, false)); }

    /// The next text message, past pings; "" when the connection ended or was silent for 30 s.
    std::string next()
    {
        for (;;)
        {
            const Frames::Frame frame = Frames::read(*this);
            if (!frame.valid)
                return std::string();
            if (frame.opcode == Ping)
                send(Frames::make(Pong, frame.payload, true, false));
            else if (frame.opcode != Pong)
            {
                EXPECT_EQ(Text, frame.opcode) << frame.payload;
                return frame.payload;
            }
        }
    }

    std::string ask(const std::string& text)
    {
        command(text);
        return next();
    }
};

/// A monitor server listening on one address of this machine.
class MonitorServer
{
public:
    explicit MonitorServer(const std::string& address)
        : _address(address)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        socklen_t len = sizeof(addr);
        if (_fd < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1
            || ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(_fd, 8) != 0
            || ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on " + address);
        _port = ntohs(addr.sin_port);
    }
    ~MonitorServer() { ::close(_fd); }

    std::string url(const std::string& pathAndQuery) const
    {
        return "ws://" + _address + ':' + std::to_string(_port) + pathAndQuery;
    }

    /// The server's next connection; null when none comes within the limit.
    std::unique_ptr<MonitorPeer> accept(std::chrono::seconds limit = Generous)
    {
        struct pollfd pfd = { _fd, POLLIN, 0 };
        if (::poll(&pfd, 1, static_cast<int>(limit.count() * 1000)) != 1)
            return nullptr;
        const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return fd < 0 ? nullptr : std::make_unique<MonitorPeer>(fd);
    }

private:
    std::string _address;
    int _fd = -1;
    int _port = 0;
};

std::string monitors(const std::vector<std::string>& urls)
{
    std::string xml = "<monitors>";
    for (const std::string& url : urls)
        xml += "<monitor>" + url + "</monitor>";
    return xml + "</monitors>";
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
} // namespace

class AdminMonitor : public AdminSocket
{
protected:
    /// Waits until the log holds the text the given number of times.
    bool waitForLogCount(const std::string& text, std::size_t times)
    {
        return daemon_test::waitFor([&] { return count(log(), text) >= times; }, Generous);
    }
};

TEST_F(AdminMonitor, ALoopbackMonitorAdministersWithoutLoginAndIsReconnected)
{
    MonitorServer monitor("127.0.0.1");
    const std::string secret = "mon-s3cr3t-77";
    const std::string url = monitor.url("/monitor?access_token=" + secret);
    startWith(AdminConsole, monitors({ "http://127.0.0.1:1/ws", url }));

    auto peer = monitor.accept();
    ASSERT_TRUE(peer) << log();
    const std::string head = peer->upgrade();
    EXPECT_EQ(0u, head.find("GET /monitor?access_token=" + secret + " HTTP/1.1\r\n")) << head;

    // No "auth": the monitor is an administrator from the start.
    EXPECT_EQ("documents {\"documents\":[]}", peer->ask("documents"));
    peer->command("subscribe settings");
    peer->command("set cpu_stats_interval=150");
    EXPECT_EQ("settings cpu_stats_interval=150", peer->next());

    EXPECT_NE(std::string::npos,
              log().find("Unhandled monitor URI: 'http://127.0.0.1:1/ws' should be \"wss://"))
        << log();

    // Closed by the monitor: logged, and opened again 20 s later.
    peer.reset();
    EXPECT_TRUE(_daemon->waitForStderr("Monitor " + monitor.url("/monitor?access_token=<hidden>")
                                       + " dis-connected, re-trying in 20 seconds"))
        << log();
    peer = monitor.accept();
    ASSERT_TRUE(peer) << log();
    EXPECT_EQ(0u, peer->upgrade().find("GET /monitor?access_token=" + secret + " HTTP/1.1\r\n"));
    EXPECT_EQ("documents {\"documents\":[]}", peer->ask("documents"));

    const std::string text = log();
    EXPECT_EQ(1u, count(text, " dis-connected, re-trying in 20 seconds")) << text;
    EXPECT_EQ(std::string::npos, text.find(secret)) << text;
    EXPECT_EQ(1u, count(text, "Unhandled monitor URI")) << text;
    EXPECT_EQ(2u, count(text, "Add monitor ws://127.0.0.1:")) << text;
}

TEST_F(AdminMonitor, APlainMonitorOnAnotherHostOnlyWatches)
{
    const std::string address = otherAddress();
    if (address.empty())
        GTEST_SKIP() << "this machine has no address off the loopback";
    MonitorServer monitor(address);
    startWith(AdminConsole, monitors({ monitor.url("/monitor") }));

    auto peer = monitor.accept();
    ASSERT_TRUE(peer) << log();
    peer->upgrade();
    EXPECT_EQ("documents {\"documents\":[]}", peer->ask("documents"));

    // Neither is run nor answered: the next answer is the version's.
    peer->command("shutdown");
    peer->command("setConfig logging.level=none");
    peer->command("kill 1");
    EXPECT_EQ(0u, peer->ask("version").find("zorvserver ")) << log();
    EXPECT_EQ(0u, peer->next().find("cvkitversion "));

    // An administrator who logged in still administers.
    auto admin = authenticated();
    EXPECT_EQ("active_docs_count 0", ask(*admin, "active_docs_count"));

    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Monitor " + monitor.url("/monitor")
                                           + " is connected without TLS to another host"))
        << text;
    for (const char* word : { "shutdown", "setConfig", "kill" })
        EXPECT_NE(std::string::npos,
                  text.find(std::string("Command of a monitor that may only watch not run: ")
                            + word))
            << word << text;
    EXPECT_EQ(std::string::npos, text.find("Shutdown requested by admin.")) << text;
}

TEST_F(AdminMonitor, AMonitorThatCannotBeReachedAtStartIsTriedAgain)
{
    // A port nobody listens on: refused at once, or soon after.
    const int closedPort = daemon_test::freePort();
    const std::string refused = "ws://127.0.0.1:" + std::to_string(closedPort) + "/monitor";
    startWith(AdminConsole, monitors({ "ws://nonexistent.invalid:1/", refused }));

    EXPECT_TRUE(waitForLogCount(
        "Failed to lookup client websocket host 'nonexistent.invalid' skipping", 2))
        << log();
    EXPECT_TRUE(waitForLogCount("Add monitor " + refused, 2)) << log();
    EXPECT_GE(count(log(), "Monitor ws://nonexistent.invalid:1/ could not be reached, re-trying "
                           "in 20 seconds"),
              1u)
        << log();
}
