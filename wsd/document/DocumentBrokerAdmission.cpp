// Session admission: the session is made on the connection's thread, then admitted on the
// broker thread, where the document is loaded for it and the kit is asked for its view.
#include "DocumentBroker.hpp"

#include <stdexcept>

#include <Poco/Path.h>

#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "FileUtil.hpp"
#include "LocalStorage.hpp"
#include "Log.hpp"
#include "ProtocolHandler.hpp"
#include "Storage.hpp"
#include "StorageExceptions.hpp"
#include "TimeUtil.hpp"
#include "Unit.hpp"

namespace
{
/// The directory inside every jail that receives its document.
const char* const JailDocumentRoot = "/tmp/user/docs/";

std::string withoutQuery(const Poco::URI& uri)
{
    Poco::URI copy(uri);
    copy.setQuery(std::string());
    return copy.toString();
}
} // namespace

std::shared_ptr<ClientSession>
DocumentBroker::createNewClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws,
                                       const std::string& id, const Poco::URI& uriPublic,
                                       bool isReadOnly, const RequestDetails& requestDetails)
{
    try
    {
        if (ws)
        {
            const std::string statusReady = "statusindicator: ready";
            LOG_TRC("Sending to Client [" << statusReady << "].");
            ws->sendTextMessage(statusReady.data(), statusReady.size());
        }

        std::shared_ptr<DocumentBroker> self = shared_from_this();
        auto session = std::make_shared<ClientSession>(ws, id, self, uriPublic, isReadOnly,
                                                       requestDetails);
        session->construct();
        _sessionMade = true;
        return session;
    }
    catch (const std::exception& exc)
    {
        LOG_WRN("Exception while preparing session [" << id << "]: " << exc.what());
    }
    // A broker made for this session alone would otherwise stay registered for ever.
    abandonUnused("no session could be made");
    return nullptr;
}

std::size_t DocumentBroker::addSession(const std::shared_ptr<ClientSession>& session)
{
    try
    {
        return addSessionInternal(session);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to add session to [" << _docKey << "] with URI ["
                                             << FileUtil::anonymizeUrl(withoutQuery(
                                                    session->getPublicUri()))
                                             << "]: " << exc.what());
        if (_sessions.empty())
        {
            LOG_INF("Doc [" << _docKey << "] has no more sessions. Marking to destroy.");
            _markToDestroy = true;
        }
        throw;
    }
}

std::size_t DocumentBroker::addSessionInternal(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    const std::string uri = withoutQuery(session->getPublicUri());
    try
    {
        if (!load(session, _childProcess ? _childProcess->getJailId() : std::string()))
        {
            const std::string msg = "Failed to load document with URI [" + uri + "].";
            LOG_ERR(msg);
            throw std::runtime_error(msg);
        }
    }
    catch (const StorageSpaceLowException&)
    {
        LOG_ERR("Out of storage while loading document with URI [" << uri << "].");
        alertAllUsers("internal", "diskfull");
        throw;
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("loading document exception: " << exc.what());
        throw;
    }

    const std::string id = session->getId();
    if (_childProcess)
        _childProcess->sendTextFrame("session " + id + ' ' + _docKey + ' ' + _docId);

    // A second session with the same id never replaces the first.
    _sessions.emplace(id, session);
    // A user opening the document is activity: the idle time-out counts from here, not from
    // the clock's zero, which would make a new document idle at once.
    updateLastActivityTime();
    session->setState(ClientSession::SessionState::LOADING);

    const std::size_t count = _sessions.size();
    LOG_TRC("Added " << (session->isReadOnly() ? "readonly" : "non-readonly") << " session ["
                     << id << "] to docKey [" << _docKey << "] to have " << count
                     << " sessions.");
    return count;
}

bool DocumentBroker::load(const std::shared_ptr<ClientSession>& session, const std::string& jailId)
{
    assertCorrectThread();
    const std::string sessionId = session->getId();
    LOG_INF("Loading [" << _docKey << "] for session [" << sessionId << "] and jail [" << jailId
                        << "].");

    bool result = false;
    UnitWSD* const unit = UnitWSD::get();
    if (unit && unit->filterLoad(sessionId, jailId, result))
        return result;

    if (_markToDestroy)
    {
        LOG_WRN("Will not load document marked to destroy. DocKey: [" << _docKey << "].");
        return false;
    }

    _jailId = jailId;
    const std::string jailPath = Poco::Path(JailDocumentRoot, jailId).toString();
    const std::string jailRoot = getJailRoot();
    LOG_INF("jailPath: " << jailPath << ", jailRoot: " << jailRoot);

    const std::string uri = withoutQuery(session->getPublicUri());
    if (!_storage)
    {
        LOG_DBG("Loading, and creating new storage instance for URI ["
                << FileUtil::anonymizeUrl(uri) << "].");
        try
        {
            _storage = StorageBase::create(session->getPublicUri(), jailRoot, jailPath);
        }
        catch (...)
        {
            session->sendTextFrame("loadstorage: failed");
            throw;
        }
        if (!_storage)
        {
            LOG_ERR("Failed to create Storage instance for [" << _docKey << "] in " << jailPath);
            return false;
        }
    }

    std::string userId;
    std::string username;
    if (auto* localStorage = dynamic_cast<LocalStorage*>(_storage.get()))
    {
        const std::unique_ptr<LocalStorage::LocalFileInfo> info = localStorage->getLocalFileInfo();
        userId = info->getUserId();
        username = info->getUsername();
        session->sendFileMode(session->isReadOnly(), session->isAllowChangeComments());
    }

    LOG_DBG("Setting username [" << FileUtil::anonymizeUsername(username) << "] and userId ["
                                 << FileUtil::anonymizeUsername(userId) << "] for session ["
                                 << sessionId << "]");
    session->setUserId(userId);
    session->setUserName(username);
    session->setUserExtraInfo(std::string());

    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    if (fileInfo.getFilename().empty())
    {
        LOG_ERR("Invalid fileinfo for URI [" << uri << "].");
        return false;
    }

    if (!_storage->isLoaded())
        loadIntoJail(session);
    return true;
}

void DocumentBroker::loadIntoJail(const std::shared_ptr<ClientSession>& session)
{
    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    _documentLastModifiedTime = fileInfo.getModifiedTime();
    LOG_DBG("Document timestamp: " << Util::getIso8601FracformatTime(_documentLastModifiedTime));

    const std::string localPath = _storage->loadStorageFileToLocal(
        session->getAuthorization(), session->getCookies(), _lockCtx, std::string());
    if (localPath.empty())
        throw std::runtime_error("Failed to retrieve document from storage");

    if (!session->isReadOnly() &&
        !_storage->updateLockState(session->getAuthorization(), session->getCookies(), _lockCtx,
                                   true))
    {
        LOG_ERR("Failed to lock!");
        session->setLockFailed(_lockCtx.lockFailureReason());
    }

    // The kit opens the jailed copy by URI: "#" and "?" must stay part of the path.
    std::string encoded;
    Poco::URI::encode(localPath, "#?", encoded);
    _uriJailed = Poco::URI(Poco::URI("file://"), encoded).toString();
    std::string encodedAnonym;
    Poco::URI::encode(FileUtil::anonymizeUrl(localPath), "#?", encodedAnonym);
    _uriJailedAnonym = Poco::URI(Poco::URI("file://"), encodedAnonym).toString();

    _filename = fileInfo.getFilename();
    _lastFileModifiedTime = Util::getFileTimestamp(_storage->getRootFilePath());
}
