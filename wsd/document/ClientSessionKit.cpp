// A session's handling of the kit's messages for its client: save and save-as results, load and
// save-as errors, part and state changes, clipboard contents, the end of the disconnection
// handshake, the live view, and what the broker's caches read; the rest goes to the client.
#include "ClientSession.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include "Admin.hpp"
#include "Clipboard.hpp"
#include "ClipboardReplies.hpp"
#include "CommandTrace.hpp"
#include "ContentDisposition.hpp"
#include "DocumentBroker.hpp"
#include "FileUtil.hpp"
#include "HttpHelper.hpp"
#include "KitJson.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "SaveAsPath.hpp"
#include "SecretMask.hpp"
#include "StreamSocket.hpp"
#include "TileCache.hpp"
#include "TimeUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
// A load error of one of these kinds still lets the user try again with a password, so
// handleKitError answers a conversion with 401 for them and 500 for any other kind. The match is
// on the whole string: a kind with extra text after it counts as an ordinary load failure.
bool isPasswordKind(const std::string& kind)
{
    return kind == "passwordrequired:to-view" || kind == "passwordrequired:to-modify"
           || kind == "wrongpassword";
}

/// A header value from the kit's text: no control characters nor quotes, which would end the
/// header or the quoted name early.
std::string headerSafe(const std::string& text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, compare
    // below 0x20 and be dropped. Carriage return and line feed fall under the 0x20 test, so a kind
    // of bad"kind followed by a line break becomes badkind.
    std::string safe;
    for (const char c : text)
    {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '"')
            safe += c;
    }
    return safe;
}

/// "part=" or another four-letter name, "=" and at least one digit; else a plain integer.
bool readPart(const std::string& token, int& part)
{
    // The size test comes first because it makes the reads of token[4] and token[5] valid.
    // "part=3" has six characters, the shortest form that passes; "part=" and "part=-1" fail the
    // digit test and go on to the plain integer parse below.
    if (token.size() >= 6 && token[4] == '=' && std::isdigit(static_cast<unsigned char>(token[5]))
        && std::all_of(token.begin(), token.begin() + 4,
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    {
        // The number starts at index 5, after the four letters and the equals sign, so "part=12"
        // is parsed as "12". A prefix that matched but a number that does not convert ends in
        // false here, without trying the whole token, and leaves part as the caller set it.
        const std::pair<std::int32_t, bool> number = Util::i32FromString(token.substr(5));
        if (number.second)
        {
            part = number.first;
            return true;
        }
        return false;
    }
    const std::pair<std::int32_t, bool> number = Util::i32FromString(token);
    if (number.second)
        part = number.first;
    return number.second;
}

// Returns the whole message, not just its first line, because the JSON that the kit sends after
// the command name can run over several lines.
std::string messageText(const Message& message)
{
    return std::string(message.data().begin(), message.data().end());
}
} // namespace

bool ClientSession::handleKitToClientMessage(const char* buffer, int length)
{
    // Wraps the raw bytes in a message and hands it to the overload below, so that both entry
    // points take the same path through the handlers.
    return handleKitToClientMessage(std::make_shared<Message>(buffer, length, Message::Dir::Out));
}

// Runs the message through two groups of handlers and then, if neither has settled it, to the
// client. A handler's empty optional means "carry on"; a bool ends the handling and becomes the
// return value, so a handler that has already forwarded the message must return a bool or the
// client gets it twice.
bool ClientSession::handleKitToClientMessage(const std::shared_ptr<Message>& shared)
{
    // "disconnected:" removes the session from its broker, which may hold the last reference.
    const std::shared_ptr<MessageHandlerInterface> self = weak_from_this().lock();

    // These rows write this view's clipboard origin into the payload.
    const bool changedHere = shared->tokens().equals(0, "textselectioncontent:")
                             || shared->tokens().equals(0, "clipboardcontent:");
    // The caller's message may be held elsewhere too, so the two kinds that are rewritten get a
    // copy of their own. All other kinds pass on the same object without copying; a new handler
    // that edits the payload has to be added to the test above.
    const std::shared_ptr<Message> message
        = changedHere ? std::make_shared<Message>(shared->data().data(), shared->size(),
                                                  Message::Dir::Out)
                      : shared;
    LOG_TRC(getName() << ": handling kit-to-client [" << message->abbr() << "].");

    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker)
    {
        LOG_ERR("No DocBroker to handle kit-to-client message: " << Util::loggableMessage(message->firstLine()));
        return false;
    }
    // The session and broker state below is read and written without a lock, so the handling has
    // to stay on the broker's thread.
    docBroker->assertCorrectThread();
    CommandTrace::outgoing(docBroker->getJailId(), getId(), message->firstLine());

    if (const std::optional<bool> result = handleKitFirstGroup(message, docBroker))
        return *result;
    if (const std::optional<bool> result = handleKitSecondGroup(message, docBroker))
        return *result;
    return forwardToClient(message);
}

