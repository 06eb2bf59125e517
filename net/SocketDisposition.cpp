#include "SocketDisposition.hpp"

#include <thread>

#include "Socket.hpp"

void SocketDisposition::execute()
{
    if (!_moveFunc)
        return;

    // Between polls the socket belongs to no thread.
    if (_socket)
        _socket->setThreadOwner(std::thread::id());
    _moveFunc(_socket);
    _moveFunc = nullptr;
}
