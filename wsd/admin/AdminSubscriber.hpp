// One admin connection listening to the model's notifications.
#pragma once

#include <memory>
#include <set>
#include <string>

class WebSocketHandler;

// Thread: the admin thread (its connection's poll), through its AdminModel; not guarded.
class Subscriber
{
public:
    explicit Subscriber(const std::weak_ptr<WebSocketHandler>& handler);
    ~Subscriber();

    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    /// True when the word was not subscribed before.
    bool subscribe(const std::string& command);
    /// The number of words removed (0 or 1).
    std::size_t unsubscribe(const std::string& command);

    /// Queues the message when its first word is subscribed; false once the connection is gone.
    bool notify(const std::string& message);

private:
    std::weak_ptr<WebSocketHandler> _handler;
    std::set<std::string> _subscriptions;
};
