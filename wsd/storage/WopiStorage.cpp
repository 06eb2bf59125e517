#include "WopiStorage.hpp"

#include <chrono>
#include <fstream>

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Path.h>

#include "Anonymizer.hpp"
#include "Authorization.hpp"
#include "FileUtil.hpp"
#include "JsonUtil.hpp"
#include "LockContext.hpp"
#include "Log.hpp"
#include "ProofKey.hpp"
#include "TextUtil.hpp"
#include "TimeUtil.hpp"
#include "WopiCookies.hpp"
#include "WopiDownload.hpp"
#include "WopiExchange.hpp"
#include "WopiJson.hpp"
#include "WopiLog.hpp"
#include "WopiNames.hpp"
#include "WopiPutFile.hpp"
#include "WopiRequest.hpp"
#include "ZORVWSD.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
using Result = StorageBase::SaveResult::Result;
using Poco::Net::HTTPMessage;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

/// The local name of a document whose host name leaves nothing safe.
const std::string FallbackLocalName = "document";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool readReuseCookies()
{
    const Poco::Util::LayeredConfiguration* config = Wopi::serverConfig();
    return config && config->getBool("storage.wopi.reuse_cookies", false);
}

/// The names of the headers the credentials set: their values stay out of the log.
std::set<std::string> credentialHeaderNames(const Authorization& auth)
{
    std::set<std::string> names;
    HTTPRequest probe;
    try
    {
        auth.authorizeRequest(probe);
    }
    catch (const BadRequestException&)
    {
    }
    for (const auto& header : probe)
        names.insert(header.first);
    return names;
}

Poco::URI withContents(const Poco::URI& uri)
{
    Poco::URI copy(uri);
    copy.setPath(copy.getPath() + "/contents");
    return copy;
}

/// A URL from the host's answer; a syntax error would quote it (and its signed query).
Poco::URI parseUrl(const std::string& url, const std::string& uriAnonym)
{
    try
    {
        return Poco::URI(url);
    }
    catch (const Poco::SyntaxException&)
    {
        throw StorageConnectionException("Invalid URL [" + uriAnonym + "].");
    }
}

/// The upload answer for the log: secret values and URL queries hidden, and with
/// anonymisation the new file's name replaced.
std::string bodyForLog(const std::string& body)
{
    try
    {
        Poco::JSON::Object::Ptr object;
        if (JsonUtil::parseJSON(body, object))
        {
            if (ZORVWSD::AnonymizeUserData && object->has("Url") && object->has("Name"))
            {
                std::string url;
                Poco::URI::decode(JsonUtil::getJSONValue<std::string>(object, "Url"), url);
                const std::string fileId = Util::getFilenameFromURL(url);
                const std::string name = JsonUtil::getJSONValue<std::string>(object, "Name");
                Util::mapAnonymized(fileId, fileId);
                Util::mapAnonymized(Util::getFilenameFromURL(name), fileId);
                object->set("Name", FileUtil::anonymizeUrl(name));
            }
            return Wopi::jsonForLog(object);
        }
    }
    catch (const Poco::Exception&)
    {
    }
    return Wopi::answerForLog(body);
}

/// The headers that name the new file of a save as or a rename.
Wopi::Headers newNameHeaders(bool isRename, const std::string& fileName, std::int64_t size)
{
    const std::string target = Wopi::toUtf7(fileName);
    if (isRename)
        return { { "X-WOPI-Override", "RENAME_FILE" }, { "X-WOPI-RequestedName", target } };
    return { { "X-WOPI-Override", "PUT_RELATIVE" },
             { "X-WOPI-Size", std::to_string(size) },
             { "X-WOPI-SuggestedTarget", target } };
}

/// Extended data comes from the client: control characters would split the header.
std::string safeExtendedData(const std::string& data)
{
    if (!Wopi::hasControlCharacters(data))
        return data;
    LOG_WRN("Extended data holding control characters is not sent to the storage.");
    return std::string();
}
} // namespace

