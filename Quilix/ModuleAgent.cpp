#include "ModuleAgent.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>

#include "Anonymizer.hpp"
#include "Base.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "QuilixHttpHelper.hpp"
#include "RequestDetails.hpp"
#include "SigUtil.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

namespace Quilix
{
std::atomic<int32_t> ModuleAgent::AgentTimeoutMicroS(60 * 1000 * 1000);

ModuleAgent::ModuleAgent(const std::string& name)
    : SocketPoll(name)
    , mInUse(false)
    , mRunning(false)
    , mEnded(false)
{
    purge();
    startThread();
}

ModuleAgent::~ModuleAgent()
{
    // The thread runs this class's loop: it must be gone before any member is.
    joinThread();
}

bool ModuleAgent::claim()
{
    if (mEnded || !isAlive())
        return false;
    bool expected = false;
    return mInUse.compare_exchange_strong(expected, true);
}

bool ModuleAgent::handleRequest(const std::shared_ptr<Module::Base>& module,
                                const Poco::Net::HTTPRequest&, SocketDisposition& disposition)
{
    const std::shared_ptr<StreamSocket> socket
        = std::static_pointer_cast<StreamSocket>(disposition.getSocket());
    Poco::Net::HTTPRequest request;
    StreamSocket::MessageMap map;
    std::vector<char>& in = socket->getInBuffer();
    Poco::MemoryInputStream message(in.data(), in.size());
    if (!socket->parseHeader("Client", message, request, &map))
    {
        LOG_ERR("Create HTTPRequest fail! stop running");
        // A head the reader refused was answered already.
        if (!socket->isShutdownSignalled())
            HttpHelper::sendErrorAndShutdown(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, socket);
        // The agent's thread never saw this request: it is free again at once.
        mInUse = false;
        return false;
    }

    // The move runs on the socket's poll thread; it holds the agent, never the agent itself.
    std::shared_ptr<ModuleAgent> self = shared_from_this();
    disposition.setMove(
        [self, module, request](const std::shared_ptr<Socket>& moving)
        { self->startRunning(module, std::static_pointer_cast<StreamSocket>(moving), request); });
    return true;
}

void ModuleAgent::startRunning(const std::shared_ptr<Module::Base>& module,
                               const std::shared_ptr<StreamSocket>& socket,
                               const Poco::Net::HTTPRequest& request)
{
    // Callbacks hold no reference to the agent: the last one never goes on its own thread.
    addCallback([this, module, socket, request]() { run(module, socket, request); });
}

void ModuleAgent::run(const std::shared_ptr<Module::Base>& module,
                      const std::shared_ptr<StreamSocket>& socket,
                      const Poco::Net::HTTPRequest& request)
{
    mRunning = true;
    mModule = module;
    mSocket = socket;
    mRequest = request;
    // The socket joins the poll after the handler, so no other input handling overtakes it.
    mSocket->setThreadOwner(std::this_thread::get_id());
    std::string failure;
    try
    {
        serve();
    }
    catch (const Poco::Exception& exc)
    {
        failure = exc.displayText();
    }
    catch (const std::exception& exc)
    {
        failure = exc.what();
    }
    catch (...)
    {
        failure = "unknown exception";
    }

    // A module that had the connection taken over (a conversion's broker answers on it) let
    // this thread's ownership go: the connection is no longer the agent's to answer or watch.
    const bool handedOver = mSocket->getThreadOwner() != std::this_thread::get_id();
    if (!failure.empty())
    {
        LOG_ERR("Module [" << mModule->getDetail().name << "] failed on "
                           << mRequest.getMethod() << ' '
                           << Util::hideSecretQueryValues(mRequest.getURI()) << ": " << failure);
        try
        {
            // A module that answered and closed already keeps its answer.
            if (!handedOver && !mSocket->isShutdownSignalled())
                HttpHelper::sendErrorAndShutdown(
                    Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, mSocket);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Could not answer the failed module request: " << exc.what());
            mSocket->shutdown();
        }
    }

    if (handedOver)
    {
        purge();
        return;
    }
    insertNewSocket(mSocket);
    stopRunning();
}

void ModuleAgent::serve()
{
    Poco::Net::HTTPRequest request(mRequest);
    const RequestDetails details(request, ZORVWSD::ServiceRoot);
    const bool admin = mModule->isAdminService(details);
    // When it is needed and missing, the module base has answered already.
    if (mModule->needAdminAuthenticate(mRequest, mSocket, admin))
        return;
    if (admin)
        mModule->handleAdminRequest(mRequest, details, mSocket);
    else
        mModule->handleRequest(mRequest, details, mSocket);
}

void ModuleAgent::stopRunning()
{
    mRunning = false;
    wakeup();
}

void ModuleAgent::purge()
{
    ModuleManager::instance().cleanupDocBrokers();
    mModule.reset();
    mSocket.reset();
    mRunning = false;
    mInUse = false;
    mLastActivity = std::chrono::steady_clock::now();
}

bool ModuleAgent::mayEndIdle()
{
    if (!mInUse)
    {
        // Taken before any routing thread takes it: never handed a request from now on.
        bool expected = false;
        return mInUse.compare_exchange_strong(expected, true);
    }
    // In use without a socket: a request is on its way here.
    return mSocket != nullptr;
}

void ModuleAgent::pollingThread()
{
    while (!isStopping() && !SigUtil::getTerminationFlag())
    {
        if (mInUse && mSocket && mSocket->isClosed() && !mRunning)
            purge();

        const int64_t timeout = AgentTimeoutMicroS;
        const int64_t idle = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - mLastActivity)
                                 .count();
        if (idle >= timeout && mayEndIdle())
            break;
        // Sleeps out the rest of the idle time only, so that the agent ends when it is due.
        constexpr int64_t MinWaitMicroS = 1000;
        if (poll(std::max(timeout - idle, MinWaitMicroS)) > 0)
            mLastActivity = std::chrono::steady_clock::now();
    }

    // Never claimed again; the manager drops ended agents without waiting for the thread.
    mInUse = true;
    mEnded = true;
    mModule.reset();
    mSocket.reset();
    ModuleManager::instance().cleanupDeadAgents();
    ModuleManager::instance().cleanupDocBrokers();
}

namespace Agents
{
std::shared_ptr<ModuleAgent> claimOrCreate(List& agents, std::size_t cap)
{
    std::size_t alive = 0;
    for (const std::shared_ptr<ModuleAgent>& agent : agents)
    {
        if (agent->claim())
            return agent;
        if (!agent->hasEnded() && agent->isAlive())
            ++alive;
    }
    if (alive >= cap)
        return nullptr;

    auto agent = std::make_shared<ModuleAgent>("Module Agent");
    if (!agent->claim())
        return nullptr;
    agents.push_back(agent);
    return agent;
}

void takeEnded(List& agents, List& ended)
{
    for (auto it = agents.begin(); it != agents.end();)
    {
        const auto next = std::next(it);
        if ((*it)->hasEnded() || !(*it)->isAlive())
            ended.splice(ended.end(), agents, it);
        it = next;
    }
}
} // namespace Agents
} // namespace Quilix
