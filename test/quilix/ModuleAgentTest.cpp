// Module agents with a probe module over socket pairs: the request is handed over as the
// dispatcher does (the disposition's move), the answer read from the client's end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "../support/LogCapture.hpp"
#include "../support/NullHandler.hpp"
#include "../support/ReadAll.hpp"
#include "../support/SendAll.hpp"
#include "../support/WaitFor.hpp"
#include "Base.hpp"
#include "ModuleAgent.hpp"
#include "ProcUtil.hpp"
#include "QuilixHttpHelper.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"

using Quilix::ModuleAgent;
using testsupport::waitFor;

namespace
{
// The empty line at the end completes the head, so an agent can parse these bytes at once. The 400
// cases below show what happens when it is left out.
constexpr const char* Get = "GET /probe HTTP/1.1\r\nHost: localhost\r\n\r\n";

/// What the probe module does with a request.
enum class Act
{
    Answer,
    ThrowStd,
    ThrowPoco,
    ThrowOther,
    // The full answer goes out before the exception, so the agent has to deal with a failure on a
    // socket that is already shutting down.
    AnswerThenThrow,
    // Holds the agent's thread until release(), for at most 30 s, and then answers like Answer.
    Block
};

// Thread: its handler runs on agent threads, the test sets the act and releases under _mutex.
class ProbeModule : public Quilix::Module::Base
{
public:
    // Clears the release as well, so that one left from an earlier act cannot let a later Block
    // straight through. Call it before the request is handed over: the handler reads the act once,
    // on entry.
    void setAct(Act act)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _act = act;
        _released = false;
    }

    // A release that comes before the handler waits is not lost, because the wait checks the flag
    // first. The notification follows the unlock, so the woken thread does not run into a mutex
    // still held here.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _released = true;
        }
        _cv.notify_all();
    }

    void handleRequest(const Poco::Net::HTTPRequest&, const RequestDetails&,
                       const std::shared_ptr<StreamSocket>& socket) override
    {
        Act act;
        {
            // Held only while the act is read or waited for. The wait gives the mutex up, which
            // lets release() take it.
            std::unique_lock<std::mutex> lock(_mutex);
            act = _act;
            // The limit frees the agent's thread even when a failed ASSERT ends the test before it
            // reaches release().
            if (act == Act::Block)
                _cv.wait_for(lock, std::chrono::seconds(30), [this]() { return _released; });
        }
        switch (act)
        {
            case Act::ThrowStd:
                throw std::runtime_error("probe broke");
            case Act::ThrowPoco:
                throw Poco::IOException("probe broke");
            case Act::ThrowOther:
                // An int is no std::exception, so only a catch-all handler in the agent can stop
                // it from leaving the thread.
                throw 42;
            case Act::AnswerThenThrow:
                Quilix::HttpHelper::sendResponseAndShutdown(socket, "answered");
                throw std::runtime_error("probe broke late");
            case Act::Answer:
            case Act::Block:
                break;
        }
        // The thread's name tells where the module ran.
        Quilix::HttpHelper::sendResponseAndShutdown(socket, Util::getThreadName());
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    Act _act = Act::Answer;
    bool _released = false;
};