WopiStorage::WopiStorage(const Poco::URI& uri, const std::string& localStorePath,
                         const std::string& jailPath)
    : StorageBase(uri, localStorePath, jailPath)
    , _reuseCookies(readReuseCookies())
{
    LOG_INF("WopiStorage ctor with localStorePath: ["
            << localStorePath << "], jailPath: [" << jailPath << "], uri: ["
            << FileUtil::anonymizeUrl(uri.toString()) << "], reuseCookies: ["
            << (_reuseCookies ? "true" : "false") << "].");
}

void WopiStorage::initHttpRequest(HTTPRequest& request, const Poco::URI& uri,
                                  const Authorization& auth, const std::string& cookies) const
{
    request.set("User-Agent", UserAgent);
    if (!Wopi::isSameOrigin(uri, getUri()))
    {
        LOG_DBG("No credentials, proof or cookies for [" << Wopi::urlForLog(uri.toString())
                                                         << "]: it is not the WOPI host.");
        return;
    }

    auth.authorizeRequest(request);
    for (const auto& header : GetProofHeaders(Wopi::accessToken(uri), uri.toString()))
        request.set(header.first, header.second);
    if (_reuseCookies)
        Wopi::addStorageReuseCookie(request, cookies);
}

std::unique_ptr<WopiStorage::WOPIFileInfo>
WopiStorage::getWOPIFileInfo(const Authorization& auth, const std::string& cookies,
                             LockContext& lockCtx)
{
    Poco::URI uriObject(getUri());
    auth.authorizeURI(uriObject);
    const std::string uriAnonym = Wopi::uriForLog(getUri());
    LOG_DBG("Getting info for wopi uri [" << uriAnonym << "].");

    std::string body;
    double callDuration = 0;
    try
    {
        HTTPRequest request(HTTPRequest::HTTP_GET, uriObject.getPathAndQuery(),
                            HTTPMessage::HTTP_1_1);
        initHttpRequest(request, uriObject, auth, cookies);

        const Clock::time_point start = Clock::now();
        std::unique_ptr<Poco::Net::HTTPClientSession> session = getHTTPClientSession(uriObject);
        Wopi::Exchange exchange(*session, ConnectionTimeout);
        exchange.send(request);
        LOG_TRC("WOPI::CheckFileInfo request header for URI ["
                << uriAnonym << "]:\n"
                << Wopi::headersForLog(request, credentialHeaderNames(auth)));

        const HTTPResponse& response = exchange.receiveHead();
        callDuration = secondsSince(start);
        const int status = exchange.status();
        LOG_TRC("WOPI::CheckFileInfo response header for URI ["
                << uriAnonym << "]: " << status << '\n'
                << Wopi::headersForLog(response));

        if (status != HTTPResponse::HTTP_OK)
        {
            LOG_ERR("WOPI::CheckFileInfo failed with " << status << ' '
                                                       << Wopi::answerForLog(response.getReason()));
            throw StorageConnectionException("WOPI::CheckFileInfo failed");
        }
        body = exchange.receiveBody();
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Cannot get file info from WOPI storage uri [" << uriAnonym << "]. Error: "
                                                               << Wopi::errorText(exc));
        throw;
    }
    catch (const BadRequestException&)
    {
        LOG_ERR("Cannot get file info from WOPI storage uri ["
                << uriAnonym << "]. Error:  Failed HTTP request authorization");
    }

    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(body, object))
    {
        LOG_ERR("WOPI::CheckFileInfo ("
                << callDuration * 1000
                << " ms) failed or no valid JSON payload returned. Access denied. "
                   "Original response: ["
                << (ZORVWSD::AnonymizeUserData ? "obfuscated" : Wopi::answerForLog(body))
                << "].");
        throw UnauthorizedRequestException("Access denied. WOPI::CheckFileInfo failed on: "
                                           + uriAnonym);
    }

    readCheckFileInfo(object);
    auto info = std::make_unique<WOPIFileInfo>(getFileInfo().getOwnerId(),
                                               getFileInfo().getFilename(), callDuration, object);
    if (info->getSupportsLocks())
        lockCtx.initSupportsLocks();
    _fileUrl = info->getFileUrl();
    return info;
}

