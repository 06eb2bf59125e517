// Session admission: the session is made on the connection's thread, then admitted on the
// broker thread, where the document is loaded for it and the kit is asked for its view.
#include "DocumentBroker.hpp"

#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <Poco/Path.h>
#include <Poco/SHA1Engine.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/MapConfiguration.h>

#include "Admin.hpp"
#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "Exceptions.hpp"
#include "FileUtil.hpp"
#include "LocalStorage.hpp"
#include "PreFilter.hpp"
#include "SessionPermissions.hpp"
#include "Log.hpp"
#include "ProtocolHandler.hpp"
#include "Storage.hpp"
#include "StorageExceptions.hpp"
#include "TimeUtil.hpp"
#include "Unit.hpp"
#include "UriText.hpp"
#include "WatermarkSettings.hpp"
#include "WopiStorage.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// The directory inside every jail that receives its document.
const char* const JailDocumentRoot = "/tmp/user/docs/";

/// The longest a pre-filter program may run before the load gives it up.
constexpr std::chrono::milliseconds PreFilterLimit{ 60000 };

/// The server's configuration; an empty one where no server runs (tests).
const Poco::Util::AbstractConfiguration& serverConfig()
{
    // Poco throws NullPointerException from instance() when the process has no Application object.
    // Catching it lets callers use the returned reference without asking whether a server runs.
    try
    {
        return Poco::Util::Application::instance().config();
    }
    catch (const Poco::NullPointerException&)
    {
        // Static, so the returned reference stays valid after the function ends. It is built once,
        // on the first call that finds no application.
        static const Poco::AutoPtr<Poco::Util::MapConfiguration> empty(
            new Poco::Util::MapConfiguration);
        return *empty;
    }
}

// Hashes in blocks, so memory use does not grow with the file. A 20000-byte file is read as 8192,
// 8192 and 3616 bytes. The last read comes up short and sets the stream's fail bit, yet its 3616
// bytes are still counted by gcount() and hashed before the loop ends. A file that cannot be
// opened skips the loop and yields the digest of empty input.
std::string fileSha1(const std::string& path)
{
    Poco::SHA1Engine engine;
    std::ifstream in(path, std::ios::binary);
    char block[8192];
    while (in)
    {
        in.read(block, sizeof(block));
        if (in.gcount() > 0)
            engine.update(block, static_cast<unsigned>(in.gcount()));
    }
    return Poco::DigestEngine::digestToHex(engine.digest());
}
} // namespace

// Only makes the session: it is not in _sessions until addSession() has loaded the document for
// it. A std::exception on the way is logged and turned into a null result, which the caller must
// check.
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

        // Needs the broker to be owned by a shared_ptr already, since shared_from_this() throws
        // otherwise.
        std::shared_ptr<DocumentBroker> self = shared_from_this();
        auto session = std::make_shared<ClientSession>(ws, id, self, uriPublic, isReadOnly,
                                                       requestDetails);
        session->construct();
        // Set last, so a throw from the constructor or construct() leaves the flag as it was.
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

// Wraps addSessionInternal() with the clean-up for a refused session and returns the new session
// count. The exception goes on to the caller, so a normal return means the session was admitted.
std::size_t DocumentBroker::addSession(const std::shared_ptr<ClientSession>& session)
{
    try
    {
        return addSessionInternal(session);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to add session to [" << _docKey << "] with URI ["
                                             << FileUtil::anonymizeUrl(UriText::withoutQuery(
                                                    session->getPublicUri()))
                                             << "]: " << exc.what());
        // Holds a reference to the refused session, so it lives on although it never entered
        // _sessions.
        _refusedSessions.push_back(session);
        // One refused session must not take the document from others. If the very first session
        // fails, the map is empty and the broker is marked; if two users are already in, it
        // carries on for them.
        if (_sessions.empty())
        {
            LOG_INF("Doc [" << _docKey << "] has no more sessions. Marking to destroy.");
            _markToDestroy = true;
        }
        throw;
    }
}

