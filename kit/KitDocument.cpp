/*
 * Plays a document kit with one byte string as the document that all views share: edits append to
 * it, and a save replaces the file it was read from. install() routes lines here, where "session"
 * creates a view and onChild() picks the action for a view's line. A view must exist before its
 * child lines count, and must be loaded before it can edit or save. The constructor's switches can
 * replace the load and save answers with failures. Replies leave through the one sender.
 */
#include "KitDocument.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <Poco/Path.h>
#include <Poco/URI.h>

#include "KitEdits.hpp"
#include "Log.hpp"

namespace
{
const std::string ChildPrefix = "child-";
const std::string SaveCommand = ".uno:Save";
// Covers the same 12240 by 15840 area that load() reports in its status line, so the two must
// change together.
const std::string WholeDocumentInvalidated =
    "client-all invalidatetiles: part=0 x=0 y=0 width=12240 height=15840";

/// The value of the first "name=" word, or empty.
std::string wordValue(const StringVector& tokens, const std::string& name)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        if (token.compare(0, name.size(), name) == 0)
            return token.substr(name.size());
    }
    return std::string();
}
} // namespace

KitDocument::KitDocument(std::string jailRoot, KitMessageHandler::Sender sender,
                         LoadBehaviour behaviour, SaveAnswer saveAnswer,
                         std::size_t dieAfterSaveBytes)
    : _jailRoot(std::move(jailRoot))
    , _sender(std::move(sender))
    , _behaviour(std::move(behaviour))
    , _saveAnswer(saveAnswer)
    , _dieAfterSaveBytes(dieAfterSaveBytes)
    , _modified(false)
    , _modifiedReported(false)
    , _haveDocument(false)
    , _nextViewId(0)
{
}

// Both handlers capture this object's pointer, so the document must stay alive as long as the
// handler can call them.
void KitDocument::install(KitMessageHandler& handler)
{
    handler.addCommand("session",
                       [this](const StringVector& tokens, const std::string&)
                       { return onSession(tokens); });
    handler.addPrefixCommand(ChildPrefix,
                             [this](const StringVector& tokens, const std::string& message)
                             { return onChild(tokens, message); });
}

std::string KitDocument::commandOf(const std::string& message)
{
    const StringVector tokens = Util::tokenize(message.substr(0, message.find('\n')));
    const std::string first = tokens[0];
    // The prefix needs at least one character after it. For "child-7 uno .uno:Save" the command is
    // read at index 1 and the result is "save".
    const bool child =
        first.size() > ChildPrefix.size() && first.compare(0, ChildPrefix.size(), ChildPrefix) == 0;
    const std::size_t at = child ? 1 : 0;
    const std::string command = tokens[at];
    if (command == "uno" && tokens[at + 1] == SaveCommand)
        return "save";
    return command;
}

