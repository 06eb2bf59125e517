/*
 * Runs one batch conversion: a client session loads the source and saves it in the requested
 * format, and the outcome goes to the socket of the request. makeSession must succeed before
 * handOver, since adopt uses the session without a check. handOver starts the broker thread and
 * queues adopt, which passes the socket to the session and sends "load"; saveAsDocument sends the
 * save request. _pendingSocket tells the error paths who answers: the broker itself while it is
 * set, the session afterwards. The observer hears of the first outcome only.
 */
#include "ConversionBroker.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>

#include "BrokerSettings.hpp"
#include "ClientSession.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"
#include "RequestDetails.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

const char* const ConversionBroker::SourceRoot = "/tmp/convert-to";

namespace
{
// Percent-encodes characters such as spaces, so a URL stays one token in the space-separated
// commands below.
std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "", out);
    return out;
}
} // namespace

// An empty source path marks the broker as disposed from the start, as there is no file to remove.
ConversionBroker::ConversionBroker(const std::string& sourcePath, const Poco::URI& uriPublic,
                                   const std::string& docKey, const std::string& format,
                                   const std::string& filterOptions)
    : DocumentBroker(ChildType::Batch, sourcePath, uriPublic, docKey, 0)
    , _format(format)
    , _filterOptions(filterOptions)
    , _answered(false)
    , _sourcePath(sourcePath)
    , _disposed(sourcePath.empty())
{
    _limitLifeSeconds = conversionLimitSecs();
}

ConversionBroker::~ConversionBroker()
{
    ConversionBroker::dispose();
    _clientSession.reset();
}

std::int64_t ConversionBroker::conversionLimitSecs()
{
    // The setting is read once per process; concurrent first callers wait for it, and a later
    // change is not picked up.
    static std::once_flag once;
    static std::int64_t limit = 100;
    std::call_once(once,
                   [] { limit = BrokerSettings::readInt("per_document.limit_convert_secs", 100); });
    return limit;
}

std::string ConversionBroker::makeSourceDirectory(const std::string& root)
{
    FileUtil::ensurePrivateDirectory(root);
    const std::string directory = FileUtil::makeTempDirectory(root + '/');
    if (directory.empty())
        throw Poco::CreateFileException("Cannot create an upload directory below " + root + ": "
                                        + std::strerror(errno));
    return directory;
}

void ConversionBroker::dispose()
{
    // The exchange lets one caller through, so an earlier dispose() and the destructor's do not
    // both remove the file.
    if (_disposed.exchange(true))
        return;
    removeFile(_sourcePath);
    _sourcePath.clear();
}

void ConversionBroker::removeFile(const std::string& path)
{
    if (path.empty())
        return;
    try
    {
        // The removal is not recursive: the file goes first, then its directory, which must be
        // empty by then. A source therefore needs a directory of its own, as makeSourceDirectory
        // provides. A failure is logged and not thrown, since the destructor comes through here.
        Poco::File(path).remove(false);
        Poco::File(Poco::Path(path).parent()).remove(false);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while removing conversion temporary: '" << path << "' - " << exc.what());
    }
}

