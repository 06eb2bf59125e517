// The kit's one document and its views, one per session: "session" opens a view, "load"
// reads the jailed file (plain bytes) and answers with "status:", "disconnect" closes the view.
// Every line for a client starts with "client-<sid> ".
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "KitMessageHandler.hpp"

/// What the switches make of a kit's answer to "load".
struct KitLoadBehaviour
{
    bool answer = true;
    bool fail = false;
    unsigned delayMs = 0;
};

// Thread: the kit's single thread.
class KitDocument
{
public:
    using LoadBehaviour = KitLoadBehaviour;

    /// jailRoot: the directory the jail's paths are relative to.
    KitDocument(std::string jailRoot, KitMessageHandler::Sender sender,
                LoadBehaviour behaviour = LoadBehaviour());

    /// Adds "session" and the "child-<sid>" family to the table.
    void install(KitMessageHandler& handler);

    /// The command a line carries: its first word, or the one after a "child-<sid>" prefix.
    static std::string commandOf(const std::string& message);
    /// The file-system path of a jailed "file://" URI below the jail root; empty when the URI
    /// is not a file URI or leaves the jail.
    static std::string jailedPath(const std::string& jailRoot, const std::string& jailedUri);

    /// A view command served elsewhere (tiles, fonts), by its word after "child-<sid>".
    using ChildCommand = std::function<void(const std::string& sessionId, const StringVector& tokens)>;
    void addChildCommand(const std::string& name, ChildCommand command)
    {
        _childCommands[name] = std::move(command);
    }
    /// The document as loaded and edited.
    const std::string& getBytes() const { return _bytes; }

    const std::string& getDocKey() const { return _docKey; }
    std::size_t getViewCount() const { return _views.size(); }

private:
    struct View
    {
        int viewId = 0;
        bool loaded = false;
    };

    KitMessageHandler::Outcome onSession(const StringVector& tokens);
    KitMessageHandler::Outcome onChild(const StringVector& tokens);
    void load(const std::string& sessionId, View& view, const StringVector& tokens);
    void disconnect(const std::string& sessionId);
    /// Reads the document once; false when the file cannot be read.
    bool readDocument(const std::string& jailedUri);
    void sendToClient(const std::string& sessionId, const std::string& text);

    const std::string _jailRoot;
    KitMessageHandler::Sender _sender;
    const LoadBehaviour _behaviour;
    std::string _docKey;
    std::string _docId;
    bool _haveDocument;
    std::string _bytes;
    int _nextViewId;
    std::map<std::string, View> _views;
    std::map<std::string, ChildCommand> _childCommands;
};
