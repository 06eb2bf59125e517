// The client command protocol of a session: the handshake, the nodocloaded gate, the command
// table, the permission filter and the document load towards the kit.
#include "ClientSession.hpp"

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "ClientCommands.hpp"
#include "ClientText.hpp"
#include "CommandTrace.hpp"
#include "DocumentBroker.hpp"
#include "FileUtil.hpp"
#include "KitLoadLine.hpp"
#include "LoadOptions.hpp"
#include "Log.hpp"
#include "OutsideText.hpp"
#include "SecretMask.hpp"
#include "ProcUtil.hpp"
#include "Protocol.hpp"
#include "RandomUtil.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// An integer item present in the token: its name, "=" and at least one digit.
bool intItem(const std::string& token, const std::string& name, int& value)
{
    return ZORVProtocol::getTokenInteger(token, name, value);
}

/// A client's twips value from lowest up to the bound of the tile flow.
bool withinBound(int value, int lowest)
{
    return value >= lowest && value <= ClientSession::MaxClientTwips;
}

// Throws Poco::URISyntaxException on a broken percent escape such as "%G1"; the handlers that use
// it do not catch it, so their command ends there.
std::string uriDecoded(const std::string& text)
{
    std::string decoded;
    Poco::URI::decode(text, decoded);
    return decoded;
}
} // namespace

// The order of the tests is the protocol: reports and the handshake work without a document, the
// load commands set one up, and everything after the nodocloaded gate relies on it. False means
// that the command was refused here or that its load failed; a known command that its own handler
// turns down still gives true.
bool ClientSession::_handleInput(const char* buffer, int length)
{
    const std::string message(buffer, length);
    const std::string firstLine = message.substr(0, message.find('\n'));
    LOG_TRC(getName() << ": handling incoming ["
                      << Util::outsideTextForLog(Util::hidePasswordItems(firstLine)) << "].");
    const StringVector tokens = Util::tokenize(firstLine, ' ');

    // This strong pointer keeps the broker alive to the end of the call, even when the command
    // closes the document or removes sessions.
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker || docBroker->isMarkedToDestroy() || docBroker->isStopped())
    {
        LOG_ERR("No DocBroker found, or DocBroker marked to be destroyed. Terminating session "
                << getName());
        return false;
    }
    docBroker->assertCorrectThread();

    if (tokens.empty())
    {
        sendTextFrameAndLogError("error: cmd=empty kind=unknown");
        return false;
    }

    const std::string command = tokens[0];
    // Both words have five letters, so the text starts at index 6. A bare "DEBUG" has only 5
    // characters; the minimum then gives 5 and an empty text, where substr with 6 would throw
    // std::out_of_range.
    if (command == "DEBUG" || command == "ERROR")
    {
        // A report over the limit is dropped but still counts as handled, so a talkative client
        // gets no error answer.
        if (!admitClientTextLine())
            return true;
        // After the word and its blank.
        const std::string text = Util::outsideTextForLog(
            std::string_view(message).substr(std::min<std::size_t>(message.size(), 6)));
        if (command == "DEBUG")
            LOG_DBG(getName() << ": from client: " << text);
        else
            LOG_ERR(getName() << ": from client: " << text);
        return true;
    }
    if (command == "TRACEEVENT")
        return true;

    CommandTrace::incoming(docBroker->getJailId(), getId(), ClientCommands::loggable(firstLine));

    // Both clocks are moved: the session's own and the one of the whole document. Reports handled
    // above do not count as activity.
    if (ClientCommands::isActivity(command))
    {
        updateLastActivityTime();
        docBroker->updateLastActivityTime();
    }

    if (command == "zorvclient")
    {
        handleHandshake(tokens);
        return true;
    }
    if (command == "jserror")
    {
        if (admitClientTextLine())
            LOG_ERR(getName() << ": " << Util::outsideTextForLog(message));
        return true;
    }
    if (command == "load")
    {
        // A set document URL marks the load as begun. loadDocument clears it again when it fails
        // with an exception, so that the client may send another "load".
        if (!getDocURL().empty())
        {
            sendTextFrameAndLogError("error: cmd=load kind=docalreadyloaded");
            return false;
        }
        return loadDocument(buffer, length, tokens, docBroker);
    }
    if (command == "loadwithpassword")
    {
        // Unlike "load", this is accepted while a document URL is set, so an attempt with a
        // password can follow an earlier one. A missing or empty password leaves the stored one as
        // it is.
        std::string password;
        if (tokens.size() >= 2 && ZORVProtocol::getTokenString(tokens[1], "password", password)
            && !password.empty())
            setDocPassword(password);
        return loadDocument(buffer, length, tokens, docBroker);
    }

    if (getDocURL().empty())
    {
        refuseCommand(command, "nodocloaded");
        return false;
    }

    if (handleLoadedCommand(command, message, firstLine, tokens, docBroker))
        return true;

    refuseCommand(command, "unknown");
    return false;
}