std::string KitDocument::jailedPath(const std::string& jailRoot, const std::string& jailedUri)
{
    try
    {
        const Poco::URI uri(jailedUri);
        if (uri.getScheme() != "file" || uri.getPath().empty())
            return std::string();
        // Read as absolute and normalised: ".." never climbs above the jail's root.
        const Poco::Path path("/" + uri.getPath(), Poco::Path::PATH_UNIX);
        if (path.isDirectory())
            return std::string();
        return jailRoot + path.toString(Poco::Path::PATH_UNIX);
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

KitMessageHandler::Outcome KitDocument::onSession(const StringVector& tokens)
{
    if (tokens.size() < 4)
    {
        LOG_WRN("Kit: a session line needs the session id, the document key and id.");
        return KitMessageHandler::Outcome::Continue;
    }
    const std::string sessionId = tokens[1];
    const std::string docKey = tokens[2];
    // The first accepted session line fixes the document key. A session with another key gets no
    // view, so onChild() later drops its lines.
    if (!_docKey.empty() && docKey != _docKey)
    {
        LOG_ERR("Kit: session [" << sessionId << "] is for another document than this kit's.");
        return KitMessageHandler::Outcome::Continue;
    }
    _docKey = docKey;
    _docId = tokens[3];
    // A repeated session line keeps the view with its id and loaded flag. Ids count up from 0 and
    // are not reused after a disconnect.
    if (_views.count(sessionId) == 0)
    {
        View view;
        view.viewId = _nextViewId++;
        _views.emplace(sessionId, view);
    }
    LOG_INF("Kit: view for session [" << sessionId << "] of document [" << _docId << "].");
    return KitMessageHandler::Outcome::Continue;
}

KitMessageHandler::Outcome KitDocument::onChild(const StringVector& tokens,
                                                 const std::string& message)
{
    // The command without its "child-<sid> " prefix.
    const std::string line = message.substr(std::min(message.size(), tokens[0].size() + 1));
    const std::string sessionId = tokens[0].substr(ChildPrefix.size());
    const std::string command = tokens[1];
    auto it = _views.find(sessionId);
    if (it == _views.end())
    {
        LOG_WRN("Kit: [" << command << "] for session [" << sessionId << "], which has no view.");
        return KitMessageHandler::Outcome::Continue;
    }
    // The order matters: "load" and "disconnect" work on a view that is not loaded, everything
    // after the loaded check does not. Registered commands come before the built-in uno and typing
    // branches, so one registered as "uno" would also receive ".uno:Save".
    if (command == "load")
        load(sessionId, it->second, tokens);
    else if (command == "disconnect")
        disconnect(sessionId);
    else if (!it->second.loaded)
        LOG_WRN("Kit: [" << command << "] for session [" << sessionId << "] before its load.");
    else if (command == "saveas")
        sendToClient(sessionId, _convert.saveAs(_jailRoot, _bytes, tokens));
    else if (_childCommands.count(command) != 0)
        _childCommands[command](sessionId, tokens, line);
    else if (command == "uno" && tokens[2] == SaveCommand)
        save(sessionId, message);
    else if (!KitEdits::unoCommand(line).empty())
        edit(sessionId, '[' + KitEdits::unoCommand(line) + ']');
    else if (!KitEdits::typedText(line).empty())
        edit(sessionId, KitEdits::typedText(line));
    else
        LOG_DBG("Kit: session [" << sessionId << "] sent [" << command << "]; nothing to do.");
    return KitMessageHandler::Outcome::Continue;
}

bool KitDocument::readDocument(const std::string& jailedUri)
{
    // The first successful read serves all views: later loads ignore their URI and see the unsaved
    // edits. After a failed read the flag stays false, so the next load tries again.
    if (_haveDocument)
        return true;
    const std::string path = jailedPath(_jailRoot, jailedUri);
    if (path.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    _bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    _haveDocument = !in.bad();
    if (_haveDocument)
        _path = path;
    return _haveDocument;
}

void KitDocument::load(const std::string& sessionId, View& view, const StringVector& tokens)
{
    if (!_behaviour.answer)
    {
        LOG_INF("Kit: not answering the load of session [" << sessionId << "].");
        return;
    }
    // The sleep blocks the kit's single thread, so other messages wait as well.
    if (_behaviour.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(_behaviour.delayMs));

    // Evaluated left to right, so a forced failure does not read the file. The view stays unloaded
    // and may send "load" again.
    if (_behaviour.fail || !_convert.loadErrorKind().empty()
        || !readDocument(wordValue(tokens, "jail=")))
    {
        LOG_ERR("Kit: cannot load the document for session [" << sessionId << "].");
        const std::string& kind = _convert.loadErrorKind();
        sendToClient(sessionId,
                     "error: cmd=load kind=" + (kind.empty() ? "faileddocloading" : kind));
        return;
    }
    // Opens the view to edits and saves in onChild(). The size sent below counts edits too: a
    // second view joining after 3 bytes were typed into a 10-byte file gets size=13.
    view.loaded = true;
    sendToClient(sessionId, "status: type=text parts=1 current=0 width=12240 height=15840 viewid="
                                + std::to_string(view.viewId)
                                + " size=" + std::to_string(_bytes.size()));
    afterLoad();
}

// Runs after each successful load, so a second view repeats these lines.
void KitDocument::afterLoad()
{
    for (const std::string& line : _convert.afterLoad(_jailRoot))
        _sender(line);
    for (unsigned i = 0; i < _behaviour.errorsToAll; ++i)
        send("errortoall: cmd=internal kind=diskfull");
    if (!_behaviour.strayLine.empty())
        send(_behaviour.strayLine);
}

// A uno command arrives here as bracketed text, ".uno:Bold" as "[.uno:Bold]"; typed text arrives
// decoded.
void KitDocument::edit(const std::string& sessionId, const std::string& text)
{
    _bytes += text;
    _modified = true;
    // Only the first edit since the load or last save announces the modified state; the
    // invalidation below goes out for each edit.
    if (!_modifiedReported)
    {
        _modifiedReported = true;
        sendToClient(sessionId, "statechanged: .uno:ModifiedStatus=true");
    }
    send(WholeDocumentInvalidated);
}

void KitDocument::save(const std::string& sessionId, const std::string& message)
{
    const std::string failed =
        "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":false}";
    const std::string unmodified = "unocommandresult: {\"commandName\":\".uno:Save\","
                                   "\"success\":false,\"result\":{\"type\":\"string\","
                                   "\"value\":\"unmodified\"}}";
    // The forced answers return before the file or the modified flags are touched, so pending
    // edits still count as unsaved.
    switch (_saveAnswer)
    {
        case SaveAnswer::Fail:
            sendToClient(sessionId, failed);
            return;
        case SaveAnswer::Unmodified:
            sendToClient(sessionId, unmodified);
            return;
        case SaveAnswer::BadJson:
            sendToClient(sessionId,
                         "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":");
            return;
        case SaveAnswer::Normal:
            break;
    }
    // Skipping needs both conditions: an unmodified document is still written when the arguments
    // do not ask for the skip.
    if (!_modified && KitEdits::dontSaveIfUnmodified(KitEdits::saveArguments(message)))
    {
        sendToClient(sessionId, unmodified);
        return;
    }
    if (!writeDocument())
    {
        LOG_ERR("Kit: cannot write the document of session [" << sessionId << "] to its file.");
        sendToClient(sessionId, failed);
        return;
    }
    // Cleared only once the new file is in place, so a failed save leaves the document modified.
    // Resetting the second flag lets the next edit announce its change.
    _modified = false;
    _modifiedReported = false;
    sendToClient(sessionId, "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":true}");
    sendToClient(sessionId, "statechanged: .uno:ModifiedStatus=false");
}

bool KitDocument::writeDocument() const
{
    if (_path.empty())
        return false;
    // A new file renamed over the jailed name: a local document's jailed file is a link to the
    // stored one, which keeps its old bytes until the server copies the new file back whole.
    const std::string saving = _path + ".saving";
    // O_TRUNC discards what an interrupted save left under this name, and O_NOFOLLOW makes the
    // open fail if the name is a symbolic link.
    const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0)
        return false;
    struct stat loaded;
    // The rename brings the new file's mode with it, so the old permission bits, such as 0644, are
    // copied first. If stat() fails, the mode from open() stays.
    if (::stat(_path.c_str(), &loaded) == 0)
        (void)::fchmod(fd, loaded.st_mode & 0777);
    const bool written = writeAll(fd);
    // Closed even after a failed write, so the descriptor does not leak. The rename runs only if
    // both steps succeeded; until then the old file keeps its name and content.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(saving.c_str(), _path.c_str()) != 0)
    {
        ::unlink(saving.c_str());
        return false;
    }
    return true;
}

bool KitDocument::writeAll(int fd) const
{
    std::size_t size = _bytes.size();
    // With a limit of 4, a 10-byte document stops after 4 bytes; a limit of 10 or more lets the
    // save finish.
    const bool dies = _dieAfterSaveBytes > 0 && _dieAfterSaveBytes < size;
    if (dies)
        size = _dieAfterSaveBytes;
    for (std::size_t done = 0; done < size;)
    {
        // write() may take fewer bytes than offered, so the loop goes on from the count done; an
        // interrupted call is repeated.
        const ssize_t put = ::write(fd, _bytes.data() + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    if (dies)
    {
        LOG_INF("Kit [" << ::getpid() << "] dies while saving, as asked.");
        // SIGKILL cannot be caught, so neither the rename nor the unlink in writeDocument() runs:
        // the partial ".saving" file remains beside the untouched original.
        std::raise(SIGKILL);
    }
    return true;
}

void KitDocument::disconnect(const std::string& sessionId)
{
    // Destroys the View that onChild() looked up, so nothing may use it afterwards. The document
    // and its edits remain for other sessions.
    _views.erase(sessionId);
    sendToClient(sessionId, "disconnected:");
}

void KitDocument::sendToClient(const std::string& sessionId, const std::string& text)
{
    send("client-" + sessionId + ' ' + text);
}

void KitDocument::send(const std::string& line)
{
    // Logs only the first word, such as "client-7", which keeps document text out of the log.
    if (!_sender(line))
        LOG_WRN("Kit: cannot send [" << line.substr(0, line.find(' ')) << "] to the server.");
}