// The order matters. load() comes first because it fills _filename and _wopiDownloadDuration,
// which are reported to Admin below, and because a failed load must leave neither the kit, Admin
// nor _sessions knowing this session.
std::size_t DocumentBroker::addSessionInternal(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    if (_kitUnavailable)
        throw ServiceUnavailableException("No kit for document [" + _docKey + "].");
    const std::string uri = UriText::withoutQuery(session->getPublicUri());
    try
    {
        // A false result becomes an exception here, so addSession() has one failure path to
        // handle. Without a child process the jail id is empty.
        if (!load(session, _childProcess ? _childProcess->getJailId() : std::string()))
        {
            const std::string msg = "Failed to load document with URI [" + uri + "].";
            LOG_ERR(msg);
            throw std::runtime_error(msg);
        }
    }
    catch (const StorageSpaceLowException&)
    {
        // Handlers are tried in order, so this one stands before the general one: a full disk
        // concerns the other users too, not just the one joining.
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

    Admin& admin = Admin::instance();
    // The -1 takes the place of a file descriptor when there is no child process.
    admin.addDoc(_docKey, _kitPid, _filename, id, session->getUserName(), session->getUserId(),
                 _childProcess ? _childProcess->getSMapsFD() : -1);
    admin.setDocWopiDownloadDuration(_docKey, _wopiDownloadDuration);

    // A second session with the same id never replaces the first.
    _sessions.emplace(id, session);
    // A user opening the document is activity: the idle time-out counts from here, not from
    // the clock's zero, which would make a new document idle at once.
    updateLastActivityTime();
    session->setState(ClientSession::SessionState::LOADING);

    // Taken from the map rather than counted up, so it stays right when emplace() found the id
    // already present and inserted nothing.
    const std::size_t count = _sessions.size();
    LOG_TRC("Added " << (session->isReadOnly() ? "readonly" : "non-readonly") << " session ["
                     << id << "] to docKey [" << _docKey << "] to have " << count
                     << " sessions.");
    return count;
}

// Runs for each joining session. Identity, permissions and watermark are worked out every time,
// while the storage object is made and the file fetched only if that has not been done yet. False
// and an exception both refuse the session, as addSessionInternal() turns false into a throw.
bool DocumentBroker::load(const std::shared_ptr<ClientSession>& session, const std::string& jailId)
{
    assertCorrectThread();
    const std::string sessionId = session->getId();
    LOG_INF("Loading [" << _docKey << "] for session [" << sessionId << "] and jail [" << jailId
                        << "].");

    // When the unit-test hook returns true, its result is final and nothing below runs, so no
    // storage is made.
    bool result = false;
    UnitWSD* const unit = UnitWSD::get();
    if (unit && unit->filterLoad(sessionId, jailId, result))
        return result;

    // A broker on its way out must not take in a new session, whose document would vanish under
    // it.
    if (_markToDestroy)
    {
        LOG_WRN("Will not load document marked to destroy. DocKey: [" << _docKey << "].");
        return false;
    }

    _jailId = jailId;
    // The jail id is appended as the last path element: id "k7" gives "/tmp/user/docs/k7".
    const std::string jailPath = Poco::Path(JailDocumentRoot, jailId).toString();
    const std::string jailRoot = getJailRoot();
    LOG_INF("jailPath: " << jailPath << ", jailRoot: " << jailRoot);

    const std::string uri = UriText::withoutQuery(session->getPublicUri());
    // Remembered before _storage is filled just below. The timestamp step further down needs to
    // know whether this session set the baseline or must be compared with it.
    const bool firstLoad = !_storage;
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
            // The client is told before the exception leaves, whatever its type. The rethrow then
            // lets addSession() do its clean-up.
            session->sendTextFrame("loadstorage: failed");
            throw;
        }
        if (!_storage)
        {
            LOG_ERR("Failed to create Storage instance for [" << _docKey << "] in " << jailPath);
            return false;
        }
    }

    // The server-wide settings go first, so that the host's watermark text and the user's own
    // settings, applied in applyWopiFileInfo(), can override them.
    WatermarkSettings::applyConfiguration(*session, serverConfig());

    std::string userId;
    std::string username;
    std::string userExtraInfo;
    std::string templateSource;
    double fileInfoSeconds = 0;
    if (auto* wopiStorage = dynamic_cast<WopiStorage*>(_storage.get()))
    {
        // Asked for each session with that session's own authorization and cookies, because the
        // answer holds the rights and identity of one user, not only facts about the document.
        std::unique_ptr<WopiFileInfo> info = wopiStorage->getWOPIFileInfo(
            session->getAuthorization(), session->getCookies(), _lockCtx);
        applyWopiFileInfo(*session, std::move(info), userId, username, userExtraInfo,
                          templateSource, fileInfoSeconds);
    }
    else if (auto* localStorage = dynamic_cast<LocalStorage*>(_storage.get()))
    {
        const std::unique_ptr<LocalStorage::LocalFileInfo> info = localStorage->getLocalFileInfo();
        userId = info->getUserId();
        username = info->getUsername();
        // A conversion edits no stored file: the view-only formats bind editors, not the
        // commands a module runs on its copy.
        if (storesDocument())
            SessionPermissions::applyLocalReadOnly(
                *session, Poco::Path(_storage->getFileInfo().getFilename()).getExtension());
    }

    LOG_DBG("Setting username [" << FileUtil::anonymizeUsername(username) << "] and userId ["
                                 << FileUtil::anonymizeUsername(userId) << "] for session ["
                                 << sessionId << "]");
    session->setUserId(userId);
    session->setUserName(username);
    session->setUserExtraInfo(userExtraInfo);
    // Has to follow the watermark steps above, since the id is looked up by the session's final
    // watermark text.
    session->setCanonicalViewId(
        WatermarkSettings::viewIdFor(_watermarkViewIds, session->getWatermarkText()));

    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    if (fileInfo.getFilename().empty())
    {
        LOG_ERR("Invalid fileinfo for URI [" << uri << "].");
        return false;
    }

    // The first load records the storage time as the baseline. Later sessions compare against it,
    // which shows whether the file was changed in storage while it was open here.
    if (firstLoad)
    {
        _documentLastModifiedTime = fileInfo.getModifiedTime();
        LOG_DBG("Document timestamp: "
                << Util::getIso8601FracformatTime(_documentLastModifiedTime));
    }
    else
        checkChangedInStorage(session, fileInfo.getModifiedTime());
    // Sends the broker's recorded time, not the one just read, so after an outside change the
    // clients still see the time of the version they have open.
    sendLastModificationTime(session);

    // The short circuit keeps the fetch, the lock request and the pre-filter from running again
    // for a document that is already in the jail.
    if (!_storage->isLoaded() && !loadIntoJail(session, templateSource))
        return false;

    if (auto* wopiStorage = dynamic_cast<WopiStorage*>(_storage.get()))
    {
        // Adds the file info call to the download. With 0.25 s and 1.5 s the sum is 1.75:
        // _wopiDownloadDuration becomes 1750 ms and the client gets "1.750000". The cast cuts off
        // fractions of a millisecond.
        const double seconds = fileInfoSeconds + wopiStorage->getWopiDownloadDuration();
        _wopiDownloadDuration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        std::ostringstream stats;
        stats << "stats: wopiloadduration " << std::fixed << std::setprecision(6) << seconds;
        LOG_TRC("Sending to Client [" << stats.str() << "].");
        session->sendTextFrame(stats.str());
    }
    return true;
}

