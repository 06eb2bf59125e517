// What a kit does with each message of the server: a table of commands. The document protocol
// (load, status, tiles, commands, saving, clipboard, disconnect) adds its entries here.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "StringVector.hpp"

// Thread: the kit's single thread.
class KitMessageHandler
{
public:
    enum class Outcome
    {
        Continue,
        Exit
    };

    using Command = std::function<Outcome(const StringVector& tokens, const std::string& message)>;
    /// Sends a text to the server.
    using Sender = std::function<bool(const std::string& text)>;

    explicit KitMessageHandler(Sender sender);

    Outcome handle(const std::string& message);

    void addCommand(const std::string& name, Command command) { _commands[name] = std::move(command); }
    bool hasCommand(const std::string& name) const { return _commands.count(name) != 0; }
    /// A family of commands whose first word starts with the prefix ("child-" and a session
    /// id); tried when no command has the whole word as its name.
    void addPrefixCommand(const std::string& prefix, Command command)
    {
        _prefixCommands[prefix] = std::move(command);
    }

protected:
    bool send(const std::string& text) { return _sender(text); }

private:
    Sender _sender;
    std::map<std::string, Command> _commands;
    std::map<std::string, Command> _prefixCommands;
};