void WopiStorage::readCheckFileInfo(const Poco::JSON::Object::Ptr& object)
{
    std::string ownerId;
    std::string filename;
    std::string modifiedTime;
    Wopi::findJSONValue(object, "OwnerId", ownerId);
    Wopi::findJSONValue(object, "BaseFileName", filename);
    // The document is stored under this name: past the file system's limit its download would
    // fail with the jail's path in the error that the client is shown.
    if (filename.size() > MaxFileNameBytes)
        throw StorageConnectionException("The storage's file name is longer than "
                                         + std::to_string(MaxFileNameBytes) + " bytes.");
    Wopi::findJSONValue(object, "LastModifiedTime", modifiedTime);
    setFileInfo(
        FileInfo(filename, ownerId, Util::iso8601ToStorageTime(modifiedTime, "LastModifiedTime")));

    // Later log lines show the host's file id in place of the document's name.
    if (ZORVWSD::AnonymizeUserData)
        Util::mapAnonymized(Util::getFilenameFromURL(filename),
                            Util::getFilenameFromURL(getUri().toString()));
}

bool WopiStorage::updateLockState(const Authorization& auth, const std::string& cookies,
                                  LockContext& lockCtx, bool lock)
{
    lockCtx.setLockFailureReason(std::string());
    if (!lockCtx.supportsLocks())
        return true;

    Poco::URI uriObject(getUri());
    auth.authorizeURI(uriObject);
    const std::string uriAnonym = Wopi::uriForLog(getUri());
    const std::string name = lock ? "WOPI::Lock" : "WOPI::Unlock";
    LOG_DBG(name << " requesting: " << uriAnonym);

    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = getHTTPClientSession(uriObject);
        HTTPRequest request(HTTPRequest::HTTP_POST, uriObject.getPathAndQuery(),
                            HTTPMessage::HTTP_1_1);
        initHttpRequest(request, uriObject, auth, cookies);
        request.set("X-WOPI-Override", lock ? "LOCK" : "UNLOCK");
        request.set("X-WOPI-Lock", lockCtx.lockToken());
        const std::string extendedData = safeExtendedData(getExtendedData());
        if (!extendedData.empty())
            request.set("X-ZORV-WOPI-ExtendedData", extendedData);
        request.setContentLength(0);
        Wopi::Exchange exchange(*session, ConnectionTimeout);
        exchange.send(request);

        const HTTPResponse& response = exchange.receiveHead();
        const std::string body = exchange.receiveBody();
        const int status = exchange.status();
        LOG_INF(name << " response: " << Wopi::answerForLog(body) << " status " << status);

        if (status == HTTPResponse::HTTP_OK)
        {
            lockCtx.setLocked(lock, Clock::now());
            return true;
        }

        const std::string reason = response.get("X-WOPI-LockFailureReason", "");
        if (!reason.empty())
            lockCtx.setLockFailureReason(reason);
        LOG_WRN("Un-successful " << name << " with status " << status
                                 << (reason.empty()
                                         ? ""
                                         : ", failure reason: \"" + Wopi::answerForLog(reason) + '"')
                                 << " and response: " << Wopi::answerForLog(body));
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Cannot " << name << " uri [" << uriAnonym << "]. Error: " << Wopi::errorText(exc));
    }
    catch (const BadRequestException&)
    {
        LOG_ERR("Cannot " << name << " uri [" << uriAnonym
                          << "]. Error: Failed HTTP request authorization");
    }
    return false;
}