// Hands the user's data back through references, because load() sets it on the session in one
// place for both storage kinds. It takes ownership of info and passes it to the session at the
// end.
void DocumentBroker::applyWopiFileInfo(ClientSession& session, std::unique_ptr<WopiFileInfo> info,
                                       std::string& userId, std::string& username,
                                       std::string& userExtraInfo, std::string& templateSource,
                                       double& fileInfoSeconds)
{
    userId = info->getUserId();
    username = info->getUsername();
    userExtraInfo = info->getUserExtraInfo();
    templateSource = info->getTemplateSource();
    fileInfoSeconds = info->getCallDuration();
    if (!info->getWatermarkText().empty())
        session.setWatermarkText(info->getWatermarkText());

    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    const std::string extension = Poco::Path(fileInfo.getFilename()).getExtension();
    SessionPermissions::applyWopiReadOnly(session, info->getUserCanWrite(), extension);

    // May be null, in which case the address and the user's watermark are both left alone.
    const Poco::JSON::Object::Ptr extra = SessionPermissions::parseUserExtraInfo(userExtraInfo);
    if (extra)
    {
        if (extra->has("ip"))
        {
            const Poco::Dynamic::Var ip = extra->get("ip");
            // A JSON null arrives as an empty Var. The throw leaves load() and so refuses the
            // session.
            if (ip.isEmpty())
                throw std::runtime_error("UserExtraInfo ip is null");
            session.setClientAddr(ip.isString() ? ip.convert<std::string>() : ip.toString());
        }
        // Comes after the host's watermark text was set above, so the user's own settings have the
        // last word. getObject() gives null when the key is missing.
        const Poco::JSON::Object::Ptr watermark = extra->getObject("watermark");
        if (watermark)
            WatermarkSettings::applyUserWatermark(session, *watermark);
    }

    // Decided before the JSON is built, which reads isDocumentOwner() back from the session.
    const bool owner = SessionPermissions::isDocumentOwner(userId, fileInfo.getOwnerId());
    if (owner)
    {
        LOG_DBG("Session [" << session.getId() << "] is the document owner");
        session.setDocumentOwner(true);
    }
    // Either setting is enough: where a proxy in front ends the TLS connection, this server speaks
    // plain HTTP although the client uses HTTPS.
    const std::string json = SessionPermissions::wopiInfoJson(
        *info, fileInfo.getFilename(), ZORVWSD::SSLEnabled.get() || ZORVWSD::SSLTermination.get(),
        session.isDocumentOwner(), extra);
    LOG_TRC("Sending wopi info to client: " << json);
    session.sendTextFrame("wopi: " + json);
    // Moves info away, so every use of *info has to stand above this line.
    session.setWopiFileInfo(std::move(info));
    session.setIdentityFromStorage(true);
}

