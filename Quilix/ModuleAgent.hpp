// A module agent: a poll thread of its own ("Module Agent") on which a module serves one request
// at a time, so that a slow module never holds up the server's request threads. An agent is
// reused once its connection has closed, and ends after a time without activity.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequest.h>

#include "SocketPoll.hpp"

class SocketDisposition;
class StreamSocket;

namespace Quilix
{
namespace Module
{
class Base;
} // namespace Module

// Thread: its poll thread; the routing thread claims a free agent (claim) and hands it one
// request (handleRequest). mInUse, mRunning and mEnded are atomic; mLastActivity, mSocket,
// mModule and mRequest are the poll thread's (set there by the run callback).
// Owners stop and join it (its destructor does) on another thread.
class ModuleAgent final : public SocketPoll, public std::enable_shared_from_this<ModuleAgent>
{
public:
    /// The poll's time-out and the agent's idle lifetime, in microseconds.
    static std::atomic<int32_t> AgentTimeoutMicroS;

    explicit ModuleAgent(const std::string& name);
    ~ModuleAgent() override;

    /// Takes the agent for one request; false when it is in use, ending or ended. Any thread:
    /// of the routing threads and the agent's own idle ending, exactly one wins.
    bool claim();

    /// Routing thread, after claim, on the thread that owns the client socket: parses the
    /// request head again and sets the disposition to move the socket to this agent. When the
    /// head does not parse, answers 400, shuts the connection, frees the agent and returns false.
    bool handleRequest(const std::shared_ptr<Module::Base>& module,
                       const Poco::Net::HTTPRequest& request, SocketDisposition& disposition);

    /// Any thread: queues the module's handling of the request on the agent's thread; the
    /// socket joins the agent's poll once the handler has returned, unless the handler let this
    /// thread's ownership of it go (a conversion took it): the agent is then free at once.
    void startRunning(const std::shared_ptr<Module::Base>& module,
                      const std::shared_ptr<StreamSocket>& socket,
                      const Poco::Net::HTTPRequest& request);
    /// Agent thread: the handler is done; wakes the poll so it sees the socket's close.
    void stopRunning();
    /// Agent thread (or the constructor): back to free.
    void purge();

    void pollingThread() override;

    bool isInUse() const { return mInUse; }
    bool isRunning() const { return mRunning; }
    /// The loop has ended (the thread may still be finishing); never claimed again.
    bool hasEnded() const { return mEnded; }

private:
    /// Agent thread: the run callback.
    void run(const std::shared_ptr<Module::Base>& module,
             const std::shared_ptr<StreamSocket>& socket, const Poco::Net::HTTPRequest& request);
    /// Agent thread: the module's handler for mRequest.
    void serve();
    /// Agent thread, at the idle time-out: true when the agent may end now.
    bool mayEndIdle();

    std::chrono::steady_clock::time_point mLastActivity;
    std::shared_ptr<StreamSocket> mSocket;
    std::shared_ptr<Module::Base> mModule;
    Poco::Net::HTTPRequest mRequest;
    std::atomic<bool> mInUse;
    std::atomic<bool> mRunning;
    std::atomic<bool> mEnded;
};

/// The manager's agents, in creation order; every function here runs under the lock that
/// guards the list and does no input or output.
namespace Agents
{
using List = std::list<std::shared_ptr<ModuleAgent>>;

/// Most agent threads that serve at once; a request beyond them is refused (503).
constexpr std::size_t MaxAgents = 64;

/// Claims the first free agent in list order, or makes (and appends) a new one while fewer than
/// the cap are alive; none when all are busy at the cap or a new thread cannot start.
std::shared_ptr<ModuleAgent> claimOrCreate(List& agents, std::size_t cap = MaxAgents);

/// Moves the agents whose loop has ended out of the list (the rest keep their order) into
/// ended; the caller releases them after the lock.
void takeEnded(List& agents, List& ended);
} // namespace Agents
} // namespace Quilix
