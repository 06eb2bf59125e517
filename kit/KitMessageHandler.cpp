#include "KitMessageHandler.hpp"

#include "Log.hpp"
#include "Protocol.hpp"

KitMessageHandler::KitMessageHandler(Sender sender)
    : _sender(std::move(sender))
{
    addCommand("exit", [](const StringVector&, const std::string&) { return Outcome::Exit; });
}

KitMessageHandler::Outcome KitMessageHandler::handle(const std::string& message)
{
    const StringVector tokens = Util::tokenize(message.substr(0, message.find('\n')));
    const std::string name = tokens[0];
    auto it = _commands.find(name);
    if (it == _commands.end())
    {
        LOG_WRN("Kit: unknown command [" << ZORVProtocol::getAbbreviatedMessage(message) << "].");
        return Outcome::Continue;
    }
    return it->second(tokens, message);
}