/// One client connection: the server's end holds the request as the dispatcher read it.
struct Connection
{
    // The first descriptor goes to the StreamSocket and the second stays a plain one that the
    // destructor closes. Both ends are non-blocking, so reads on the peer need a poll() first.
    explicit Connection(const std::string& bytes)
    {
        int fds[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        socket = StreamSocket::create(fds[0], false, std::make_shared<NullHandler>());
        peer = fds[1];
        EXPECT_TRUE(sendAll(peer, bytes));
        // Moves the bytes into the socket's buffer on the test's thread, before an agent sees the
        // socket.
        socket->readIncomingData();
    }

    ~Connection() { ::close(peer); }

    /// Everything the server side sends until it closes (at most 10 s).
    std::string answer() const
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd pfd{ peer, POLLIN, 0 };
            // Waits in steps of 100 ms so that the 10 s limit is checked again even when nothing
            // arrives. A timeout and an interrupted poll both just go round once more.
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(peer, buffer, sizeof(buffer));
            // Zero is the server's close and a negative value an error; either way the text
            // received so far is returned.
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    /// What the server side has sent so far (waiting up to 10 s for the first byte).
    std::string available() const
    {
        // Unlike answer(), this does not wait for the close, so it suits a socket that the test
        // itself still holds open.
        pollfd pfd{ peer, POLLIN, 0 };
        ::poll(&pfd, 1, 10 * 1000);
        return readWhileAny(peer);
    }

    // Null once an agent has taken the connection; still set after a refusal.
    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
};

class ModuleAgentTest : public ::testing::Test
{
protected:
    ModuleAgentTest()
        : module(std::make_shared<ProbeModule>())
    {
        Quilix::Module::Detail detail;
        detail.name = "probe";
        detail.serviceURI = "/probe";
        module->setDetail(detail);
    }

    /// Gives a claimed agent the connection's request as the routing step does; true when the
    /// socket moved to the agent.
    bool handOver(ModuleAgent& agent, Connection& connection)
    {
        SocketDisposition disposition(connection.socket);
        // The request passed is a default one. What counts is the head buffered in the socket: the
        // 400 cases differ from the served ones in nothing but those bytes.
        const bool taken = agent.handleRequest(module, Poco::Net::HTTPRequest(), disposition);
        EXPECT_EQ(taken, disposition.isMove());
        if (!taken)
            return false;
        // The socket leaves this thread as it leaves the server's poll.
        connection.socket.reset();
        // Carries out the move that the agent only recorded in the disposition. From here on the
        // test reaches the connection through the peer descriptor alone.
        disposition.execute();
        return true;
    }

    // For agents the test made itself. Those from claimOrCreate() are claimed already and go
    // straight to handOver(), as a second claim would fail.
    bool give(ModuleAgent& agent, Connection& connection)
    {
        EXPECT_TRUE(agent.claim());
        return handOver(agent, connection);
    }

    std::shared_ptr<ProbeModule> module;
};

TEST_F(ModuleAgentTest, ServesOnItsOwnThreadAndIsReusedOnceTheConnectionCloses)
{
    // The name given here is the one the probe finds as its thread name, and so the body expected
    // below.
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    EXPECT_FALSE(agent->isInUse());

    // The second round uses the same agent and shows that the first one left it free.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        Connection connection(Get);
        ASSERT_TRUE(give(*agent, connection));
        const std::string answer = connection.answer();
        EXPECT_EQ(0u, answer.find("HTTP/1.0 200")) << answer;
        EXPECT_NE(std::string::npos, answer.find("\r\n\r\nModule Agent")) << answer;
        // The agent frees itself on its own thread, perhaps after the client has seen the close,
        // so the state is waited for rather than read once.
        EXPECT_TRUE(waitFor([&]() { return !agent->isInUse(); }));
        EXPECT_FALSE(agent->isRunning());
    }
}

TEST_F(ModuleAgentTest, IsRunningWhileTheModuleWorksAndTakesNoSecondRequest)
{
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    module->setAct(Act::Block);
    Connection connection(Get);
    ASSERT_TRUE(give(*agent, connection));
    // The module starts on another thread; in use holds from the claim on, running only once the
    // work has begun.
    EXPECT_TRUE(waitFor([&]() { return agent->isRunning(); }));
    EXPECT_TRUE(agent->isInUse());
    EXPECT_FALSE(agent->claim());

    module->release();
    EXPECT_EQ(0u, connection.answer().find("HTTP/1.0 200"));
    EXPECT_TRUE(waitFor([&]() { return !agent->isInUse(); }));
    EXPECT_TRUE(agent->claim());
}