// Takes the kinds that can end the handling early. The token counts are part of the match: a
// "setpart:", "saveas:" or "statechanged:" message with another number of tokens is not looked at
// here and goes on towards the client unchanged.
std::optional<bool>
ClientSession::handleKitFirstGroup(const std::shared_ptr<Message>& message,
                                   const std::shared_ptr<DocumentBroker>& docBroker)
{
    const StringVector& tokens = message->tokens();
    const std::string kind = tokens[0];

    if (kind == "unocommandresult:")
        return handleUnoCommandResult(message, docBroker);
    if (kind == "error:")
        return handleKitError(message, docBroker);
    if (kind == "curpart:" && tokens.size() == 2)
    {
        int part = 0;
        // Whether the token parses is the whole result. The part number is discarded, and the
        // client is not sent this message.
        return ZORVProtocol::getTokenInteger(tokens[1], "part", part);
    }
    if (kind == "setpart:" && tokens.size() == 2)
    {
        if (!handleSetPart(tokens))
            return false;
        // The empty optional lets a part change that was recorded travel on to the client; one
        // that could not be read stops above with false. "statechanged:" follows the same pattern.
        return std::nullopt;
    }
    if (kind == "saveas:" && tokens.size() == 3)
        return handleSaveAs(message, docBroker);
    if (kind == "statechanged:" && tokens.size() == 2)
    {
        if (!handleStateChanged(tokens, docBroker))
            return false;
        return std::nullopt;
    }
    if (kind == "textselectioncontent:")
    {
        postProcessCopyPayload(message);
        return forwardToClient(message);
    }
    if (kind == "clipboardcontent:")
        return handleClipboardContent(message);
    if (kind == "disconnected:")
    {
        LOG_INF("End of disconnection handshake for " << getId());
        // The broker lets go of the session here, so the strong reference taken at the start of
        // handleKitToClientMessage is what keeps this object alive until the call has returned.
        // Nothing is forwarded to the client.
        docBroker->finalRemoveSession(client_from_this());
        return true;
    }
    return std::nullopt;
}

// Updates the broker's or session's state from messages the client needs as well. Falling out of
// the chain returns an empty optional, which sends the message on; the branches for tiles and
// fonts forward it themselves and so return a bool.
std::optional<bool>
ClientSession::handleKitSecondGroup(const std::shared_ptr<Message>& message,
                                    const std::shared_ptr<DocumentBroker>& docBroker)
{
    const std::string kind = message->tokens()[0];
    if (kind == "status:")
        handleStatus(message, docBroker);
    else if (kind == "commandvalues:")
        handleCommandValues(message, docBroker);
    else if (kind == "invalidatetiles:")
    {
        // The message is queued for the client before the session handles the invalidation itself,
        // and the forwarding result is kept because the later step has none to report.
        const bool result = forwardToClient(message);
        handleTileInvalidation(message->firstLine(), docBroker);
        return result;
    }
    else if (kind == "invalidatecursor:")
        handleInvalidateCursor(message, docBroker);
    else if (kind == "renderfont:")
    {
        if (!handleRenderFont(message, docBroker))
            return false;
        return forwardToClient(message);
    }
    return std::nullopt;
}