bool ClientSession::admitClientTextLine()
{
    // All text of this connection shares one budget: its reports, its faulty commands and its
    // refused ones. With 20 lines per 60 s, the 21st line is replaced by the warning below and the
    // 22nd leaves no trace.
    bool dropNotice = false;
    if (_clientTextLines.admit(std::chrono::steady_clock::now(), dropNotice))
        return true;
    if (dropNotice)
        LOG_WRN(getName() << ": more than " << MaxClientTextLines << " lines of the client's text in "
                          << ClientTextLinePeriod.count() << " s; the rest of them are not logged.");
    return false;
}

void ClientSession::logCommandFault(bool error, const std::string& what,
                                    const std::string& firstLine)
{
    if (!admitClientTextLine())
        return;
    // Password items are hidden first, while the line still has the form the client gave it; only
    // then is it made fit for the log.
    const std::string shown = Util::outsideTextForLog(Util::hidePasswordItems(firstLine));
    if (error)
        LOG_ERR(getName() << ": " << what << ": [" << shown << "].");
    else
        LOG_WRN(getName() << ": " << what << ": [" << shown << "].");
}

void ClientSession::refuseCommand(const std::string& command, const std::string& kind)
{
    // The client gets its answer even when the log line is not admitted: the limit concerns the
    // log alone.
    const std::string answer = "error: cmd=" + Util::cutOutsideText(command) + " kind=" + kind;
    if (admitClientTextLine())
        LOG_ERR(getName() << ": error: cmd=" << Util::outsideTextForLog(command)
                          << " kind=" << kind);
    sendTextFrame(answer);
}

void ClientSession::handleHandshake(const StringVector& tokens)
{
    // A refused protocol version leaves the clipboard keys alone. The caller returns true either
    // way, so the bad version does not end the session through the return value.
    if (!ClientCommands::acceptsProtocol(tokens))
    {
        sendTextFrameAndLogError(ClientCommands::BadProtocolVersion);
        return;
    }
    sendTextFrame("zorvserver " + Util::getVersionJSON());
    sendTextFrame("cvkitversion " + ZORVWSD::getCVKitVersion());
    sendTextFrame("osinfo " + Util::getLinuxVersion());
    // Each accepted handshake makes a new key and sends it to the client. The key before it stays
    // valid as the previous one, so a clipboard URL just handed out survives one more handshake.
    rotateClipboardKey(true);
}