// The format becomes a file extension and a word of the saveas line, so separators are refused:
// "docx" passes, "a b" and "../x" do not, nor does an empty text.
bool ConversionBroker::isSafeFormat(const std::string& format, std::size_t maxLength)
{
    if (format.empty() || format.size() > maxLength)
        return false;
    for (const char c : format)
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                             || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

std::string ConversionBroker::saveAsRequest(const Poco::URI& uriPublic, const std::string& format,
                                            const std::string& filterOptions,
                                            const std::string& jailPrefix)
{
    // Just the file name of the public path is kept and its extension replaced: "report.odt" with
    // format "pdf" gives "report.pdf".
    Poco::Path name(Poco::Path(uriPublic.getPath()).getFileName());
    name.setExtension(format);
    const std::string url =
        encoded("file://" + jailPrefix + "/tmp/user/docs/" + name.getFileName());
    return "saveas url=" + url + " format=" + format + " options=" + filterOptions;
}

bool ConversionBroker::makeSession(const std::string& id, bool isReadOnly,
                                   const std::string& requestUri)
{
    const RequestDetails details(requestUri);
    _clientSession = createNewClientSession(nullptr, id, getPublicUri(), isReadOnly, details);
    if (!_clientSession)
        return false;
    // Weak, since the broker holds the session and the session its observer; a shared pointer here
    // would close a cycle that keeps both alive.
    std::weak_ptr<DocumentBroker> weakSelf = shared_from_this();
    _clientSession->setConversionObserver(
        [weakSelf](int status, const std::string& kind)
        {
            if (std::shared_ptr<DocumentBroker> broker = weakSelf.lock())
                static_cast<ConversionBroker&>(*broker).answered(status, kind);
        });
    return true;
}

void ConversionBroker::handOver(const std::shared_ptr<StreamSocket>& socket)
{
    std::weak_ptr<DocumentBroker> weakSelf = shared_from_this();
    // Owned by no thread until the broker's poll adopts it; the broker thread sees the pending
    // socket since it is set before the thread starts.
    socket->setThreadOwner(std::thread::id());
    _pendingSocket = socket;
    // Without a broker thread the queued adopt would not run, so the calling thread answers with
    // 503 itself.
    if (!startThread())
    {
        LOG_ERR("Cannot start the thread of conversion [" << getDocKey() << "].");
        stop("nothread");
        answerUnadopted(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "nothread");
        return;
    }
    addCallback(
        [weakSelf, socket]()
        {
            if (std::shared_ptr<DocumentBroker> broker = weakSelf.lock())
                static_cast<ConversionBroker&>(*broker).adopt(socket);
        });
}

void ConversionBroker::adopt(const std::shared_ptr<StreamSocket>& socket)
{
    assertCorrectThread();
    _pendingSocket.reset();
    // The session gets the socket before addSession, so that a throw there can still be answered
    // through it.
    _clientSession->setSaveAsSocket(socket);
    addSocketToPoll(socket);
    try
    {
        addSession(_clientSession);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Cannot load the conversion's source: " << exc.what());
        _clientSession->answerConversionError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                                              "faileddocloading", shared_from_this());
        return;
    }

    sendMessageToKit("load url=" + encoded(getPublicUri().getPath()));
}

void ConversionBroker::sendMessageToKit(const std::string& message)
{
    // The session receives the text through its handler for incoming messages, so the broker acts
    // as its own client.
    _clientSession->handleMessage(std::vector<char>(message.begin(), message.end()));
}

void ConversionBroker::saveAsDocument()
{
    const std::string jailPrefix = ZORVWSD::NoCapsForKit ? getJailRoot() : std::string();
    sendMessageToKit(saveAsRequest(getPublicUri(), _format, _filterOptions, jailPrefix));
}

void ConversionBroker::lifeLimitReached()
{
    DocumentBroker::lifeLimitReached();
    if (_clientSession && _clientSession->getSaveAsSocket())
        _clientSession->answerConversionError(Poco::Net::HTTPResponse::HTTP_GATEWAY_TIMEOUT,
                                              "docexpired", shared_from_this());
}

void ConversionBroker::serveDocument()
{
    DocumentBroker::serveDocument();
    // A conversion that ended without an answer (no kit, the kit gone) must not leave its
    // client waiting for ever.
    if (_pendingSocket)
        answerUnadopted(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "nokit");
    else if (_clientSession && _clientSession->getSaveAsSocket())
        _clientSession->answerConversionError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                                              "conversionfailed", shared_from_this());
}

void ConversionBroker::answerUnadopted(int status, const std::string& kind)
{
    // The move empties _pendingSocket, so serveDocument does not answer a second time. This runs
    // on the broker thread or, if that did not start, on the one that called handOver; hence the
    // current thread takes ownership before sending.
    std::shared_ptr<StreamSocket> socket = std::move(_pendingSocket);
    socket->setThreadOwner(std::this_thread::get_id());
    Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1,
                                     static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.set("X-ERROR-KIND", kind);
    response.setContentLength(0);
    socket->send(response);
    socket->shutdown();
    answered(status, kind);
}

void ConversionBroker::answered(int status, const std::string& kind)
{
    if (_answered)
        return;
    // Set before the call, so an observer that throws or leads back here is not run again. If 504
    // is reported first and 500 later, the observer sees only 504.
    _answered = true;
    if (!_answerObserver)
        return;
    try
    {
        _answerObserver(status, kind);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("After the answer to conversion [" << getDocKey() << "]: " << exc.what());
    }
}
