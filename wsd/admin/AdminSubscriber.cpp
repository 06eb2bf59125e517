/*
 * Keeps the set of words one connection listens for and forwards a message to it when the
 * message's first word is in that set.
 */
#include "AdminSubscriber.hpp"

#include "Log.hpp"
#include "Unit.hpp"
#include "WebSocketHandler.hpp"

Subscriber::Subscriber(const std::weak_ptr<WebSocketHandler>& handler)
    : _handler(handler)
{
    LOG_INF("Subscriber ctor.");
}

Subscriber::~Subscriber() { LOG_INF("Subscriber dtor."); }

bool Subscriber::subscribe(const std::string& command)
{
    return _subscriptions.insert(command).second;
}

std::size_t Subscriber::unsubscribe(const std::string& command)
{
    return _subscriptions.erase(command);
}

bool Subscriber::notify(const std::string& message)
{
    const std::shared_ptr<WebSocketHandler> handler = _handler.lock();
    if (!handler)
        return false;

    // Without a space the whole message is the word. A word not subscribed still returns true, as
    // false is kept for a connection that is gone.
    if (_subscriptions.find(message.substr(0, message.find(' '))) == _subscriptions.end())
        return true;

    if (UnitWSD* unit = UnitWSD::get())
        unit->onAdminNotifyMessage(message);
    handler->sendTextMessage(message.data(), message.size(), false);
    return true;
}
