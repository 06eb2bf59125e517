// A test module that shows where and how its requests run. Below its service address:
//   /name              answers with the name of the thread that serves it;
//   /throw             throws out of the handler;
//   /barrier?n=N       waits (at most 60 s) until N barrier requests are inside at once and
//                      answers "reached" or "not reached";
//   /hold?release=P    logs how many hold requests are inside, then waits (at most 120 s)
//                      until the file P exists and answers "released".
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "Base.hpp"
#include "Log.hpp"
#include "QuilixHttpHelper.hpp"
#include "RequestDetails.hpp"

namespace
{
std::string queryValue(const Poco::Net::HTTPRequest& request, const std::string& name)
{
    for (const auto& parameter : Poco::URI(request.getURI()).getQueryParameters())
        if (parameter.first == name)
            return parameter.second;
    return std::string();
}

// Thread: module agents, several at once; the counters are guarded by _mutex.
class AgentProbe : public Quilix::Module::Base
{
public:
    void handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails& details,
                       const std::shared_ptr<StreamSocket>& socket) override
    {
        const std::string path = parseRealURI(details);
        std::string answer;
        if (path == "/name")
            answer = threadName();
        else if (path == "/throw")
            throw std::runtime_error("agentprobe was asked to fail");
        else if (path == "/barrier")
            answer = barrier(std::stoi(queryValue(request, "n"))) ? "reached" : "not reached";
        else if (path == "/hold")
            answer = hold(queryValue(request, "release"));
        else
            answer = "unknown " + path;
        Quilix::HttpHelper::sendResponseAndShutdown(socket, answer);
    }

private:
    static std::string threadName()
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        return name;
    }

    bool barrier(int count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_atBarrier;
        _cv.notify_all();
        return _cv.wait_for(lock, std::chrono::seconds(60),
                            [&]() { return _atBarrier >= count; });
    }

    std::string hold(const std::string& release)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_holding;
            LOG_INF("[agentprobe] holding " << _holding << " requests.");
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(_mutex);
        --_holding;
        return std::filesystem::exists(release) ? "released" : "not released";
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    int _atBarrier = 0;
    int _holding = 0;
};
} // namespace

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<AgentProbe>();
}
