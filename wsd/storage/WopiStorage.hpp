// Documents on a WOPI host: CheckFileInfo, GetFile, PutFile and its save-as and rename forms,
// Lock and Unlock, each a blocking exchange with the host.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "Storage.hpp"
#include "WopiFileInfo.hpp"
#include "WopiPutFile.hpp"

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: the document's broker thread.
class WopiStorage : public StorageBase
{
public:
    using WOPIFileInfo = WopiFileInfo;

    /// The agent every WOPI request names.
    static constexpr const char* UserAgent = "ZORVWSD WOPI Agent 3.1.0";

    WopiStorage(const Poco::URI& uri, const std::string& localStorePath,
                const std::string& jailPath);

    /// CheckFileInfo for one user. Also replaces the file information, takes the host's
    /// FileUrl for GetFile and enables locking when the host supports it. Throws
    /// StorageConnectionException for a status other than 200 and UnauthorizedRequestException
    /// for an answer without JSON (or a session without credentials).
    std::unique_ptr<WOPIFileInfo> getWOPIFileInfo(const Authorization& auth,
                                                  const std::string& cookies,
                                                  LockContext& lockCtx);

    /// Lock or Unlock; true when the host agreed or does not support locks. A refusal keeps
    /// the host's "X-WOPI-LockFailureReason" in the lock context.
    bool updateLockState(const Authorization& auth, const std::string& cookies,
                         LockContext& lockCtx, bool lock) override;

    /// GetFile from the template source, else the FileUrl (falling back to the document's
    /// contents), else the contents. Every failure throws: nothing half-loaded is returned.
    std::string loadStorageFileToLocal(const Authorization& auth, const std::string& cookies,
                                       LockContext& lockCtx,
                                       const std::string& templateUri) override;

    /// PutFile, PutRelativeFile (save as) or RenameFile; the host's status decides the result.
    SaveResult saveLocalFileToStorage(const Authorization& auth, const std::string& cookies,
                                      LockContext& lockCtx, const std::string& saveAsPath,
                                      const std::string& saveAsFilename, bool isRename) override;

    /// One download into the document's directory; returns the path for the kit.
    std::string downloadDocument(const Poco::URI& uri, const std::string& uriAnonym,
                                 const Authorization& auth, const std::string& cookies);

    /// The set-up of every WOPI request: the User-Agent, and for the WOPI host itself (same
    /// scheme, host and port as the document URI) the credentials, the proof headers and the
    /// reuse cookies. Another host gets none of them. Throws BadRequestException when the
    /// session has no credentials for the WOPI host.
    void initHttpRequest(Poco::Net::HTTPRequest& request, const Poco::URI& uri,
                         const Authorization& auth, const std::string& cookies) const;

    const std::string& getFileUrl() const { return _fileUrl; }
    /// Seconds spent in GetFile attempts that received an answer.
    double getWopiDownloadDuration() const { return _wopiDownloadDuration; }
    /// Seconds of the last upload.
    double getWopiUploadDuration() const { return _wopiUploadDuration; }
    bool getReuseCookies() const { return _reuseCookies; }

private:
    std::string downloadDefault(const Authorization& auth, const std::string& cookies);
    /// A BaseFileName longer than this refuses the load.
    static constexpr std::size_t MaxFileNameBytes = 255;
    /// The record of the answer; throws for a file name the jail cannot hold.
    void readCheckFileInfo(const Poco::JSON::Object::Ptr& object);
    Wopi::PutFileState putFileState(const LockContext& lockCtx) const;
    void uploadAnswer(SaveResult& result, int status, const std::string& body,
                      const std::string& operation, const std::string& uriAnonym,
                      bool isNewName);
    void uploadSucceeded(SaveResult& result, const std::string& body,
                         const std::string& operation, bool isNewName);
    void updateModifiedTime(const Poco::JSON::Object::Ptr& object, const std::string& operation);

    std::string _fileUrl;
    double _wopiDownloadDuration = 0;
    double _wopiUploadDuration = 0;
    bool _reuseCookies;
};
