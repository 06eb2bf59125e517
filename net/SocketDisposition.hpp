// The outcome of one event of one socket: stay, leave, or move to another poll.
#pragma once

#include <functional>
#include <memory>

class Socket;

// Thread: the poll thread of one turn; not shared.
class SocketDisposition
{
public:
    enum class Type
    {
        CONTINUE,
        CLOSED,
        MOVE
    };

    using MoveFunction = std::function<void(const std::shared_ptr<Socket>&)>;

    explicit SocketDisposition(const std::shared_ptr<Socket>& socket)
        : _type(Type::CONTINUE)
        , _socket(socket)
    {
    }

    void setMove(MoveFunction moveFunc)
    {
        _type = Type::MOVE;
        _moveFunc = std::move(moveFunc);
    }

    void setClosed() { _type = Type::CLOSED; }

    Type getType() const { return _type; }
    bool isContinue() const { return _type == Type::CONTINUE; }
    bool isClosed() const { return _type == Type::CLOSED; }
    bool isMove() const { return _type == Type::MOVE; }

    const std::shared_ptr<Socket>& getSocket() const { return _socket; }

    /// Runs the move, if any, on the old poll's thread once the socket has left that poll.
    void execute();

private:
    Type _type;
    MoveFunction _moveFunc;
    std::shared_ptr<Socket> _socket;
};