// Compares for inequality, so an older storage time counts as a change just like a newer one. The
// baseline is not updated here, so the next session to join finds the same difference again.
void DocumentBroker::checkChangedInStorage(const std::shared_ptr<ClientSession>& session,
                                           Util::StorageTime storageTime)
{
    LOG_TRC("Document modified time: " << Util::getIso8601FracformatTime(storageTime));
    const Util::StorageTime epoch;
    // A default-constructed time means "not known". Without a known time on both sides there is
    // nothing to compare.
    if (_documentLastModifiedTime == epoch || storageTime == epoch ||
        _documentLastModifiedTime == storageTime)
        return;
    LOG_DBG("Document " << _docKey << "] has been modified behind our back. "
                        << "Informing all clients. Expected: "
                        << Util::getIso8601FracformatTime(_documentLastModifiedTime)
                        << ", Actual: " << Util::getIso8601FracformatTime(storageTime));
    _documentChangedInStorage = true;
    // With unsaved edits the clients get a conflict error, as closing would lose work. Without
    // them they are told to close.
    const auto message = std::make_shared<Message>(
        isModified() ? "error: cmd=storage kind=documentconflict" : "close: documentconflict",
        Message::Dir::Out);
    // The joining session enters _sessions only after load() returns, so it is sent the message
    // directly.
    session->enqueueSendMessage(message);
    broadcastMessage(message);
}

