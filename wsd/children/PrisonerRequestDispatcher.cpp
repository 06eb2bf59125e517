#include "PrisonerRequestDispatcher.hpp"

#include <poll.h>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "ChildProcess.hpp"
#include "FileUtil.hpp"
#include "ForKitProcess.hpp"
#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"
#include "SocketDisposition.hpp"
#include "SpareKitPool.hpp"
#include "StreamSocket.hpp"
#include "Unit.hpp"
#include "ZORVWSD.hpp"

namespace
{
const std::string ForKitPath = "/zorvws/forkit";
const std::string NewChildPath = "/zorvws/newchild";

bool parsesAsJson(const std::string& text)
{
    try
    {
        Poco::JSON::Parser parser;
        parser.parse(text);
        return true;
    }
    catch (const Poco::Exception&)
    {
    }
    catch (const std::exception&)
    {
    }
    return false;
}
} // namespace

PrisonerRequestDispatcher::PrisonerRequestDispatcher()
    : WebSocketHandler(/*isClient=*/false, /*isMasking=*/false)
    , _connectTime(std::chrono::steady_clock::now())
{
}

PrisonerRequestDispatcher::~PrisonerRequestDispatcher()
{
    std::shared_ptr<ChildProcess> child = _childProcess.lock();
    std::shared_ptr<KitOwner> docBroker = child ? child->getDocumentBroker() : nullptr;
    if (docBroker)
        docBroker->stop("Request dispatcher destroyed.");
}

void PrisonerRequestDispatcher::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    WebSocketHandler::onConnect(socket);
    _connectTime = std::chrono::steady_clock::now();
    LOG_TRC('#' << socket->getFD() << " Prisoner connected.");
}

void PrisonerRequestDispatcher::checkTimeout(Socket::TimePoint now)
{
    if (!_childProcess.expired())
    {
        WebSocketHandler::checkTimeout(now);
        return;
    }
    if (_upgradeSettled || now - _connectTime < UpgradeTimeout)
        return;

    std::shared_ptr<StreamSocket> socket = getSocket().lock();
    if (!socket)
        return;
    _upgradeSettled = true;
    LOG_WRN('#' << socket->getFD() << " Prisoner connection did not finish its upgrade in "
                << UpgradeTimeout.count() << " s; closing it.");
    socket->shutdown();
}

int PrisonerRequestDispatcher::getPollEvents(Socket::TimePoint, int64_t&)
{
    return POLLIN;
}

bool PrisonerRequestDispatcher::isValidJailId(const std::string& jailId)
{
    return !jailId.empty() && jailId.find('/') == std::string::npos && jailId != "." &&
           jailId != "..";
}

void PrisonerRequestDispatcher::refuse(const std::shared_ptr<StreamSocket>& socket)
{
    _upgradeSettled = true;
    // Answered and closed: a refused request would otherwise be read again at every arrival.
    socket->getInBuffer().clear();
    socket->send(std::string("HTTP/1.1 400 Bad Request\r\n"
                             "Content-Length: 0\r\n"
                             "Connection: close\r\n"
                             "\r\n"),
                 true);
    socket->shutdown();
}

void PrisonerRequestDispatcher::handleIncomingMessage(SocketDisposition& disposition)
{
    assertSocketThread();
    if (!_childProcess.expired())
    {
        WebSocketHandler::handleIncomingMessage(disposition);
        return;
    }

    std::shared_ptr<StreamSocket> socket = getSocket().lock();
    if (!socket)
    {
        LOG_ERR("Invalid socket while reading incoming message.");
        return;
    }

    try
    {
        std::vector<char>& in = socket->getInBuffer();
        Poco::MemoryInputStream message(in.data(), in.size());
        Poco::Net::HTTPRequest request;
        if (!socket->parseHeader("Prisoner", message, request))
            return;

        const std::string uri = FileUtil::anonymizeUrl(request.getURI());
        LOG_TRC("Child connection with URI [" << uri << "].");

        const std::string path = Poco::URI(request.getURI()).getPath();
        if (path == ForKitPath)
        {
            handleForKitRequest(socket, request);
            return;
        }
        if (path != NewChildPath)
        {
            LOG_ERR("Invalid incoming URI.");
            refuse(socket);
            return;
        }
        handleNewChildRequest(disposition, socket, request, uri);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Prisoner request not handled: " << exc.what());
        // Neither accepted as a kit nor handed to the forkit's handler: refused. (The socket
        // keeps its handler, this object, alive for the whole call.)
        if (_childProcess.expired() && socket->getHandler().get() == this)
            refuse(socket);
    }
}