bool ClientSession::handleLoadedCommand(const std::string& command, const std::string& message,
                                        const std::string& firstLine, const StringVector& tokens,
                                        const std::shared_ptr<DocumentBroker>& docBroker)
{
    // Read anew for each command, so a change of permission counts from the next command on.
    const CommandRights rights = getCommandRights();
    // True means only that the word is known; the results of the handlers are dropped, so a failed
    // one must tell the client itself. "status" and the commands beside it pass on the first line
    // alone, while "completefunction" passes on the whole message. A new command has to be added
    // before the final else, or it is answered as unknown.
    if (command == "canceltiles")
        docBroker->cancelTileRequests(client_from_this());
    else if (command == "commandvalues")
        getCommandValues(message.data(), static_cast<int>(message.size()), tokens, docBroker);
    else if (command == "renderfont")
        sendFontRendering(message.data(), static_cast<int>(message.size()), tokens, docBroker);
    else if (command == "tile")
        sendTile(message.data(), static_cast<int>(message.size()), tokens, docBroker);
    else if (command == "tilecombine")
        sendCombinedTiles(message.data(), static_cast<int>(message.size()), tokens, docBroker);
    else if (command == "closedocument")
        handleCloseDocument(docBroker);
    else if (command == "versionrestore")
    {
        // Without the word "prerestore" or the right to change the storage, nothing happens and no
        // answer is sent.
        if (tokens.size() >= 2 && tokens.equals(1, "prerestore")
            && CommandFilter::mayChangeStorage(command, rights))
            docBroker->closeDocument("versionrestore: prerestore_ack");
    }
    else if (command == "partpagerectangles")
        sendTextFrame("partpagerectangles: ");
    else if (command == "ping")
        sendTextFrame("pong rendercount=" + std::to_string(docBroker->getRenderedTileCount()));
    else if (command == "status" || command == "statusupdate" || command == "dialogevent"
             || command == "formfieldevent")
        forwardToChild(firstLine, docBroker);
    else if (command == "save")
        handleSave(tokens, docBroker);
    else if (command == "savetostorage")
    {
        if (CommandFilter::mayChangeStorage(command, rights))
            docBroker->saveToStorage(getId(), true, std::string(), true);
    }
    else if (command == "clientvisiblearea")
        handleVisibleArea(message, firstLine, tokens, docBroker);
    else if (command == "setclientpart" || command == "selectclientpart"
             || command == "moveselectedclientparts")
        handlePartCommand(command, message, tokens, docBroker);
    else if (command == "clientzoom")
        handleClientZoom(message, firstLine, tokens, docBroker);
    else if (command == "tileprocessed")
        handleTileProcessed(firstLine, tokens, docBroker);
    else if (command == "removesession")
        handleRemoveSession(tokens, docBroker);
    else if (command == "renamefile")
        handleRenameFile(firstLine, tokens, docBroker);
    else if (command == "completefunction")
        forwardToChild(message, docBroker);
    else if (command == "setmodified")
    {
        // A client can only raise the modified state this way; no value is read from the command
        // that could clear it.
        if (CommandFilter::mayChangeStorage(command, rights))
            docBroker->setModified(true);
    }
    else if (ClientCommands::isFiltered(command))
        forwardFiltered(command, message, firstLine, docBroker);
    else if (command == "attemptlock")
        attemptLock(docBroker);
    else
        return false;
    return true;
}

void ClientSession::handleCloseDocument(const std::shared_ptr<DocumentBroker>& docBroker)
{
    // Ending the document for all takes the owner, a WOPI host's file information and that host's
    // consent. An owner lacking one of these falls through to the conflict case like other users,
    // and without a conflict the command does nothing.
    if (_isDocumentOwner && _wopiFileInfo && _wopiFileInfo->getEnableOwnerTermination())
    {
        LOG_DBG("Session [" << getId() << "] requested owner termination");
        docBroker->closeDocument("ownertermination");
    }
    else if (docBroker->isDocumentChangedInStorage())
    {
        // The names are anonymized for the log, but the stop reason carries the real user name.
        // "documentconflict " takes 17 bytes, so with the name limited to 100 the reason comes to
        // 117 and fits the close frame.
        LOG_DBG("Document marked as changed in storage and user ["
                << FileUtil::anonymizeUsername(getUserId()) << ", "
                << FileUtil::anonymizeUsername(getUserName())
                << "] wants to refresh the document for all.");
        // The close frame carries at most 123 bytes of the reason.
        docBroker->stop("documentconflict " + ClientText::oneLine(getUserName(), 100));
    }
}

