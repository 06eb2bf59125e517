#include "MonitorSocketHandler.hpp"

#include <chrono>

#include <poll.h>
#include <sys/socket.h>

#include <Poco/URI.h>

#include "Admin.hpp"
#include "Anonymizer.hpp"
#include "Log.hpp"
#include "MonitorAccess.hpp"

namespace
{
constexpr std::chrono::seconds RetryDelay(20);

/// Only a "ws" URL connects without TLS (as SocketPoll::insertNewWebSocketSync decides).
bool isPlain(const std::string& uri)
{
    try
    {
        return Poco::URI(uri).getScheme() == "ws";
    }
    catch (const std::exception&)
    {
        return true;
    }
}
} // namespace

MonitorSocketHandler::MonitorSocketHandler(Admin& admin, const std::string& uri)
    : AdminSocketHandler(admin)
    , _connecting(true)
    , _uri(uri)
    , _loggedUri(Util::hideSecretQueryValues(uri))
    , _peerJudged(!isPlain(uri))
    , _retryScheduled(false)
{
    // A verified TLS peer gets every command; a plain one only once it proves to be this host.
    setMonitoringOnly(!_peerJudged);
}

MonitorSocketHandler::~MonitorSocketHandler() = default;

int MonitorSocketHandler::getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS)
{
    if (_connecting)
    {
        LOG_TRC("Waiting for outbound connection to complete");
        return POLLOUT;
    }
    return AdminSocketHandler::getPollEvents(now, timeoutMaxMicroS);
}

void MonitorSocketHandler::performWrites()
{
    LOG_TRC("Outbound monitor - connected");
    _connecting = false;
    AdminSocketHandler::performWrites();
}

void MonitorSocketHandler::onDisconnect()
{
    getAdmin().assertCorrectThread();
    AdminSocketHandler::onDisconnect();
    // Sockets closed as the console ends are no losses.
    if (_retryScheduled || getAdmin().isEnding())
        return;
    LOG_WRN("Monitor " << _loggedUri << " dis-connected, re-trying in 20 seconds");
    scheduleRetry();
}

void MonitorSocketHandler::onConnectFailed()
{
    getAdmin().assertCorrectThread();
    if (_retryScheduled)
        return;
    LOG_WRN("Monitor " << _loggedUri << " could not be reached, re-trying in 20 seconds");
    scheduleRetry();
}

void MonitorSocketHandler::scheduleRetry()
{
    _retryScheduled = true;
    getAdmin().scheduleMonitorConnect(_uri, std::chrono::steady_clock::now() + RetryDelay);
}

void MonitorSocketHandler::handleClientUpgrade(const std::shared_ptr<StreamSocket>& socket)
{
    // The answer to our upgrade comes before any command: the connection is up by now.
    if (!_peerJudged)
        judgePeer(*socket);
    AdminSocketHandler::handleClientUpgrade(socket);
}

void MonitorSocketHandler::judgePeer(const StreamSocket& socket)
{
    getAdmin().assertCorrectThread();
    struct sockaddr_storage peer = {};
    socklen_t length = sizeof(peer);
    if (::getpeername(socket.getFD(), reinterpret_cast<struct sockaddr*>(&peer), &length) != 0)
    {
        LOG_SYS("Monitor " << _loggedUri << " has no peer address; it may only watch");
        _peerJudged = true;
        return;
    }
    _peerJudged = true;
    const bool local = MonitorAccess::isLoopback(reinterpret_cast<struct sockaddr*>(&peer), length);
    setMonitoringOnly(!local);
    if (!local)
        LOG_WRN("Monitor " << _loggedUri
                           << " is connected without TLS to another host: it may only watch, "
                              "not administer");
}