void DocumentBroker::sendLastModificationTime(const std::shared_ptr<ClientSession>& session)
{
    if (_documentLastModifiedTime == Util::StorageTime())
        return;
    // Built once: the joining view and every view queue the same message. The others wait
    // for it: with thousands of views a write per view and join made joins cost their square.
    const auto message = std::make_shared<Message>(
        "lastmodtime: " + Util::getIso8601FracformatTime(_documentLastModifiedTime),
        Message::Dir::Out);
    session->enqueueSendMessage(message);
    broadcastHeldMessage(message);
}

// Fetches the file, locks it, runs the pre-filter and sets the jailed URIs the kit will use. An
// empty local path throws, while a failed pre-filter returns false.
bool DocumentBroker::loadIntoJail(const std::shared_ptr<ClientSession>& session,
                                  const std::string& templateSource)
{
    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    std::string localPath = _storage->loadStorageFileToLocal(
        session->getAuthorization(), session->getCookies(), _lockCtx, templateSource);
    if (localPath.empty())
        throw std::runtime_error("Failed to retrieve document from storage");

    // True only if the context reports a lock after this request, so the failure path below does
    // not release one that was never taken.
    bool lockedHere = false;
    if (!session->isReadOnly())
    {
        if (_storage->updateLockState(session->getAuthorization(), session->getCookies(),
                                      _lockCtx, true))
            lockedHere = _lockCtx.isLocked();
        else
        {
            LOG_ERR("Failed to lock!");
            // A refused lock does not stop the load: the session goes on and is given the reason.
            session->setLockFailed(_lockCtx.lockFailureReason());
        }
    }

    std::string outputPath;
    std::string newExtension;
    const PreFilter::Outcome outcome =
        PreFilter::apply(ZORVWSD::PluginConfigurations, localPath, _storage->getRootFilePath(),
                         PreFilterLimit, outputPath, newExtension);
    if (outcome == PreFilter::Outcome::Failed)
    {
        // The host would keep the document locked for a broker that never serves it.
        if (lockedHere)
            _storage->updateLockState(session->getAuthorization(), session->getCookies(),
                                      _lockCtx, false);
        return false;
    }
    if (outcome == PreFilter::Outcome::Converted)
    {
        // Later steps must use the converted file. The new extension is appended, not swapped in:
        // "plan.abc" converted to "odg" becomes "plan.abc.odg".
        _storage->setRootFilePath(outputPath);
        localPath += '.' + newExtension;
    }

    // Hashed after the pre-filter, so the log describes the file the kit opens, not the one
    // storage delivered.
    LOG_INF("SHA1 for DocKey [" << _docKey << "] of [" << FileUtil::anonymizeUrl(localPath)
                                << "]: " << fileSha1(_storage->getRootFilePath()));
    // The kit opens the jailed copy by URI: "#" and "?" must stay part of the path.
    std::string encoded;
    // For example "a#1.odt" becomes "a%231.odt"; unencoded, everything from "#" on would be read
    // as a fragment and the kit would look for "a".
    Poco::URI::encode(localPath, "#?", encoded);
    _uriJailed = Poco::URI(Poco::URI("file://"), encoded).toString();
    std::string encodedAnonym;
    Poco::URI::encode(FileUtil::anonymizeUrl(localPath), "#?", encodedAnonym);
    _uriJailedAnonym = Poco::URI(Poco::URI("file://"), encodedAnonym).toString();

    // The name as storage gives it, without the extension a conversion adds to localPath.
    _filename = fileInfo.getFilename();
    recordLoadedFile(!templateSource.empty());
    makeTileCache(_lastFileState.modified);
    return true;
}