TEST_F(ModuleAgentTest, AModuleThatThrowsGets500AndTheAgentServesTheNextRequest)
{
    const struct
    {
        Act act;
        // End of the expected log line. For Poco it is the exception's name followed by the
        // message, "I/O error: probe broke", where what() would give the name alone.
        const char* logged;
    } cases[] = {
        { Act::ThrowStd, "probe broke" },
        { Act::ThrowPoco, "I/O error: probe broke" },
        { Act::ThrowOther, "unknown exception" },
    };
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.logged);
        // Made anew for each row, so a line logged for an earlier act cannot satisfy this one.
        LogCapture log("error");
        module->setAct(row.act);
        {
            Connection connection(Get);
            ASSERT_TRUE(give(*agent, connection));
            const std::string answer = connection.answer();
            EXPECT_EQ(0u, answer.find("HTTP/1.0 500")) << answer;
        }
        // Also orders the log check below: the failure is handled on the agent's thread, which is
        // done with it once the agent is free.
        EXPECT_TRUE(waitFor([&]() { return !agent->isInUse(); }));
        EXPECT_FALSE(agent->isRunning());
        EXPECT_TRUE(log.contains("Module [probe] failed on GET /probe: " + std::string(row.logged)));

        // The same agent has to serve again, which shows that the exception neither ended its
        // thread nor left it claimed.
        module->setAct(Act::Answer);
        Connection next(Get);
        ASSERT_TRUE(give(*agent, next));
        EXPECT_EQ(0u, next.answer().find("HTTP/1.0 200"));
        EXPECT_TRUE(waitFor([&]() { return !agent->isInUse(); }));
    }
}

TEST_F(ModuleAgentTest, AModuleThatAnsweredBeforeItThrewKeepsItsAnswer)
{
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    module->setAct(Act::AnswerThenThrow);
    Connection connection(Get);
    ASSERT_TRUE(give(*agent, connection));
    const std::string answer = connection.answer();
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200")) << answer;
    // Looks through the whole text, since an error answer sent after the first would stand behind
    // it.
    EXPECT_EQ(std::string::npos, answer.find("500")) << answer;
    EXPECT_TRUE(waitFor([&]() { return !agent->isInUse(); }));
}

TEST_F(ModuleAgentTest, AHeadThatDoesNotParseGets400OnTheOwningThreadAndFreesTheAgent)
{
    // The first head lacks its closing empty line; the second has it, but its request line is a
    // bare method.
    const struct
    {
        const char* name;
        const char* bytes;
    } cases[] = {
        { "incomplete head", "GET /probe HTTP/1.1\r\nHost: localhost\r\n" },
        { "unreadable request line", "GET\r\n\r\n" },
    };
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        LogCapture log("error");
        Connection connection(row.bytes);
        EXPECT_FALSE(give(*agent, connection));
        // Answered here, on the thread that still owns the socket.
        ASSERT_TRUE(connection.socket);
        EXPECT_TRUE(connection.socket->isShutdownSignalled());
        // The refusal is only buffered at this point. No poll loop runs in the test, so it has to
        // flush the socket itself.
        connection.socket->writeOutgoingData();
        EXPECT_NE(std::string::npos, connection.available().find(" 400 ")) << row.name;
        EXPECT_TRUE(log.contains("Create HTTPRequest fail! stop running"));
        // No wait is needed: the refusal and the release of the claim both happened on this
        // thread, inside give().
        EXPECT_FALSE(agent->isInUse());
        EXPECT_FALSE(agent->isRunning());
    }
}

/// Agents with a short idle lifetime for one test.
class IdleAgentTest : public ModuleAgentTest
{
protected:
    // The lifetime is a static shared by the agents, so it is shortened before a test makes one,
    // and restored in the destructor, which runs after a failed ASSERT too.
    IdleAgentTest()
        : _saved(ModuleAgent::AgentTimeoutMicroS)
    {
        // In microseconds: 100 * 1000 is 0.1 s.
        ModuleAgent::AgentTimeoutMicroS = 100 * 1000;
    }
    ~IdleAgentTest() override { ModuleAgent::AgentTimeoutMicroS = _saved; }

private:
    int32_t _saved;
};

