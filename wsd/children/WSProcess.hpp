// A child process that talks to the server over a local WebSocket: the forkit or a kit.
#pragma once

#include <memory>
#include <string>

class StreamSocket;
class WebSocketHandler;

// Thread: the poll thread of its socket (the prisoner poll for the forkit, the broker thread
// for a kit once taken); none while a spare waits in NewChildren (guarded by NewChildrenMutex).
class WSProcess
{
public:
    WSProcess(const std::string& name, int pid, const std::shared_ptr<StreamSocket>& socket,
              std::shared_ptr<WebSocketHandler> handler);
    virtual ~WSProcess();

    WSProcess(const WSProcess&) = delete;
    WSProcess& operator=(const WSProcess&) = delete;

    /// One text frame; false when there is no handler or no open socket behind it.
    virtual bool sendTextFrame(const std::string& text);

    /// The process runs and we can still talk to it.
    virtual bool isAlive() const;

    /// Asks the child to exit and closes the connection; the process is not waited for.
    void close();

    /// SIGKILL, at most once.
    void terminate();

    int getPid() const { return _pid; }
    const std::shared_ptr<StreamSocket>& getSocket() const { return _socket; }
    const std::shared_ptr<WebSocketHandler>& getWSHandler() const { return _ws; }

    const std::string& getName() const { return _name; }

private:
    const std::string _name;
    int _pid;
    std::shared_ptr<WebSocketHandler> _ws;
    std::shared_ptr<StreamSocket> _socket;
};