std::optional<bool>
ClientSession::handleUnoCommandResult(const std::shared_ptr<Message>& message,
                                      const std::shared_ptr<DocumentBroker>& docBroker)
{
    const std::string text = messageText(*message);
    const KitJson::CommandResult read = KitJson::readCommandResult(text);
    if (!read.hasJson)
        LOG_WRN("Expected json unocommandresult. Ignoring: " << message->abbr());
    else if (!read.readable)
        LOG_ERR(getName() << ": the kit's command result is no readable JSON: "
                          << message->abbr());
    // Results of other commands need nothing from the broker and just go to the client, even when
    // their JSON was missing or unreadable.
    if (!read.isSave)
        return std::nullopt;

    if (!read.readable)
        LOG_ERR(getName() << ": the kit's save result cannot be read; reporting a failed save.");
    LOG_DBG(getName() << ": the kit's save result: success " << read.success << ", result ["
                      << read.result << "].");
    // The kit has written the document only locally at this point; the broker is told of the
    // result, good or bad, so that it can decide on the upload. It comes before the client's copy,
    // which is forwarded here, hence the return of true instead of an empty optional.
    docBroker->saveToStorage(getId(), read.success, read.result, false);
    forwardToClient(message);
    return true;
}

// Sorts kit errors by the command that failed. When a conversion is waiting on its socket, load
// and save-as errors become an HTTP answer; otherwise they go to the client. An error line without
// both cmd and kind is passed on as it came.
std::optional<bool> ClientSession::handleKitError(const std::shared_ptr<Message>& message,
                                                  const std::shared_ptr<DocumentBroker>& docBroker)
{
    const StringVector& tokens = message->tokens();
    std::string cmd;
    std::string kind;
    if (!ZORVProtocol::getTokenString(tokens[1], "cmd", cmd)
        || !ZORVProtocol::getTokenString(tokens[2], "kind", kind))
        return std::nullopt;

    if (cmd == "load")
    {
        LOG_WRN("Document load failed: " << kind);
        if (!isPasswordKind(kind))
        {
            // A conversion whose upload does not load has nothing more to wait for.
            if (_saveAsSocket)
            {
                answerConversionError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, kind,
                                      docBroker);
                return false;
            }
            // With no conversion waiting, a plain load failure takes the ordinary route to the
            // client through the empty optional.
            return std::nullopt;
        }
        if (_saveAsSocket)
            answerConversionError(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED, kind, docBroker);
        else
            forwardToClient(message);
        // False is returned even when the message was forwarded: it reports that the load did not
        // succeed, and it keeps the caller from forwarding a second time.
        return false;
    }
    if (cmd == "saveas")
    {
        if (_saveAsSocket)
            answerConversionError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, kind,
                                  docBroker);
        else
            forwardToClient(message);
        return false;
    }
    LOG_WRN(cmd << " error failure: " << kind);
    return std::nullopt;
}

bool ClientSession::handleSetPart(const StringVector& tokens)
{
    // A text document has no selected part to track, so the message passes without touching the
    // session's state, and even a token that cannot be read is accepted.
    if (_isTextDocument)
        return true;
    int part = 0;
    if (!readPart(tokens[1], part))
        return false;
    _clientSelectedPart = part;
    // Wire ids belong to the tiles of the part shown so far, so the map is cleared whenever the
    // selected part is set; handleStatus does the same.
    resetWireIdMap();
    return true;
}