void ClientSession::handleSave(const StringVector& tokens,
                               const std::shared_ptr<DocumentBroker>& docBroker)
{
    // A read-only view that may change comments can save, since its comments are changes to the
    // document too.
    if (isReadOnly() && !isAllowChangeComments())
    {
        LOG_WRN("The document is read-only, cannot save.");
        return;
    }

    // The arguments go by position: flags in tokens 1 and 2, extendedData in token 3. In "save
    // dontTerminateEdit=1 extendedData=a" the data stands in token 2 and is not read.
    const int dontTerminateEdit = ClientCommands::saveFlag(tokens, 1, "dontTerminateEdit");
    const int dontSaveIfUnmodified = ClientCommands::saveFlag(tokens, 2, "dontSaveIfUnmodified");
    std::string extendedData;
    // The value is percent-encoded because a blank would split the token: "a%20b" gives "a b".
    // When the token does not parse, the string is cleared, so nothing half read reaches the save.
    if (tokens.size() >= 4 && ZORVProtocol::getTokenString(tokens[3], "extendedData", extendedData))
        extendedData = uriDecoded(extendedData);
    else
        extendedData.clear();

    docBroker->sendUnoSave(getId(), dontTerminateEdit != 0, dontSaveIfUnmodified != 0, false,
                           false, extendedData);
}

void ClientSession::handleVisibleArea(const std::string& message, const std::string& firstLine,
                                      const StringVector& tokens,
                                      const std::shared_ptr<DocumentBroker>& docBroker)
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The split comes as a pair: five tokens without it, seven with it, and six are refused.
    // Everything is read into locals first, so a bad message leaves the session's view unchanged.
    bool valid = (tokens.size() == 5 || tokens.size() == 7) && intItem(tokens[1], "x", x)
                 && intItem(tokens[2], "y", y) && intItem(tokens[3], "width", width)
                 && intItem(tokens[4], "height", height);
    int splitX = 0;
    int splitY = 0;
    if (valid && tokens.size() == 7)
        valid = intItem(tokens[5], "splitx", splitX) && intItem(tokens[6], "splity", splitY);
    if (!valid)
    {
        logCommandFault(false, "Invalid syntax for '" + tokens[0] + "' message", firstLine);
        return;
    }
    // The area's tiles are counted and walked: edges stay far inside the 32-bit range.
    if (!withinBound(x, -MaxClientTwips) || !withinBound(y, -MaxClientTwips)
        || !withinBound(width, 1) || !withinBound(height, 1) || !withinBound(splitX, 0)
        || !withinBound(splitY, 0))
    {
        logCommandFault(false, "Invalid values in '" + tokens[0] + "' message", firstLine);
        return;
    }
    // The short form leaves an earlier split in place; zero values in the long form are what set
    // it back.
    if (tokens.size() == 7)
    {
        _splitX = splitX;
        _splitY = splitY;
    }
    // Kept as edges, not as sizes: x=100 y=200 width=1000 height=500 gives 100, 200, 1100, 700.
    // With both terms at most 1000000000, the sum reaches 2000000000 at most and stays below the
    // int limit of 2147483647.
    _clientVisibleArea = { x, y, x + width, y + height };
    // The recorded wire ids describe tiles held for the view as it was, so they are forgotten
    // before the kit hears of the new area.
    resetWireIdMap();
    forwardToChild(message, docBroker);
}

