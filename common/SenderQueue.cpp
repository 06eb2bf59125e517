/*
 * Decides which queued message a newer one makes obsolete. makeKey reads a message once, when it
 * is queued, and the key is stored beside it, so the queue's scan compares keys through supersedes
 * without parsing again. Messages of kind Other are never replaced.
 */
#include "SenderQueue.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

namespace
{
using Key = SenderQueueRules<std::shared_ptr<Message>>::Key;

/// The "viewId" of the message's JSON as text, so that 1 and "1" are the same view.
std::string viewIdOf(const Message& message)
{
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var json = parser.parse(message.jsonString());
    const Poco::JSON::Object::Ptr object = json.extract<Poco::JSON::Object::Ptr>();
    return object->get("viewId").convert<std::string>();
}

bool isStateCommand(const std::string& command)
{
    return command == "statusindicatorsetvalue:" || command == "invalidatecursor:"
           || command == "setpart:";
}
} // namespace

// SenderQueue::enqueue calls this before it removes anything, so an exception from a malformed
// message leaves the queue as it was.
Key SenderQueueRules<std::shared_ptr<Message>>::makeKey(const std::shared_ptr<Message>& message)
{
    Key key;
    key.command = message->tokens()[0];
    if (key.command == "tile:")
    {
        key.kind = Key::Kind::Tile;
        key.tile = TileDesc::parse(message->firstLine());
    }
    else if (isStateCommand(key.command))
        key.kind = Key::Kind::State;
    else if (key.command == "invalidateviewcursor:")
    {
        key.kind = Key::Kind::ViewCursor;
        key.viewId = viewIdOf(*message);
    }
    return key;
}

bool SenderQueueRules<std::shared_ptr<Message>>::supersedes(const Key& newer, const Key& queued)
{
    if (newer.kind != queued.kind)
        return false;

    switch (newer.kind)
    {
        case Key::Kind::Tile:
            // Both tiles are set here, because makeKey fills tile whenever it chooses this kind.
            return *newer.tile == *queued.tile;
        case Key::Kind::State:
            // The kind covers several commands: a new "setpart:" replaces a queued "setpart:", but
            // not an "invalidatecursor:".
            return newer.command == queued.command;
        case Key::Kind::ViewCursor:
            return newer.viewId == queued.viewId;
        case Key::Kind::Other:
            break;
    }
    return false;
}

void SenderQueueRules<std::shared_ptr<Message>>::dump(std::ostream& os,
                                                      const std::shared_ptr<Message>& message)
{
    os << "\t\t\ttype: " << (message->isBinary() ? "binary\n" : "text\n");
    os << "\t\t\t" << message->abbr() << '\n';
}