// Serves two callers: an HTTP conversion, recognised by its waiting socket, and a save-as from a
// client. A client gets an error frame and false on bad syntax. A conversion instead carries on
// with an empty path, so that answerConversion sends its one failure answer and ends the session.
bool ClientSession::handleSaveAs(const std::shared_ptr<Message>& message,
                                 const std::shared_ptr<DocumentBroker>& docBroker)
{
    const StringVector& tokens = message->tokens();
    const std::string& firstLine = message->firstLine();
    const bool conversion = _saveAsSocket != nullptr;

    std::string url;
    if (!ZORVProtocol::getTokenString(tokens[1], "url", url))
    {
        LOG_ERR("Bad syntax for: " << Util::loggableMessage(firstLine));
        if (!conversion)
        {
            sendTextFrameAndLogError("error: cmd=saveas kind=syntax");
            return false;
        }
    }

    std::string wopiFilename;
    if (!conversion)
    {
        std::string encoded;
        if (!ZORVProtocol::getTokenString(tokens[2], "filename", encoded))
        {
            LOG_ERR("Bad syntax for: " << Util::loggableMessage(firstLine));
            sendTextFrameAndLogError("error: cmd=saveas kind=syntax");
            return false;
        }
        // The filename arrives percent-encoded because the message is split into tokens at spaces:
        // "my%20file.odt" becomes "my file.odt".
        Poco::URI::decode(encoded, wopiFilename);
    }

    std::string path;
    try
    {
        // If the URL cannot be parsed the exception leaves before the assignment, so path is still
        // empty for the steps after the catch.
        path = saveAsFile(url, docBroker);
    }
    catch (const Poco::SyntaxException& exc)
    {
        LOG_ERR("Bad syntax for: " << Util::loggableMessage(firstLine) << " (" << exc.displayText() << ')');
        if (!conversion)
        {
            sendTextFrameAndLogError("error: cmd=saveas kind=syntax");
            return false;
        }
    }

    if (conversion)
    {
        // Ends the session, so nothing may follow it but the return.
        answerConversion(path, docBroker);
        return true;
    }

    if (!path.empty())
    {
        LOG_DBG("Save-as path: " << FileUtil::anonymizeUrl(path));
        docBroker->saveAsToStorage(getId(), path, wopiFilename, false);
    }
    else
        sendTextFrameAndLogError("error: cmd=storage kind=savefailed");
    return true;
}

// Turns the kit's file URL into a path on the host, or an empty string if there is no usable
// result; callers treat every empty path as a failed save-as. Throws Poco::SyntaxException on a
// malformed URL, which handleSaveAs catches.
std::string ClientSession::saveAsFile(const std::string& url,
                                      const std::shared_ptr<DocumentBroker>& docBroker)
{
    if (url.empty())
        return std::string();
    const Poco::URI uri(url);
    LOG_TRC("Save-as URL: " << FileUtil::anonymizeUrl(uri.getScheme() + "://" + uri.getPath()));
    if (uri.getScheme() != "file")
    {
        LOG_ERR("Save-as result of [" << getId() << "] is no file of the document's jail.");
        return std::string();
    }

    const SaveAsPath::Resolved resolved
        = SaveAsPath::resolve(docBroker->getJailRoot(), uri.getPath(), !ZORVWSD::NoCapsForKit);
    switch (resolved.verdict)
    {
        case SaveAsPath::Verdict::Inside:
            return resolved.path;
        case SaveAsPath::Verdict::Missing:
            LOG_DBG("SaveAs produced no output in '" << FileUtil::anonymizeUrl(resolved.path)
                                                     << "', producing blank url.");
            break;
        case SaveAsPath::Verdict::Outside:
            LOG_ERR("Save-as result of [" << getId() << "] names a path outside the document's "
                                          << "jail: '" << FileUtil::anonymizeUrl(resolved.path)
                                          << "'; refused.");
            break;
    }
    return std::string();
}

