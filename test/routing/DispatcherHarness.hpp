// Request dispatchers on a poll thread of their own, reached over a socket pair with any
// recorded peer address, and the server settings and configuration they read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/MapConfiguration.h>

#include "../support/ReadAll.hpp"
#include "../support/SendAll.hpp"
#include "ClientRequestDispatcher.hpp"
#include "SocketPoll.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

/// The process-wide application object whose configuration the dispatcher reads.
class RoutingApplication : public Poco::Util::Application
{
public:
    static RoutingApplication& get()
    {
        static RoutingApplication* app = new RoutingApplication();
        return *app;
    }

    Poco::Util::MapConfiguration& settings() { return *_settings; }

private:
    RoutingApplication()
        : _settings(new Poco::Util::MapConfiguration)
    {
        // Read once, on the first conversion check of the process.
        _settings->setString("net.post_allow.host[0]", "127\\.0\\.0\\.1");
        _settings->setString("net.post_allow.host[1]", "");
        _settings->setString("net.post_allow.host[2]", "192\\.168\\.1\\.7");
        config().add(_settings, -100);
    }

    Poco::AutoPtr<Poco::Util::MapConfiguration> _settings;
};

/// The settings every dispatcher test starts from.
class DispatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RoutingApplication::get().settings().setString("convert_to", "false");
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
        ZORVWSD::ServerName.clear();
        ZORVWSD::ServiceRoot.clear();
        ZORVWSD::IsProxyPrefixEnabled = false;
        ZORVWSD::AdminEnabled = false;
        ClientRequestDispatcher::IdleTimeout = std::chrono::seconds(60);
        _poll = std::make_unique<SocketPoll>("websrv_poll");
        _poll->startThread();
    }

    void TearDown() override
    {
        _poll->joinThread();
        ClientRequestDispatcher::IdleTimeout = std::chrono::seconds(60);
    }

    /// A client end of a new connection, whose peer is recorded as address.
    class Client
    {
    public:
        explicit Client(int fd)
            : _fd(fd)
        {
            struct timeval patience = { 10, 0 };
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
        }
        ~Client() { ::close(_fd); }
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        void send(const std::string& bytes)
        {
            if (!sendAll(_fd, bytes))
                throw std::runtime_error("send failed");
        }

        /// Everything until the server closes (or 10 s of silence).
        std::string receiveAll() { return readWhileAny(_fd); }

        /// True when something (data or the close) arrives within the wait.
        bool readable(int milliseconds)
        {
            struct pollfd pfd = { _fd, POLLIN, 0 };
            return ::poll(&pfd, 1, milliseconds) > 0;
        }

        std::string exchange(const std::string& request)
        {
            send(request);
            return receiveAll();
        }

    private:
        int _fd;
    };

    std::unique_ptr<Client> connect(const std::string& address = "127.0.0.1")
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        // The server end is non-blocking, as accepted sockets are.
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        auto dispatcher = std::make_shared<ClientRequestDispatcher>();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _dispatchers.push_back(dispatcher);
        }
        auto socket = StreamSocket::create(fds[0], false, dispatcher);
        socket->setClientAddress(address);
        _poll->insertNewSocket(socket);
        return std::make_unique<Client>(fds[1]);
    }

    std::string dispatcherId(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto dispatcher = _dispatchers.at(index).lock();
        return dispatcher ? dispatcher->getId() : std::string();
    }

    std::unique_ptr<SocketPoll> _poll;
    std::mutex _mutex;
    std::vector<std::weak_ptr<ClientRequestDispatcher>> _dispatchers;
};

/// The answer with its date values replaced by "DATE".
inline std::string withoutDates(const std::string& answer)
{
    static const std::regex date("(Date|Last-Modified): [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} "
                                 "\\d{4} \\d{2}:\\d{2}:\\d{2} GMT");
    return std::regex_replace(answer, date, "$1: DATE");
}