void PrisonerRequestDispatcher::handleForKitRequest(const std::shared_ptr<StreamSocket>& socket,
                                                    const Poco::Net::HTTPRequest& request)
{
    const int pid = socket->getPid();
    if (pid <= 0 || pid != ZORVWSD::ForKitProcId)
    {
        LOG_WRN("Connection request received on " << ForKitPath
                                                  << " endpoint from unexpected ForKit process. Skipped.");
        refuse(socket);
        return;
    }

    std::shared_ptr<ForKitProcess> current = ZORVWSD::ForKitProc;
    if (current && current->getPid() == pid)
    {
        const std::shared_ptr<StreamSocket>& currentSocket = current->getSocket();
        if (currentSocket && !currentSocket->isClosed())
        {
            // Replacing the object would kill our own healthy forkit.
            LOG_WRN("Forkit [" << pid << "] is connected already; second connection refused.");
            refuse(socket);
            return;
        }
        // Its old connection is gone: let the old object go without killing the process.
        current->close();
    }

    // From here on this dispatcher may be gone: the socket held it.
    ZORVWSD::ForKitProc = std::make_shared<ForKitProcess>(pid, socket, request);
    socket->getInBuffer().clear();
    PrisonerPoll::instance().setForKitProcess(ZORVWSD::ForKitProc);
}

void PrisonerRequestDispatcher::handleNewChildRequest(SocketDisposition& disposition,
                                                      const std::shared_ptr<StreamSocket>& socket,
                                                      const Poco::Net::HTTPRequest& request,
                                                      const std::string& uri)
{
    std::string jailId;
    std::string version;
    bool hasVersion = false;
    for (const auto& param : Poco::URI(request.getURI()).getQueryParameters())
    {
        if (param.first == "jailid")
            jailId = param.second;
        else if (param.first == "version")
        {
            version = param.second;
            hasVersion = true;
        }
    }

    const int pid = socket->getPid();
    if (pid <= 0)
    {
        LOG_ERR("Invalid PID in child URI [" << uri << "].");
        refuse(socket);
        return;
    }
    if (!isValidJailId(jailId))
    {
        LOG_ERR("Invalid JailId in child URI [" << uri << "].");
        refuse(socket);
        return;
    }

    if (hasVersion)
    {
        if (parsesAsJson(version))
            ZORVWSD::setCVKitVersion(version);
        else
            LOG_WRN("Kit [" << pid << "] reported a version that is not JSON; keeping the old one.");
    }

    socket->getInBuffer().clear();

    LOG_INF("New child [" << pid << "], jailId: " << jailId << '.');
    if (UnitWSD* unit = UnitWSD::get())
        unit->newChild(*this);
    LOG_TRC("Calling make_shared<ChildProcess>, for NewChildren?");

    auto child = std::make_shared<ChildProcess>(pid, jailId, socket, request);
    _childProcess = child;
    _upgradeSettled = true;
    // The kit's messages are decoded here: they answer the largest a client may send.
    setMaxMessageSize(ChildProcess::MaxMessageSize);

    disposition.setMove([child](const std::shared_ptr<Socket>&) { addNewChild(child); });
}

void PrisonerRequestDispatcher::handleMessage(const std::vector<char>& data)
{
    assertSocketThread();
    if (UnitWSD* unit = UnitWSD::get())
    {
        if (unit->filterChildMessage(data))
            return;
    }

    const std::string abbr = Util::loggableMessage(data.data(), static_cast<int>(data.size()));
    std::shared_ptr<StreamSocket> socket = getSocket().lock();
    if (socket)
        LOG_TRC('#' << socket->getFD() << " Prisoner message [" << abbr << "].");
    else
        LOG_WRN("Message handler called but without valid socket.");

    std::shared_ptr<ChildProcess> child = _childProcess.lock();
    std::shared_ptr<KitOwner> docBroker = child ? child->getDocumentBroker() : nullptr;
    if (docBroker)
    {
        docBroker->handleInput(data);
        return;
    }

    if (child)
        LOG_WRN("Child " << child->getPid() << " has no DocumentBroker to handle message: ["
                         << abbr << "].");
    else
        LOG_WRN("Child has no DocumentBroker to handle message: [" << abbr << "].");
}

void PrisonerRequestDispatcher::onDisconnect()
{
    assertSocketThread();
    std::shared_ptr<StreamSocket> socket = getSocket().lock();
    if (socket)
        LOG_TRC('#' << socket->getFD() << " Prisoner connection disconnected.");
    else
        LOG_WRN("Prisoner connection disconnected but without valid socket.");

    std::shared_ptr<ChildProcess> child = _childProcess.lock();
    std::shared_ptr<KitOwner> docBroker = child ? child->getDocumentBroker() : nullptr;
    if (docBroker)
    {
        std::unique_lock<std::mutex> lock(docBroker->getMutex());
        docBroker->assertCorrectThread();
        docBroker->stop("docisdisconnected");
    }
}