// Splits "name=value" at the first equals sign: ".uno:TrackChanges=true" gives the name
// ".uno:TrackChanges" and the value "true". Without an equals sign the whole token is the name and
// the value is empty. False keeps the message from the client.
bool ClientSession::handleStateChanged(const StringVector& tokens,
                                       const std::shared_ptr<DocumentBroker>& docBroker)
{
    const std::string& token = tokens[1];
    const std::size_t equals = token.find('=');
    const std::string name = token.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : token.substr(equals + 1);
    if (name == ".uno:ModifiedStatus" && equals != std::string::npos
        && value.find('=') == std::string::npos)
    {
        // After a failed upload the client keeps seeing the document as modified.
        if (!docBroker->isLastStorageSaveSuccessful())
            return false;
        docBroker->setModified(value == "true");
        return true;
    }

    if (!docBroker->isInitialSettingSet(name))
    {
        // The name is marked before the setting is applied. The toggle sent to the kit may bring
        // back another state change of the same name, which must not be taken for the first report
        // and toggled again.
        docBroker->setInitialSetting(name);
        applyInitialSetting(name, value, docBroker);
    }
    return true;
}

void ClientSession::applyInitialSetting(const std::string& name, const std::string& value,
                                        const std::shared_ptr<DocumentBroker>& docBroker)
{
    if (!_wopiFileInfo || (name != ".uno:TrackChanges" && name != ".uno:ShowTrackedChanges"))
        return;
    const WopiFileInfo::TriState preference = name == ".uno:TrackChanges"
                                                  ? _wopiFileInfo->getDisableChangeTrackingRecord()
                                                  : _wopiFileInfo->getDisableChangeTrackingShow();
    // The preference says whether to disable the feature, while the value says whether it is on,
    // so equal values mean they disagree. With tracking reported as "true" and the disable
    // preference True, one toggle turns it off; with "true" and False the state already fits and
    // nothing is sent.
    if ((value == "true" && preference == WopiFileInfo::TriState::True)
        || (value == "false" && preference == WopiFileInfo::TriState::False))
    {
        LOG_DBG("Forcing " << name << " toggle per user settings.");
        forwardToChild("uno " + name, docBroker);
    }
}

bool ClientSession::handleClipboardContent(const std::shared_ptr<Message>& message)
{
    const std::vector<char>& payload = message->data();
    LOG_TRC("Got clipboard content of size " << payload.size() << " to send to "
                                             << _clipSockets.size() << " sockets in state "
                                             << nameOfState(_state));

    // This may change the payload, so the search for the newline and the copy of the body come
    // after it; iterators taken earlier could be invalid.
    postProcessCopyPayload(message);
    const auto newline = std::find(payload.begin(), payload.end(), '\n');
    const std::string body = newline == payload.end() ? std::string()
                                                      : std::string(newline + 1, payload.end());

    // A session waiting to disconnect stores its clipboard under its keys so that the content can
    // still be fetched after the session is gone. Empty content is not stored, nor is any when the
    // host has disabled copying.
    if (!body.empty() && _state == SessionState::WAIT_DISCONNECT
        && !(_wopiFileInfo && _wopiFileInfo->getDisableCopy()) && ZORVWSD::SavedClipboards)
    {
        ZORVWSD::SavedClipboards->insertClipboard(_clipboardKeys, body.data(), body.size());
    }

    // The sockets are held weakly, so one whose client has gone is skipped. An empty body is
    // answered too, since the requests behind these sockets are waiting for a reply.
    for (const std::weak_ptr<StreamSocket>& weak : _clipSockets)
    {
        const std::shared_ptr<StreamSocket> socket = weak.lock();
        if (!socket)
            continue;
        const std::string response
            = ClipboardReplies::contentHead(body.size(), Util::getHttpTimeNow()) + body;
        // The buffer is sized to take the response, with 256 bytes of room for the head, up to 128
        // KiB: a payload of 1000 bytes asks for 1256, one of 200000 for 131072.
        if (!body.empty())
            socket->setSocketBufferSize(
                static_cast<int>(std::min<std::size_t>(payload.size() + 256, 131072)));
        socket->send(response, true);
        socket->shutdown();
        LOG_INF("Queued " << (body.empty() ? "empty" : "clipboard") << " response for send.");
    }
    // Each socket is answered once; later clipboard content serves just the requests that arrive
    // after this.
    _clipSockets.clear();
    return true;
}