std::string WopiStorage::loadStorageFileToLocal(const Authorization& auth,
                                                const std::string& cookies, LockContext&,
                                                const std::string& templateUri)
{
    if (!templateUri.empty())
    {
        const std::string uriAnonym = Wopi::urlForLog(templateUri);
        LOG_INF("WOPI::GetFile template source: " << uriAnonym);
        try
        {
            return downloadDocument(parseUrl(templateUri, uriAnonym), uriAnonym, auth, cookies);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Could not download template from [" << uriAnonym << "]. Error: "
                                                         << Wopi::errorText(exc));
            throw;
        }
    }

    if (!_fileUrl.empty())
    {
        const std::string uriAnonym = Wopi::urlForLog(_fileUrl);
        LOG_INF("WOPI::GetFile using FileUrl: " << uriAnonym);
        try
        {
            return downloadDocument(parseUrl(_fileUrl, uriAnonym), uriAnonym, auth, cookies);
        }
        catch (const StorageSpaceLowException&)
        {
            throw;
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Could not download document from WOPI FileUrl ["
                    << uriAnonym << "]. Will use default URL. Error: " << Wopi::errorText(exc));
        }
    }

    return downloadDefault(auth, cookies);
}

std::string WopiStorage::downloadDefault(const Authorization& auth, const std::string& cookies)
{
    Poco::URI uriObject = withContents(getUri());
    auth.authorizeURI(uriObject);
    const std::string uriAnonym = Wopi::uriForLog(getUri(), "/contents");
    LOG_INF("WOPI::GetFile using default URI: " << uriAnonym);
    try
    {
        return downloadDocument(uriObject, uriAnonym, auth, cookies);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Cannot download document from WOPI storage uri [" << uriAnonym << "]. Error: "
                                                                   << Wopi::errorText(exc));
        throw;
    }
}

std::string WopiStorage::downloadDocument(const Poco::URI& uri, const std::string& uriAnonym,
                                          const Authorization& auth, const std::string& cookies)
{
    const Clock::time_point start = Clock::now();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = getHTTPClientSession(uri);
        HTTPRequest request(HTTPRequest::HTTP_GET, uri.getPathAndQuery(), HTTPMessage::HTTP_1_1);
        initHttpRequest(request, uri, auth, cookies);
        // The head comes within the time-out, the whole document within the load limit.
        Wopi::Exchange exchange(*session, ConnectionTimeout, UINT64_MAX);
        exchange.send(request);

        const HTTPResponse& response = exchange.receiveHead();
        _wopiDownloadDuration += secondsSince(start);
        LOG_TRC("WOPI::GetFile response header for URI [" << uriAnonym << "]:\n"
                                                          << Wopi::headersForLog(response));

        const int status = exchange.status();
        if (status != HTTPResponse::HTTP_OK)
        {
            const std::string shown = Wopi::answerForLog(exchange.receiveBody());
            LOG_ERR("WOPI::GetFile failed with " << status << ' ' << shown);
            throw StorageConnectionException("WOPI::GetFile failed: " + shown);
        }

        std::string name = safeLocalName(getFileInfo().getFilename());
        if (name.empty())
            name = FallbackLocalName;
        const std::string path = Poco::Path(getLocalRootPath(), name).toString();
        const Clock::time_point deadline
            = LoadTimeout.count() > 0 ? start + LoadTimeout : Clock::time_point::max();
        const std::uint64_t size = Wopi::saveDownload(
            [&](std::string& block) { return exchange.nextBodyBlock(block, deadline); }, path);

        setRootFilePath(path);
        LOG_INF("WOPI::GetFile downloaded " << size << " bytes from [" << uriAnonym << "] -> "
                                            << getRootFilePathAnonym() << " in "
                                            << secondsSince(start) << 's');
        setLoaded(true);
        return ZORVWSD::NoCapsForKit ? path : Poco::Path(getJailPath(), name).toString();
    }
    catch (const Poco::Net::MessageException& exc)
    {
        // An answer that did not come whole: its bytes never become the document.
        LOG_ERR("Cannot load document from WOPI storage uri [" << uriAnonym << "]. Error: "
                                                               << Wopi::errorText(exc));
        throw StorageConnectionException("WOPI::GetFile failed: " + exc.message());
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Cannot load document from WOPI storage uri [" << uriAnonym << "]. Error: "
                                                               << Wopi::errorText(exc));
        throw;
    }
    catch (const BadRequestException&)
    {
        LOG_ERR("Cannot load document from WOPI storage uri ["
                << uriAnonym << "]. Error: Failed HTTP request authorization");
        throw UnauthorizedRequestException("WOPI::GetFile failed: no credentials for ["
                                           + uriAnonym + "].");
    }
}

