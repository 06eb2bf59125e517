// Module requests against the running server, served by the agent-probe test module: the
// thread they run on, parallel agents, a failing module, the cap on agents and the idle end.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/WaitFor.hpp"
#include "HttpExchange.hpp"
#include "ModuleFixture.hpp"

namespace
{
/// One request over its own connection, whose reads wait up to the patience.
std::string exchangePatiently(int port, const std::string& request, int patienceSeconds)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return "no connection";
    struct timeval patience = { patienceSeconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    sendAll(fd, request);
    return readAll(fd);
}

std::string statusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

class ModuleAgentEndToEnd : public ModuleServer
{
protected:
    void SetUp() override
    {
        installLibrary("e2e_agentprobe.so", "agentprobe.so");
        describe("agentprobe.xml", description("agentprobe", "/agentprobe/", "agentprobe.so"));
        startWithModules();
    }

    std::string probe(const std::string& path, int patienceSeconds = 10) const
    {
        return exchangePatiently(port(), get("/agentprobe" + path), patienceSeconds);
    }

    int port() const { return std::stoi(host().substr(host().rfind(':') + 1)); }

    /// Sends the requests at once, each over its own connection, and gathers the answers.
    std::vector<std::string> concurrently(const std::vector<std::string>& paths,
                                          int patienceSeconds) const
    {
        std::vector<std::future<std::string>> answers;
        for (const std::string& path : paths)
            answers.push_back(std::async(std::launch::async, [this, path, patienceSeconds]()
                                         { return probe(path, patienceSeconds); }));
        std::vector<std::string> result;
        for (auto& answer : answers)
            result.push_back(answer.get());
        return result;
    }
};

TEST_F(ModuleAgentEndToEnd, ARequestIsServedOnAModuleAgentThread)
{
    const std::string answer = probe("/name");
    EXPECT_EQ("HTTP/1.0 200 OK", statusLine(answer)) << answer;
    EXPECT_EQ("Module Agent", routing_e2e::body(answer));
}

TEST_F(ModuleAgentEndToEnd, TenRequestsAreInsideTheModuleAtOnce)
{
    // Each answers only once all ten are inside: one thread, or a queue, would never get there.
    const std::vector<std::string> answers
        = concurrently(std::vector<std::string>(10, "/barrier?n=10"), 90);
    for (const std::string& answer : answers)
        EXPECT_EQ("reached", routing_e2e::body(answer)) << answer;
}

TEST_F(ModuleAgentEndToEnd, AModuleThatThrowsGets500AndTheNextRequestIsServed)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        const std::string failed = probe("/throw");
        EXPECT_EQ("HTTP/1.0 500 Internal Server Error", statusLine(failed)) << failed;
        const std::string next = probe("/name");
        EXPECT_EQ("HTTP/1.0 200 OK", statusLine(next)) << next;
        EXPECT_EQ("Module Agent", routing_e2e::body(next));
    }
    EXPECT_NE(std::string::npos,
              _daemon->stderrText().find(
                  "Module [agentprobe] failed on GET /agentprobe/throw: agentprobe was asked to fail"));
}

TEST_F(ModuleAgentEndToEnd, AWebSocketUpgradeToTheServiceIsNotTakenByTheModule)
{
    const std::string answer = ask(get("/agentprobe/name",
                                       "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                                       "Sec-WebSocket-Version: 13\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"));
    EXPECT_EQ(std::string::npos, answer.find("Module Agent")) << answer;
    EXPECT_EQ(0u, answer.find("HTTP/1.1 400")) << answer;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// 64 agent threads and 65 client threads at once are too heavy for the sanitizer builds.
TEST_F(ModuleAgentEndToEnd, WithEveryAgentBusyAFurtherRequestGets503)
{
    const std::string release = dir().path() + "/release";
    std::vector<std::future<std::string>> held;
    for (int i = 0; i < 64; ++i)
        held.push_back(std::async(std::launch::async,
                                  [this, release]() { return probe("/hold?release=" + release, 180); }));
    ASSERT_TRUE(_daemon->waitForStderr("[agentprobe] holding 64 requests.", 0,
                                       std::chrono::seconds(60)))
        << _daemon->stderrText();

    const std::string refused = probe("/name");
    EXPECT_EQ("HTTP/1.0 503 Service Unavailable", statusLine(refused)) << refused;

    dir().write("release", "");
    for (auto& answer : held)
        EXPECT_EQ("released", routing_e2e::body(answer.get()));
    // Once the held ones are done (their connections closed) their agents serve again.
    EXPECT_TRUE(testsupport::waitFor(
        [this]() { return routing_e2e::body(probe("/name")) == "Module Agent"; }));
}
#endif

TEST_F(ModuleAgentEndToEnd, AnIdleAgentEndsAfterAMinute)
{
    EXPECT_EQ("Module Agent", routing_e2e::body(probe("/name")));
    EXPECT_TRUE(_daemon->waitForStderr("Clean 1 dead agents, leaving 0.", 0,
                                       std::chrono::seconds(90)))
        << _daemon->stderrText();
    // The next request gets a new agent.
    EXPECT_EQ("Module Agent", routing_e2e::body(probe("/name")));
}
} // namespace
