/*
 * Dispatches a message by the first word of its first line and returns the chosen command's
 * outcome, with "exit" registered from the start.
 */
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
    if (tokens.empty())
        return Outcome::Continue;
    const std::string name = tokens[0];
    auto it = _commands.find(name);
    if (it != _commands.end())
        return it->second(tokens, message);
    // Prefixes are tried in the map's sorted order and the first match wins; a word equal to the
    // prefix does not match.
    for (const auto& [prefix, command] : _prefixCommands)
    {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            return command(tokens, message);
    }
    LOG_WRN("Kit: unknown command [" << ZORVProtocol::getAbbreviatedMessage(message) << "].");
    return Outcome::Continue;
}
