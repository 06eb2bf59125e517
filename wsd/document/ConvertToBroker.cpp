#include "ConvertToBroker.hpp"

#include <mutex>
#include <thread>

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>

#include "BrokerSettings.hpp"
#include "ClientSession.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"
#include "RequestDetails.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

std::atomic<std::size_t> ConvertToBroker::InstanceCount{ 0 };

namespace
{
std::int64_t conversionLimitSecs()
{
    static std::once_flag once;
    static std::int64_t limit = 100;
    std::call_once(once,
                   [] { limit = BrokerSettings::readInt("per_document.limit_convert_secs", 100); });
    return limit;
}

std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "", out);
    return out;
}
} // namespace

ConvertToBroker::ConvertToBroker(const std::string& uploadPath, const Poco::URI& uriPublic,
                                 const std::string& docKey, const std::string& format,
                                 const std::string& filterOptions)
    : DocumentBroker(ChildType::Batch, uploadPath, uriPublic, docKey, 0)
    , _format(format)
    , _filterOptions(filterOptions)
    , _uploadPath(uploadPath)
    , _disposed(uploadPath.empty())
{
    if (!_disposed)
        ++InstanceCount;
    _limitLifeSeconds = conversionLimitSecs();
}

ConvertToBroker::~ConvertToBroker()
{
    releaseUpload();
    _clientSession.reset();
}

void ConvertToBroker::releaseUpload()
{
    if (_disposed.exchange(true))
        return;
    --InstanceCount;
    removeFile(_uploadPath);
}

void ConvertToBroker::dispose()
{
    releaseUpload();
}

void ConvertToBroker::removeFile(const std::string& path)
{
    if (path.empty())
        return;
    try
    {
        Poco::File(path).remove(false);
        Poco::File(Poco::Path(path).parent()).remove(false);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while removing conversion temporary: '" << path << "' - " << exc.what());
    }
}

std::string ConvertToBroker::saveAsRequest(const Poco::URI& uriPublic, const std::string& format,
                                           const std::string& filterOptions,
                                           const std::string& jailPrefix)
{
    Poco::Path name(Poco::Path(uriPublic.getPath()).getFileName());
    name.setExtension(format);
    const std::string url =
        encoded("file://" + jailPrefix + "/tmp/user/docs/" + name.getFileName());
    return "saveas url=" + url + " format=" + format + " options=" + filterOptions;
}

bool ConvertToBroker::startConversion(SocketDisposition& disposition, const std::string& id)
{
    std::shared_ptr<ConvertToBroker> self =
        std::static_pointer_cast<ConvertToBroker>(shared_from_this());

    const RequestDetails details("convert-to");
    _clientSession = createNewClientSession(nullptr, id, getPublicUri(), true, details);
    if (!_clientSession)
        return false;

    std::weak_ptr<ConvertToBroker> weakSelf = self;
    disposition.setMove(
        [weakSelf](const std::shared_ptr<Socket>& moving)
        {
            std::shared_ptr<ConvertToBroker> broker = weakSelf.lock();
            if (!broker)
                return;
            std::shared_ptr<StreamSocket> socket = std::static_pointer_cast<StreamSocket>(moving);
            // Owned by no thread until the broker's poll adopts it; the broker thread sees
            // the pending socket since it is set before the thread starts.
            moving->setThreadOwner(std::thread::id());
            broker->_pendingSocket = socket;
            broker->startThread();
            broker->addCallback(
                [weakSelf, socket]()
                {
                    if (std::shared_ptr<ConvertToBroker> adopter = weakSelf.lock())
                        adopter->adopt(socket);
                });
        });
    return true;
}

void ConvertToBroker::adopt(const std::shared_ptr<StreamSocket>& socket)
{
    assertCorrectThread();
    _pendingSocket.reset();
    _clientSession->setSaveAsSocket(socket);
    addSocketToPoll(socket);
    try
    {
        addSession(_clientSession);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Cannot load the conversion's upload: " << exc.what());
        _clientSession->answerConversionError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                                              "faileddocloading", shared_from_this());
        return;
    }

    const std::string load = "load url=" + encoded(getPublicUri().getPath());
    _clientSession->handleMessage(std::vector<char>(load.begin(), load.end()));
}

void ConvertToBroker::setLoaded()
{
    DocumentBroker::setLoaded();
    const std::string jailPrefix = ZORVWSD::NoCapsForKit ? getJailRoot() : std::string();
    const std::string request = saveAsRequest(getPublicUri(), _format, _filterOptions, jailPrefix);
    _clientSession->handleMessage(std::vector<char>(request.begin(), request.end()));
}

void ConvertToBroker::lifeLimitReached()
{
    DocumentBroker::lifeLimitReached();
    if (_clientSession && _clientSession->getSaveAsSocket())
        _clientSession->answerConversionError(Poco::Net::HTTPResponse::HTTP_GATEWAY_TIMEOUT,
                                              "docexpired", shared_from_this());
}

void ConvertToBroker::serveDocument()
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

void ConvertToBroker::answerUnadopted(int status, const std::string& kind)
{
    std::shared_ptr<StreamSocket> socket = std::move(_pendingSocket);
    socket->setThreadOwner(std::this_thread::get_id());
    Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1,
                                     static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.set("X-ERROR-KIND", kind);
    response.setContentLength(0);
    socket->send(response);
    socket->shutdown();
}