StorageBase::SaveResult WopiStorage::saveLocalFileToStorage(const Authorization& auth,
                                                            const std::string& cookies,
                                                            LockContext& lockCtx,
                                                            const std::string& saveAsPath,
                                                            const std::string& saveAsFilename,
                                                            bool isRename)
{
    const bool isSaveAs = !saveAsPath.empty() && !saveAsFilename.empty();
    const bool isNewName = isSaveAs || isRename;
    const std::string operation
        = isSaveAs ? "WOPI::PutRelativeFile" : (isRename ? "WOPI::RenameFile" : "WOPI::PutFile");
    const std::string filePath = isSaveAs ? saveAsPath : getRootFilePath();
    const std::string filePathAnonym = FileUtil::anonymizeUrl(filePath);

    if (isNewName && Wopi::hasControlCharacters(saveAsFilename))
    {
        LOG_ERR(operation << " refused: the new file name holds control characters.");
        return SaveResult(Result::SAVEFAILED);
    }

    // A document that cannot be read would go out as an empty or short body.
    const std::int64_t size = getFileSize(filePath);
    if (size < 0)
    {
        LOG_ERR(operation << " cannot read the document [" << filePathAnonym << "].");
        return SaveResult(Result::SAVEFAILED);
    }

    Poco::URI uriObject = isNewName ? getUri() : withContents(getUri());
    auth.authorizeURI(uriObject);
    const std::string uriAnonym = Wopi::uriForLog(getUri(), isNewName ? "" : "/contents");
    LOG_INF("Uploading URI via WOPI [" << uriAnonym << "] from [" << filePathAnonym << "].");

    SaveResult result(Result::SAVEFAILED);
    try
    {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<Poco::Net::HTTPClientSession> session = getHTTPClientSession(uriObject);
        HTTPRequest request(HTTPRequest::HTTP_POST, uriObject.getPathAndQuery(),
                            HTTPMessage::HTTP_1_1);
        initHttpRequest(request, uriObject, auth, cookies);

        const Wopi::Headers headers = isNewName ? newNameHeaders(isRename, saveAsFilename, size)
                                                : Wopi::putFileHeaders(putFileState(lockCtx));
        for (const auto& header : headers)
            request.set(header.first, header.second);
        request.setContentType("application/octet-stream");
        request.setContentLength64(size);

        Wopi::Exchange exchange(*session, ConnectionTimeout);
        std::ifstream ifs(filePath, std::ios::binary);
        if (!exchange.send(request, ifs, static_cast<std::uint64_t>(size)))
        {
            LOG_ERR(operation << " could not send all " << size << " bytes of ["
                              << filePathAnonym << "]: the document changed while uploading.");
            return result;
        }

        const HTTPResponse& response = exchange.receiveHead();
        _wopiUploadDuration = secondsSince(start);
        const std::string body = exchange.receiveBody();
        const int status = exchange.status();
        result.setErrorMsg(body);

        LOG_INF(operation << " response: " << bodyForLog(body));
        LOG_INF(operation << " uploaded " << size << " bytes from [" << filePathAnonym << "] -> ["
                          << uriAnonym << "]: " << status << ' '
                          << Wopi::answerForLog(response.getReason()));
        uploadAnswer(result, status, body, operation, uriAnonym, isNewName);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Cannot save file to WOPI storage uri [" << uriAnonym << "]. Error: "
                                                         << Wopi::errorText(exc));
    }
    catch (const BadRequestException&)
    {
        LOG_ERR("Cannot save file to WOPI storage uri ["
                << uriAnonym << "]. Error: Failed HTTP request authorization");
        result.setResult(Result::SAVEFAILED);
    }
    return result;
}

