// What a kit's connection needs of the document that took the kit: the document broker is one.
// The children room owns this so that it never reaches up into the document room.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StreamSocket;

// Thread: the owner's thread, but for the methods marked any thread.
class KitOwner
{
public:
    virtual ~KitOwner() = default;

    /// Owner's thread: one complete message from the kit.
    virtual void handleInput(const std::vector<char>& message) = 0;
    /// Any thread: records the reason, sets the stop flag and wakes the owner.
    virtual void stop(const std::string& reason) = 0;
    /// Any thread: the kit's socket joins the owner's poll.
    virtual void addSocketToPoll(const std::shared_ptr<StreamSocket>& socket) = 0;

    virtual std::mutex& getMutex() = 0;
    virtual void assertCorrectThread() const = 0;
};