// The kit's first status shows that the view has loaded. The session goes live and the broker is
// marked as loaded before the template save below. The message itself still goes on to the client.
void ClientSession::handleStatus(const std::shared_ptr<Message>& message,
                                 const std::shared_ptr<DocumentBroker>& docBroker)
{
    setState(SessionState::LIVE);
    docBroker->setLoaded();

    const auto loadTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - _viewLoadStart);
    LOG_DBG(getName() << ": the view loaded in " << loadTime.count() << " ms.");
    Admin::instance().setViewLoadDuration(docBroker->getDocKey(), getId(), loadTime);

    if (_wopiFileInfo && !_wopiFileInfo->getTemplateSource().empty())
    {
        LOG_DBG("Saving template [" << FileUtil::anonymizeUrl(_wopiFileInfo->getTemplateSource())
                                    << "] to storage");
        // A document made from a template exists so far only in the jail, so it is uploaded at
        // once. No save by the kit precedes this, hence the fixed success and the empty result
        // text.
        docBroker->saveToStorage(getId(), true, std::string(), false);
    }

    const StringVector& tokens = message->tokens();
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        int value = 0;
        std::string text;
        // The tokens may come in any order, and those that match no branch, such as the leading
        // "status:", are skipped. For "type=text current=0 viewid=4" the session becomes a text
        // document, part 0 is selected and the view id is 4.
        if (ZORVProtocol::getTokenInteger(token, "current", value))
        {
            _clientSelectedPart = value;
            resetWireIdMap();
        }
        else if (ZORVProtocol::getTokenString(token, "type", text))
            _isTextDocument = text.find("text") != std::string::npos;
        else if (ZORVProtocol::getTokenInteger(token, "viewid", value))
            _kitViewId = value;
    }
}

void ClientSession::handleCommandValues(const std::shared_ptr<Message>& message,
                                        const std::shared_ptr<DocumentBroker>& docBroker)
{
    std::string commandName;
    if (!KitJson::readCommandName(messageText(*message), commandName))
    {
        LOG_ERR(getName() << ": the kit's command values are no readable JSON: "
                          << message->abbr());
        return;
    }
    // Just these two lists are cached, under the command's name. Other values, and replies that
    // cannot be read, go to the client without being kept.
    if (commandName != ".uno:CharFontName" && commandName != ".uno:StyleApply")
        return;
    TileCache* cache = docBroker->getTileCache();
    if (cache)
        cache->saveTextStream(TileCache::CMD_VALUES, messageText(*message), commandName);
}

void ClientSession::handleInvalidateCursor(const std::shared_ptr<Message>& message,
                                           const std::shared_ptr<DocumentBroker>& docBroker)
{
    std::array<int, 4> rectangle{};
    // The broker's cursor moves only when the rectangle was read; otherwise it keeps its last
    // position. Both cases leave the message to be forwarded.
    if (KitJson::readCursorRectangle(message->firstLine(), rectangle))
        docBroker->setCursor(rectangle[0], rectangle[1], rectangle[2], rectangle[3]);
    else
        LOG_ERR("Unable to parse " << Util::loggableMessage(message->firstLine()));
}