Wopi::PutFileState WopiStorage::putFileState(const LockContext& lockCtx) const
{
    Wopi::PutFileState state;
    state.supportsLocks = lockCtx.supportsLocks();
    state.lockToken = lockCtx.lockToken();
    state.isUserModified = isUserModified();
    state.isAutosave = isAutosave();
    state.isExitSave = isExitSave();
    state.extendedData = safeExtendedData(getExtendedData());
    state.modifiedTime = getFileInfo().getModifiedTime();
    state.forceSave = getForceSave();
    return state;
}

void WopiStorage::uploadAnswer(SaveResult& result, int status, const std::string& body,
                               const std::string& operation, const std::string& uriAnonym,
                               bool isNewName)
{
    result.setResult(Wopi::resultForStatus(status));
    if (status == HTTPResponse::HTTP_OK)
        uploadSucceeded(result, body, operation, isNewName);
    else if (status == HTTPResponse::HTTP_CONFLICT)
    {
        if (Wopi::isDocumentConflict(body, operation))
            result.setResult(Result::DOCUMENTCONFLICT);
    }
    else if (result.getResult() == Result::SAVEFAILED)
        LOG_ERR("Unexpected response to " << operation << " : " << status
                                          << "Cannot save file to WOPI storage uri [" << uriAnonym
                                          << "]. Error: ");
}

void WopiStorage::uploadSucceeded(SaveResult& result, const std::string& body,
                                  const std::string& operation, bool isNewName)
{
    Poco::JSON::Object::Ptr object;
    bool parsed = false;
    try
    {
        parsed = JsonUtil::parseJSON(body, object);
    }
    catch (const Poco::Exception&)
    {
    }
    if (!parsed)
    {
        LOG_WRN("Invalid or missing JSON in " << operation << " HTTP_OK response.");
        return;
    }

    updateModifiedTime(object, operation);
    if (isNewName)
    {
        const std::string name = JsonUtil::getJSONValue<std::string>(object, "Name");
        const std::string url = JsonUtil::getJSONValue<std::string>(object, "Url");
        LOG_TRC(operation << " returns Name [" << FileUtil::anonymizeUrl(name) << "].");
        LOG_TRC(operation << " returns Url [" << Wopi::urlForLog(url) << "].");
        result.setSaveAsResult(name, url);
    }
    forceSave(false);
}

void WopiStorage::updateModifiedTime(const Poco::JSON::Object::Ptr& object,
                                     const std::string& operation)
{
    // Without the host's new time the next save would send the epoch and look conflicting.
    if (!object->has("LastModifiedTime"))
    {
        LOG_WRN(operation << " answer has no LastModifiedTime: the previous modified time stays.");
        return;
    }

    const std::string text = JsonUtil::getJSONValue<std::string>(object, "LastModifiedTime");
    LOG_TRC(operation << " returns LastModifiedTime [" << text << "].");
    const Util::StorageTime time = Util::iso8601ToStorageTime(text, "LastModifiedTime");
    if (time == Util::StorageTime())
    {
        LOG_WRN(operation << " answer has an invalid LastModifiedTime: the previous modified time "
                             "stays.");
        return;
    }

    FileInfo info = getFileInfo();
    info.setModifiedTime(time);
    setFileInfo(info);
}