void ClientSession::handleClientZoom(const std::string& message, const std::string& firstLine,
                                     const StringVector& tokens,
                                     const std::shared_ptr<DocumentBroker>& docBroker)
{
    int pixelWidth = 0;
    int pixelHeight = 0;
    int twipWidth = 0;
    int twipHeight = 0;
    if (tokens.size() != 5 || !intItem(tokens[1], "tilepixelwidth", pixelWidth)
        || !intItem(tokens[2], "tilepixelheight", pixelHeight)
        || !intItem(tokens[3], "tiletwipwidth", twipWidth)
        || !intItem(tokens[4], "tiletwipheight", twipHeight))
    {
        logCommandFault(false, "Invalid syntax for '" + tokens[0] + "' message", firstLine);
        return;
    }
    // Sizes start at 1, so a zero tile extent never reaches the tile arithmetic; the upper bounds
    // themselves are still accepted.
    if (pixelWidth < 1 || pixelWidth > TileDesc::MaxPixelSize || pixelHeight < 1
        || pixelHeight > TileDesc::MaxPixelSize || !withinBound(twipWidth, 1)
        || !withinBound(twipHeight, 1))
    {
        logCommandFault(false, "Invalid values in '" + tokens[0] + "' message", firstLine);
        return;
    }
    // The four values change together and only after every check, so pixel and twip sizes of
    // different zoom levels do not mix.
    _tileWidthPixel = pixelWidth;
    _tileHeightPixel = pixelHeight;
    _tileWidthTwips = twipWidth;
    _tileHeightTwips = twipHeight;
    resetWireIdMap();
    forwardToChild(message, docBroker);
}

void ClientSession::handleTileProcessed(const std::string& firstLine, const StringVector& tokens,
                                        const std::shared_ptr<DocumentBroker>& docBroker)
{
    std::string tileId;
    if (tokens.size() != 2 || !ZORVProtocol::getTokenString(tokens[1], "tile", tileId)
        || tileId.empty())
    {
        logCommandFault(false, "Invalid syntax for '" + tokens[0] + "' message", firstLine);
        return;
    }
    // The same id can be on fly more than once, and one acknowledgement removes one entry: with
    // two copies sent, the second stays counted until its own message arrives.
    const auto it = std::find_if(_tilesOnFly.begin(), _tilesOnFly.end(),
                                 [&tileId](const auto& onFly) { return onFly.first == tileId; });
    if (it == _tilesOnFly.end())
        LOG_INF("Tileprocessed message with an unknown tile ID");
    else
        _tilesOnFly.erase(it);
    // Runs after the erase, so the broker sees the lower count when it decides what to send next.
    // It also runs for an unknown id, since the requested tiles may be waiting all the same.
    docBroker->sendRequestedTiles(client_from_this());
}

void ClientSession::handleRemoveSession(const StringVector& tokens,
                                        const std::shared_ptr<DocumentBroker>& docBroker)
{
    // An owner may remove views even when read-only, and so may anyone who can edit. A missing
    // view number ends in the same warning.
    if (tokens.size() < 2 || (!_isDocumentOwner && isReadOnly()))
    {
        LOG_WRN("Readonly session '" << getId() << "' trying to kill another view");
        return;
    }
    // A token without a number, or one beyond int, ends the handling with an error.
    const int view = std::stoi(tokens[1]);
    // std::stoi stops at the first character that is no digit, so "12abc" means view 12. The other
    // clients get the plain decimal number, while the broker finds the session by this encoded id.
    // The broadcast is made while the target is still registered.
    const std::string target = Util::encodeId(static_cast<unsigned>(view), 4);
    // As parsed: nothing of the client's own text reaches the other views.
    docBroker->broadcastMessage("removesession " + std::to_string(view));
    docBroker->removeSession(target);
}

void ClientSession::handleRenameFile(const std::string& firstLine, const StringVector& tokens,
                                     const std::shared_ptr<DocumentBroker>& docBroker)
{
    std::string name;
    // Syntax is judged before permission: a malformed command is answered with an error, a
    // well-formed one without the right is dropped in silence.
    if (tokens.size() < 2 || !ZORVProtocol::getTokenString(tokens[1], "filename", name))
    {
        logCommandFault(true, "Bad syntax for", firstLine);
        sendTextFrameAndLogError("error: cmd=renamefile kind=syntax");
        return;
    }
    if (!CommandFilter::mayChangeStorage("renamefile", getCommandRights()))
        return;
    docBroker->saveAsToStorage(getId(), std::string(), uriDecoded(name), true);
}

