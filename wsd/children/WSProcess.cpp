#include "WSProcess.hpp"

#include <algorithm>
#include <csignal>
#include <exception>

#include "Log.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"
#include "SigUtil.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"

WSProcess::WSProcess(const std::string& name, int pid, const std::shared_ptr<StreamSocket>& socket,
                     std::shared_ptr<WebSocketHandler> handler)
    : _name(name)
    , _pid(pid)
    , _ws(std::move(handler))
    , _socket(socket)
{
    LOG_INF(_name << " ctor [" << _pid << "].");
}

WSProcess::~WSProcess()
{
    LOG_DBG('~' << _name << " dtor [" << _pid << "].");
    if (_pid > 0)
        terminate();
    _ws.reset();
    _socket.reset();
}

namespace
{
/// The message as a log line may show it: a kit's load line carries the document password
/// and the document URL with its credentials.
std::string loggable(const std::string& text)
{
    return Util::loggableMessage(text);
}
} // namespace

bool WSProcess::sendTextFrame(const std::string& text)
{
    const std::string abbr = loggable(text);
    if (!_ws)
    {
        LOG_WRN("No socket to " << _name << " to send [" << abbr << ']');
        return false;
    }
    if (_pid < 0)
    {
        // Closed or terminated: the connection is shut even if the socket object lingers.
        LOG_WRN("Not sending to finished " << _name << " [" << abbr << ']');
        return false;
    }

    try
    {
        LOG_TRC("Send to " << _name << " message: [" << abbr << "].");
        // Only a frame that was queued on an open socket counts as sent.
        const int queued = _ws->sendTextMessage(text.data(), text.size());
        if (queued <= 0)
        {
            LOG_WRN("Failed to send " << _name << " [" << _pid << "] data [" << abbr
                                      << "]: the connection is gone.");
            return false;
        }
        return true;
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to send " << _name << " [" << _pid << "] data [" << abbr
                                  << "] due to: " << exc.what());
        throw;
    }
}

bool WSProcess::isAlive() const
{
    return _pid > 1 && _ws && ::kill(_pid, 0) == 0;
}

void WSProcess::close()
{
    if (_pid < 0)
        return;

    try
    {
        LOG_DBG("Closing ChildProcess [" << _pid << "].");
        if (isAlive())
        {
            LOG_DBG("Stopping ChildProcess [" << _pid << "] by sending 'exit' command.");
            sendTextFrame("exit");
        }
        if (_ws)
            _ws->shutdown();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while closing child process: " << exc.what());
    }

    _pid = -1;
}

void WSProcess::terminate()
{
    if (_pid < 0)
        return;

    // kill() with 0 or -1 would reach our own process group or every process.
    if (_pid <= 1)
    {
        _pid = -1;
        return;
    }

    if (::kill(_pid, 0) == 0)
    {
        LOG_INF("Killing child [" << _pid << "].");
        if (!SigUtil::killChild(_pid, SIGKILL))
            LOG_ERR("Cannot terminate cvkit [" << _pid << "]. Abandoning.");
    }
    _pid = -1;
}
