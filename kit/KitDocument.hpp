// The kit's one document and its views, one per session: "session" opens a view, "load"
// reads the jailed file (plain bytes) and answers with "status:", typing and uno commands
// append to the bytes, ".uno:Save" writes them back to the jailed file, "disconnect" closes
// the view. Every line for a client starts with "client-<sid> " (or "client-all ").
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "KitConvert.hpp"
#include "KitMessageHandler.hpp"

/// What the switches make of a kit's answer to "load".
struct KitLoadBehaviour
{
    bool answer = true;
    bool fail = false;
    unsigned delayMs = 0;
    /// Lines "errortoall: cmd=internal kind=diskfull" sent after each load answer.
    unsigned errorsToAll = 0;
    /// A line sent as it is after each load answer; none when empty.
    std::string strayLine;
};

/// What the switches make of a kit's answer to ".uno:Save".
enum class KitSaveAnswer
{
    Normal,
    Fail,
    Unmodified,
    BadJson
};

// Thread: the kit's single thread.
class KitDocument
{
public:
    using LoadBehaviour = KitLoadBehaviour;
    using SaveAnswer = KitSaveAnswer;

    /// jailRoot: the directory the jail's paths are relative to; dieAfterSaveBytes: when not 0,
    /// a save writes that many bytes of a longer document, then the kit dies by SIGKILL.
    KitDocument(std::string jailRoot, KitMessageHandler::Sender sender,
                LoadBehaviour behaviour = LoadBehaviour(),
                SaveAnswer saveAnswer = SaveAnswer::Normal, std::size_t dieAfterSaveBytes = 0);

    /// Adds "session" and the "child-<sid>" family to the table.
    void install(KitMessageHandler& handler);

    /// The command a line carries: its first word, or the one after a "child-<sid>" prefix;
    /// "save" for "uno .uno:Save".
    static std::string commandOf(const std::string& message);
    /// The file-system path of a jailed "file://" URI below the jail root; empty when the URI
    /// is not a file URI or leaves the jail.
    static std::string jailedPath(const std::string& jailRoot, const std::string& jailedUri);

    /// A view command served elsewhere (tiles, fonts), by its word after "child-<sid>".
    using ChildCommand = std::function<void(const std::string& sessionId, const StringVector& tokens)>;
    void addChildCommand(const std::string& name, ChildCommand command)
    {
        _childCommands[name] = [command = std::move(command)](const std::string& sessionId,
                                                              const StringVector& tokens,
                                                              const std::string&)
        { command(sessionId, tokens); };
    }
    /// A view command that also reads the lines after its first (the data of "setclipboard");
    /// the message comes without its "child-<sid> " prefix.
    using ChildMessageCommand = std::function<void(
        const std::string& sessionId, const StringVector& tokens, const std::string& message)>;
    void addChildMessageCommand(const std::string& name, ChildMessageCommand command)
    {
        _childCommands[name] = std::move(command);
    }

    const std::string& getDocKey() const { return _docKey; }
    std::size_t getViewCount() const { return _views.size(); }
    /// The document as the edits left it.
    const std::string& getBytes() const { return _bytes; }
    /// Whether there are edits since the load or the last successful save.
    bool isModified() const { return _modified; }

private:
    struct View
    {
        int viewId = 0;
        bool loaded = false;
    };

    KitMessageHandler::Outcome onSession(const StringVector& tokens);
    KitMessageHandler::Outcome onChild(const StringVector& tokens, const std::string& message);
    void load(const std::string& sessionId, View& view, const StringVector& tokens);
    void disconnect(const std::string& sessionId);
    void afterLoad();
    /// Appends to the document and tells the clients that it changed.
    void edit(const std::string& sessionId, const std::string& text);
    void save(const std::string& sessionId, const std::string& message);
    /// Writes the bytes to a new file that replaces the loaded one; false when it cannot.
    bool writeDocument() const;
    /// Writes the bytes to the descriptor (or the switch's part of them, then dies).
    bool writeAll(int fd) const;
    /// Reads the document once; false when the file cannot be read.
    bool readDocument(const std::string& jailedUri);
    void sendToClient(const std::string& sessionId, const std::string& text);
    void send(const std::string& line);

    const std::string _jailRoot;
    KitMessageHandler::Sender _sender;
    const LoadBehaviour _behaviour;
    const SaveAnswer _saveAnswer;
    const std::size_t _dieAfterSaveBytes;
    const KitConvert _convert;
    /// The file the document was loaded from, and where a save writes it.
    std::string _path;
    bool _modified;
    /// "ModifiedStatus=true" was sent since the load or the last save.
    bool _modifiedReported;
    std::string _docKey;
    std::string _docId;
    bool _haveDocument;
    std::string _bytes;
    int _nextViewId;
    std::map<std::string, View> _views;
    std::map<std::string, ChildMessageCommand> _childCommands;
};