void ClientSession::handlePartCommand(const std::string& command, const std::string& message,
                                      const StringVector& tokens,
                                      const std::shared_ptr<DocumentBroker>& docBroker)
{
    // In a text document the part commands are ignored without an answer, even malformed ones.
    if (_isTextDocument)
        return;
    int part = 0;
    int how = 0;
    int position = 0;
    bool valid = false;
    // Token counts are exact, so extra arguments are a syntax error. The last branch takes
    // whatever is not named above it; another part command needs a branch of its own.
    if (command == "setclientpart")
        valid = tokens.size() == 2 && intItem(tokens[1], "part", part);
    else if (command == "selectclientpart")
        valid = tokens.size() == 3 && intItem(tokens[1], "part", part)
                && intItem(tokens[2], "how", how);
    else
        valid = tokens.size() == 2 && intItem(tokens[1], "position", position);
    if (!valid)
    {
        sendTextFrameAndLogError("error: cmd=" + command + " kind=syntax");
        return;
    }
    // Only this command changes the part the session remembers, and with it the tiles the client
    // shows. The other two act in the kit and leave the session as it is.
    if (command == "setclientpart")
    {
        _clientSelectedPart = part;
        resetWireIdMap();
    }
    forwardToChild(message, docBroker);
}

bool ClientSession::forwardFiltered(const std::string& command, const std::string& message,
                                    const std::string& firstLine,
                                    const std::shared_ptr<DocumentBroker>& docBroker)
{
    // Counted before the filter, so keys that a read-only view may not send are included.
    if (command == "key")
        ++_keyEvents;
    // The kit still gets one message for each refused command, but without any of its content.
    if (!filterMessage(firstLine))
        return forwardToChild("dummymsg", docBroker);
    // Allowed, yet kept from the kit. As the filter comes first, a refused one has already sent
    // "dummymsg".
    if (command == "requestcvksession")
        return true;
    return forwardToChild(message, docBroker);
}

bool ClientSession::filterMessage(const std::string& message) const
{
    return CommandFilter::allows(message, getCommandRights());
}

CommandRights ClientSession::getCommandRights() const
{
    CommandRights rights;
    rights.readOnly = isReadOnly();
    rights.allowEditComment = isAllowChangeComments();
    rights.isDocumentOwner = _isDocumentOwner;
    // Without file information these fields keep the defaults of CommandRights, and hasWopiInfo
    // tells the filter which case it has.
    if (_wopiFileInfo)
    {
        rights.hasWopiInfo = true;
        rights.disablePrint = _wopiFileInfo->getDisablePrint();
        rights.disableExport = _wopiFileInfo->getDisableExport();
        rights.disableCopy = _wopiFileInfo->getDisableCopy();
        rights.userCanRename = _wopiFileInfo->getUserCanRename();
        rights.supportsRename = _wopiFileInfo->getSupportsRename();
        rights.userCanNotWriteRelative = _wopiFileInfo->getUserCanNotWriteRelative();
    }
    return rights;
}