bool ClientSession::handleRenderFont(const std::shared_ptr<Message>& message,
                                     const std::shared_ptr<DocumentBroker>& docBroker)
{
    const StringVector& tokens = message->tokens();
    std::string font;
    const std::vector<char>& data = message->data();
    // The newline is required here because it separates the first line from the image bytes; the
    // offset computed below relies on it having been found.
    if (tokens.size() < 3 || !ZORVProtocol::getTokenString(tokens[1], "font", font)
        || std::find(data.begin(), data.end(), '\n') == data.end())
    {
        LOG_ERR("Bad syntax for: " << Util::loggableMessage(message->firstLine()));
        return false;
    }
    std::string text;
    // The character is optional: without it text stays empty and the font name alone is the cache
    // key.
    ZORVProtocol::getTokenString(tokens[2], "char", text);
    const auto newline = std::find(data.begin(), data.end(), '\n');
    // The image starts one byte after the newline. With the newline at index 30 the offset is 31,
    // and a message that ends there gives a size of zero.
    const std::size_t offset = static_cast<std::size_t>(newline - data.begin()) + 1;
    TileCache* cache = docBroker->getTileCache();
    if (cache)
        cache->saveStream(TileCache::FONT, font + text, data.data() + offset,
                          data.size() - offset);
    return true;
}

// Answers a failed conversion with a status and an empty body, then removes the session and stops
// the broker. The caller must have checked that the save-as socket is set. The flag shared with
// answerConversion lets a conversion get one answer, however many errors the kit reports.
void ClientSession::answerConversionError(int status, const std::string& kind,
                                          const std::shared_ptr<DocumentBroker>& docBroker)
{
    if (_conversionAnswered)
        return;
    _conversionAnswered = true;
    Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1,
                                     static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.set("X-ERROR-KIND", headerSafe(kind));
    response.setContentLength(0);
    _saveAsSocket->send(response);
    _saveAsSocket->shutdown();
    if (_conversionObserver)
        _conversionObserver(status, kind);

    LOG_TRC("Removing save-as ClientSession after conversion error.");
    // The session is removed before the broker is stopped. The broker stays valid through both
    // calls because handleKitToClientMessage holds a strong reference to it.
    docBroker->removeSession(client_from_this());
    docBroker->stop("Aborting saveas handler.");
}

void ClientSession::answerConversion(const std::string& path,
                                     const std::shared_ptr<DocumentBroker>& docBroker)
{
    if (_conversionAnswered)
        return;
    if (path.empty())
    {
        // The kit produced nothing: a failed conversion, never an empty success.
        answerConversionError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "nooutput",
                              docBroker);
        return;
    }
    _conversionAnswered = true;
    {
        LOG_DBG("Sending file: " << FileUtil::anonymizeUrl(path));
        // Takes the name after the last slash: "/a/b/out.pdf" gives "out.pdf". Without a slash,
        // rfind returns npos, adding 1 wraps to 0, and the whole path is used.
        const std::string name = ContentDisposition::quotable(path.substr(path.rfind('/') + 1));
        Poco::Net::HTTPResponse response;
        response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
        if (!name.empty())
            response.set("Content-Disposition", ContentDisposition::attachment(name));
        int status = Poco::Net::HTTPResponse::HTTP_OK;
        std::string kind;
        // A failure to send is caught so that the observer still hears of it and the session and
        // broker are still wound up. The status changed in the catch goes to the observer, not to
        // the HTTP client.
        try
        {
            HttpHelper::sendFileAndShutdown(_saveAsSocket, path, "application/octet-stream",
                                            &response, false, false, false);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("The conversion's result could not be sent: " << exc.what());
            status = Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
            kind = "sendfailed";
        }
        if (_conversionObserver)
            _conversionObserver(status, kind);
    }

    LOG_TRC("Removing save-as ClientSession after conversion.");
    docBroker->removeSession(client_from_this());
    docBroker->stop("Finished saveas handler.");
}

bool ClientSession::forwardToClient(const std::shared_ptr<Message>& message)
{
    // Once the peer has begun to close, the message is dropped but true is still returned, so
    // callers cannot tell from the result whether it was queued.
    if (isCloseFrame())
    {
        LOG_TRC(getName() << ": peer began the closing handshake. Dropping forward message ["
                          << message->abbr() << "].");
        return true;
    }
    enqueueSendMessage(message);
    return true;
}
