// A view's clipboard over HTTP: its URL, the requests its broker hands it, and the origin
// marked in the HTML the view copies.
#include "ClientSession.hpp"

#include <algorithm>
#include <cstring>

#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "ClipboardReplies.hpp"
#include "DocumentBroker.hpp"
#include "Log.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"

namespace
{
// Given to Poco's encoder on top of the characters it escapes anyway, so that a whole URI fits
// into one query value: "/a?b&c" becomes "%2Fa%3Fb%26c".
const char* const UriReserved = ",/?:@&=+$#";

void answerAndShutdown(const std::shared_ptr<StreamSocket>& socket, int status)
{
    socket->send(ClipboardReplies::sessionAnswer(status, Util::getHttpTimeNow()), true);
    socket->shutdown();
}
} // namespace

std::string ClientSession::getClipboardURI(bool encode) const
{
    if (_wopiFileInfo && _wopiFileInfo->getDisableCopy())
        return std::string();
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker)
        return std::string();

    // Works on a copy, so the broker's own URI keeps its query; the clipboard URL names the
    // document without those parameters.
    Poco::URI document = docBroker->getPublicUri();
    document.setQuery(std::string());
    std::string wopiSrc;
    Poco::URI::encode(document.toString(), UriReserved, wopiSrc);

    // The tag is the current key. After one rotation it is the previous key and still matches;
    // after a second one this URL no longer does.
    const std::string url = _serverURL.endpointUrl(
        "/zorv/clipboard?WOPISrc=" + wopiSrc + "&ServerId=" + Util::getProcessIdentifier()
        + "&ViewId=" + std::to_string(_kitViewId) + "&Tag=" + _clipboardKeys[0]);
    if (!encode)
        return url;
    // WOPISrc is escaped a second time here: its "%2F" becomes "%252F", and one decoding gives
    // back the usable URL.
    std::string encoded;
    Poco::URI::encode(url, UriReserved, encoded);
    return encoded;
}

void ClientSession::handleClipboardRequest(DocumentBroker::ClipboardRequest type,
                                           const std::shared_ptr<StreamSocket>& socket,
                                           const std::string& tag,
                                           const std::shared_ptr<std::string>& data)
{
    const std::shared_ptr<DocumentBroker> docBroker = _docBroker.lock();
    if (!docBroker)
    {
        LOG_ERR("Clipboard request for session [" << getId() << "] without its broker");
        return;
    }
    docBroker->assertCorrectThread();
    docBroker->addSocketToPoll(socket);

    const bool isGet = type != DocumentBroker::ClipboardRequest::Set;
    if (_state == SessionState::WAIT_DISCONNECT)
    {
        // The tag is the view's key: never logged.
        LOG_TRC("Clipboard request for disconnecting session [" << getId() << ']');
        // While disconnecting, a clipboard kept under the tag is looked up first. Without one, an
        // upload is refused with 400, but a read goes on below and waits like that of a live view.
        if (DocumentBroker::lookupSendClipboardTag(socket, tag, false))
            return;
        if (!isGet)
        {
            answerAndShutdown(socket, 400);
            return;
        }
        LOG_TRC("Clipboard request of session [" << getId() << "] queued for shutdown");
    }

    if (isGet)
    {
        if (_wopiFileInfo && _wopiFileInfo->getDisableCopy())
        {
            LOG_ERR("Unsupported Clipboard Request from socket #" << socket->getFD()
                                                                  << ". Terminating connection.");
            answerAndShutdown(socket, 403);
            return;
        }
        const std::string command
            = type == DocumentBroker::ClipboardRequest::GetHtmlOnly ? "getclipboard text/html"
                                                                    : "getclipboard";
        LOG_TRC("Session [" << getId() << "] sending " << command);
        forwardToChild(command, docBroker);
        // The list holds weak pointers, so waiting does not keep a closed socket alive. The test
        // keeps a socket from being entered twice; an expired entry locks to null and equals no
        // live socket.
        const bool waiting
            = std::any_of(_clipSockets.begin(), _clipSockets.end(),
                          [&socket](const std::weak_ptr<StreamSocket>& weak)
                          { return weak.lock() == socket; });
        if (!waiting)
            _clipSockets.push_back(socket);
        return;
    }

    LOG_TRC("Session [" << getId() << "] sending setclipboard");
    if (!data || data->empty())
    {
        answerAndShutdown(socket, 400);
        return;
    }
    // The 200 says that the data was passed on; the kit's handling of it is not awaited.
    forwardToChild("setclipboard\n" + *data, docBroker);
    answerAndShutdown(socket, 200);
}

bool ClientSession::insertOriginMeta(std::vector<char>& payload, const std::string& url)
{
    static const std::string Generator = "<meta name=\"generator\" content=\"";
    static const std::string ContentType = "<meta http-equiv=\"content-type\" content=\"text/html;";

    // The match is byte for byte, so case and spacing must agree, and the first hit counts. The
    // content type is searched only when there is no generator.
    auto anchor = std::search(payload.begin(), payload.end(), Generator.begin(), Generator.end());
    if (anchor == payload.end())
        anchor = std::search(payload.begin(), payload.end(), ContentType.begin(),
                             ContentType.end());
    if (anchor == payload.end())
        return false;

    const std::string meta = "<meta name=\"origin\" content=\"" + url + "\"/>\n";
    payload.insert(anchor, meta.begin(), meta.end());
    return true;
}

void ClientSession::postProcessCopyPayload(const std::shared_ptr<Message>& payload) const
{
    // Changes the message's bytes in place although the method is const, so a message shared with
    // other views has to be copied before it comes here.
    const std::string url = getClipboardURI(true);
    if (!insertOriginMeta(payload->data(), url))
    {
        LOG_DBG("Missing generator in textselectioncontent/clipboardcontent payload.");
        return;
    }
    LOG_TRC("Inject clipboard meta origin of '" << Util::hideSecretQueryValues(url) << '\'');
}