void ClientSession::parseClientOptions(const StringVector& tokens, int& part)
{
    // What the broker's load set from storage and the configuration.
    const std::string userId = getUserId();
    const std::string userName = getUserName();
    const std::string extraInfo = getUserExtraInfo();
    const bool editing = hasWatermarkWhenEditing();
    const bool printing = hasWatermarkWhenPrinting();
    const std::string watermarkText = getWatermarkText();
    const double opacity = getWatermarkOpacity();
    const Poco::JSON::Object font = getWatermarkFont();

    std::string timestamp;
    std::string doctemplate;
    // Only the part goes back to the caller; the timestamp and the template named by the client
    // are read and dropped.
    parseDocOptions(tokens, part, timestamp, doctemplate);

    // With user id "7" from storage and "9" in the options, "7" is put back; had storage left it
    // empty, "9" would stay. Without file information the client's values stand.
    if (_wopiFileInfo)
    {
        if (!userId.empty())
            setUserId(userId);
        if (!userName.empty())
            setUserName(userName);
        if (!extraInfo.empty())
            setUserExtraInfo(extraInfo);
    }
    // The text decides for the whole group: when it was set before, all five values are put back
    // together, so the client cannot weaken a given watermark through its opacity or font.
    if (!watermarkText.empty())
    {
        setWatermarkWhenEditing(editing);
        setWatermarkWhenPrinting(printing);
        setWatermarkText(watermarkText);
        setWatermarkOpacity(opacity);
        setWatermarkFont(font);
    }
}

bool ClientSession::loadDocument(const char* /*buffer*/, int /*length*/,
                                 const StringVector& tokens,
                                 const std::shared_ptr<DocumentBroker>& docBroker)
{
    if (tokens.size() < 2)
    {
        sendTextFrameAndLogError("error: cmd=load kind=syntax");
        return false;
    }

    _viewLoadStart = std::chrono::steady_clock::now();
    LOG_INF("Requesting document load from child.");

    // The options become one word, so that nothing after them is read as a load item.
    StringVector options = tokens;
    std::string head;
    std::string json;
    // Splits the raw first line and not the tokens, because blanks inside the JSON would already
    // have cut it into several words.
    const std::string& text = tokens.getString();
    switch (LoadOptions::split(text.substr(0, text.find('\n')), head, json))
    {
        case LoadOptions::Split::Invalid:
            sendTextFrameAndLogError("error: cmd=load kind=syntax");
            return false;
        case LoadOptions::Split::Ok:
            // Tokenized again, so the parser sees the same form as for a plain command; without
            // options the original tokens are used.
            options = Util::tokenize(json.empty() ? head : head + " options=" + json, ' ');
            break;
        case LoadOptions::Split::None:
            break;
    }

    try
    {
        int part = -1;
        parseClientOptions(options, part);

        // Queued before the load line leaves, so the client has the watermark ahead of anything
        // the kit answers to this load.
        if (KitLoadLine::hasWatermark(*this))
            enqueueSendMessage(std::make_shared<Message>(KitLoadLine::watermarkMessage(*this),
                                                         Message::Dir::Out));

        const std::string templateSource
            = _wopiFileInfo ? _wopiFileInfo->getTemplateSource() : std::string();
        // The kit is given the broker's URI and not the one the client wrote, so all views load
        // the same document.
        const std::string line = KitLoadLine::build(docBroker->getPublicUri().toString(), *this,
                                                    part, templateSource);
        return forwardToChild(line, docBroker);
    }
    catch (const Poco::SyntaxException&)
    {
        // With the URL kept, a later "load" would be refused as docalreadyloaded, and other
        // commands would pass the nodocloaded gate without a document.
        forgetDocURL();
        sendTextFrameAndLogError("error: cmd=load kind=uriinvalid");
        return false;
    }
    catch (...)
    {
        // Other failures reset the URL in the same way, but the answer is left to whoever catches
        // the exception.
        forgetDocURL();
        throw;
    }
}

bool ClientSession::attemptLock(const std::shared_ptr<DocumentBroker>& docBroker)
{
    // A view that can already edit needs no lock and counts as success. One that is read-only for
    // a reason other than a refused lock gets false without asking the broker, so this command
    // cannot lift a permission set by storage.
    if (!isReadOnly())
        return true;
    if (!_isLockFailed)
        return false;

    std::string reason;
    if (docBroker->attemptLock(*this, reason))
    {
        // Also tells the client that it may edit now. After another refusal the view stays
        // read-only and the client gets the new reason.
        setReadOnly(false);
        return true;
    }
    sendTextFrame("lockfailed:" + reason);
    return false;
}