TEST_F(IdleAgentTest, AnIdleAgentEndsAndIsNeverClaimedAgain)
{
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    EXPECT_TRUE(waitFor([&]() { return agent->hasEnded(); }));
    EXPECT_FALSE(agent->claim());
    // Waited for separately, because the thread may still be winding up when the agent already
    // counts as ended.
    EXPECT_TRUE(waitFor([&]() { return !agent->isAlive(); }));

    // The list drops it and makes a fresh one for the next request.
    Quilix::Agents::List agents{ agent };
    Quilix::Agents::List ended;
    // Moves ended agents from the first list to the second and leaves the others where they are.
    Quilix::Agents::takeEnded(agents, ended);
    EXPECT_TRUE(agents.empty());
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ(agent, ended.front());
}

TEST_F(IdleAgentTest, AnAgentThatServedEndsOnceIdle)
{
    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    Connection connection(Get);
    ASSERT_TRUE(give(*agent, connection));
    EXPECT_EQ(0u, connection.answer().find("HTTP/1.0 200"));
    EXPECT_TRUE(waitFor([&]() { return agent->hasEnded(); }));
    EXPECT_FALSE(agent->claim());
}

TEST_F(ModuleAgentTest, TheListClaimsTheFirstFreeAgentInOrderAndCapsNewOnes)
{
    Quilix::Agents::List agents;
    // The agent comes back already claimed, so the next call finds no free one and has to make
    // another.
    auto first = Quilix::Agents::claimOrCreate(agents, 2);
    auto second = Quilix::Agents::claimOrCreate(agents, 2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(2u, agents.size());
    // Both busy at the cap: no agent.
    EXPECT_EQ(nullptr, Quilix::Agents::claimOrCreate(agents, 2));
    EXPECT_EQ(2u, agents.size());

    // Freed agents are taken again in list order.
    module->setAct(Act::Answer);
    // Freed in reverse, second before first, so that getting the first one back below proves list
    // order and not order of release.
    for (const auto& agent : { second, first })
    {
        Connection connection(Get);
        ASSERT_TRUE(handOver(*agent, connection));
        EXPECT_EQ(0u, connection.answer().find("HTTP/1.0 200"));
        EXPECT_TRUE(waitFor([&]() { return !agent->isInUse(); }));
    }
    EXPECT_EQ(first, Quilix::Agents::claimOrCreate(agents, 2));
    EXPECT_EQ(second, Quilix::Agents::claimOrCreate(agents, 2));
    EXPECT_EQ(nullptr, Quilix::Agents::claimOrCreate(agents, 2));
}

TEST_F(IdleAgentTest, EndedAgentsDoNotCountTowardsTheCapAndLeaveTheList)
{
    Quilix::Agents::List agents;
    // Claimed but never given a request. It has to outlast the idle time that ends the other one.
    auto busy = Quilix::Agents::claimOrCreate(agents, 2);
    auto idle = Quilix::Agents::claimOrCreate(agents, 2);
    ASSERT_TRUE(busy && idle);
    // Served and free again, it ends at its idle time; the one claimed for a request that is
    // still on its way stays.
    {
        Connection connection(Get);
        ASSERT_TRUE(handOver(*idle, connection));
        EXPECT_EQ(0u, connection.answer().find("HTTP/1.0 200"));
    }
    EXPECT_TRUE(waitFor([&]() { return idle->hasEnded(); }));
    EXPECT_FALSE(busy->hasEnded());

    // The list holds two agents, which is the cap, but one has ended: only one counts, so a new
    // agent is made. Until takeEnded() runs, the list has three entries.
    auto fresh = Quilix::Agents::claimOrCreate(agents, 2);
    ASSERT_TRUE(fresh);
    EXPECT_NE(idle, fresh);

    Quilix::Agents::List ended;
    Quilix::Agents::takeEnded(agents, ended);
    // The remaining agents keep their order, with the new one at the end.
    EXPECT_EQ((Quilix::Agents::List{ busy, fresh }), agents);
    EXPECT_EQ((Quilix::Agents::List{ idle }), ended);
}
} // namespace
