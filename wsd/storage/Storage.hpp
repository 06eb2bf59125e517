// Storage back ends: what every storage shares, the storage settings and the choice of storage
// for a document URI.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <Poco/URI.h>

#include "LocalRoots.hpp"
#include "RegexListMatcher.hpp"
#include "StorageExceptions.hpp"
#include "TimeUtil.hpp"

class Authorization;
class LockContext;

namespace Poco
{
namespace Net
{
class HTTPClientSession;
} // namespace Net
namespace Util
{
class LayeredConfiguration;
} // namespace Util
} // namespace Poco

// Thread: the document's broker thread; the statics are set by the main thread at start-up,
// then only read (from broker threads and request threads).
class StorageBase
{
public:
    /// What the storage says of the file.
    // Thread: any; a value.
    class FileInfo
    {
    public:
        FileInfo(const std::string& filename, const std::string& ownerId,
                 Util::StorageTime modifiedTime)
            : _filename(filename)
            , _ownerId(ownerId)
            , _modifiedTime(modifiedTime)
        {
        }

        const std::string& getFilename() const { return _filename; }
        const std::string& getOwnerId() const { return _ownerId; }
        Util::StorageTime getModifiedTime() const { return _modifiedTime; }
        void setModifiedTime(Util::StorageTime time) { _modifiedTime = time; }

    private:
        std::string _filename;
        std::string _ownerId;
        /// The epoch while unknown.
        Util::StorageTime _modifiedTime;
    };

    /// The outcome of an upload; never an exception.
    // Thread: any; a value.
    class SaveResult
    {
    public:
        enum Result
        {
            OK,
            SAVEDISKFULL,
            CODE401,
            CODE403,
            DOCUMENTCONFLICT,
            CONFLICT,
            SAVEFAILED,
            CODE404,
            CODE413,
            CODE500,
            CODE501,
            CODE499,
            CODE551
        };

        explicit SaveResult(Result result)
            : _result(result)
        {
        }

        Result getResult() const { return _result; }
        void setResult(Result result) { _result = result; }

        const std::string& getSaveAsName() const { return _saveAsName; }
        const std::string& getSaveAsUrl() const { return _saveAsUrl; }
        /// The host's new name and URL as clients get them: the name one line of valid UTF-8
        /// cut to MaxSaveAsNameBytes; the URL dropped (left empty) unless it is an http or https
        /// URL of one line of valid UTF-8 within MaxSaveAsUrlBytes.
        void setSaveAsResult(const std::string& name, const std::string& url);
        static constexpr std::size_t MaxSaveAsNameBytes = 255;
        static constexpr std::size_t MaxSaveAsUrlBytes = 8192;

        /// The storage's answer body, reported to the clients after a failed save.
        const std::string& getErrorMsg() const { return _errorMsg; }
        void setErrorMsg(const std::string& msg) { _errorMsg = msg; }

        /// The text of the warning sent for CONFLICT and CODE499.
        const std::string& getMessage() const { return _message; }
        void setMessage(const std::string& message) { _message = message; }

    private:
        Result _result;
        std::string _saveAsName;
        std::string _saveAsUrl;
        std::string _errorMsg;
        std::string _message;
    };

    /// Who asks for a storage: a client's document URI never gets what only the server's own
    /// conversions may have.
    enum class Requester
    {
        Client,
        Conversion
    };

    StorageBase(const Poco::URI& uri, const std::string& localStorePath,
                const std::string& jailPath);
    virtual ~StorageBase();

    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;

    /// Takes (lock) or releases the storage's lock on the document; false when refused.
    virtual bool updateLockState(const Authorization& auth, const std::string& cookies,
                                 LockContext& lockCtx, bool lock) = 0;

    /// Brings the document to its local copy; returns the path under which the kit sees it.
    virtual std::string loadStorageFileToLocal(const Authorization& auth,
                                               const std::string& cookies, LockContext& lockCtx,
                                               const std::string& templateUri) = 0;

    /// Uploads the local copy: in place, as a new file (save-as path and name), or as a rename.
    virtual SaveResult saveLocalFileToStorage(const Authorization& auth,
                                              const std::string& cookies, LockContext& lockCtx,
                                              const std::string& saveAsPath,
                                              const std::string& saveAsFilename,
                                              bool isRename) = 0;

    const Poco::URI& getUri() const { return _uri; }
    const std::string& getLocalStorePath() const { return _localStorePath; }
    const std::string& getJailPath() const { return _jailPath; }

    const std::string& getRootFilePath() const { return _jailedFilePath; }
    const std::string& getRootFilePathAnonym() const { return _jailedFilePathAnonym; }
    /// Also sets the anonymised form used in logs.
    void setRootFilePath(const std::string& path);

    const FileInfo& getFileInfo() const { return _fileInfo; }
    void setFileInfo(const FileInfo& fileInfo) { _fileInfo = fileInfo; }

    bool isLoaded() const { return _isLoaded; }
    void setLoaded(bool loaded) { _isLoaded = loaded; }

    bool getForceSave() const { return _forceSave; }
    void forceSave(bool force = true) { _forceSave = force; }

    bool isUserModified() const { return _isUserModified; }
    void setUserModified(bool modified) { _isUserModified = modified; }
    bool isAutosave() const { return _isAutosave; }
    void setIsAutosave(bool autosave) { _isAutosave = autosave; }
    bool isExitSave() const { return _isExitSave; }
    void setIsExitSave(bool exitSave) { _isExitSave = exitSave; }

    const std::string& getExtendedData() const { return _extendedData; }
    void setExtendedData(const std::string& data) { _extendedData = data; }

    /// The document directory on the server's side, created with its parents when missing.
    std::string getLocalRootPath() const;

    /// Reads the storage settings and sets up the TLS client of storage requests; on the main
    /// thread during start-up. Throws when the client's private key cannot be loaded.
    static void initialize();
    static void initialize(const Poco::Util::LayeredConfiguration& config);
    /// Releases the TLS client set-up; once, at the end of the process.
    static void cleanup();

    /// The storage for a document URI; throws UnauthorizedRequestException for a WOPI host
    /// that is not allowed and BadRequestException when no storage serves the URI.
    static std::unique_ptr<StorageBase> create(const Poco::URI& uri, const std::string& jailRoot,
                                               const std::string& jailPath,
                                               Requester requester = Requester::Client);

    /// Whether the host may be used as a WOPI host (false while WOPI storage is disabled).
    static bool allowedWopiHost(const std::string& host);

    /// A session to the URI's host and port: HTTPS for an "https" URI, always; the timeouts are
    /// the configured connection timeout.
    static std::unique_ptr<Poco::Net::HTTPClientSession> getHTTPClientSession(const Poco::URI& uri);

    /// The size in bytes, -1 when the file cannot be opened.
    static std::int64_t getFileSize(const std::string& path);

    /// A name that stays inside the directory it is joined to: the last path element with
    /// control characters replaced by '_'; empty when that leaves "", "." or "..".
    static std::string safeLocalName(const std::string& name);

    static bool FilesystemEnabled;
    /// Where local documents must lie ("storage.filesystem.root[N]"); unset, anywhere.
    static LocalRoots LocalDocumentRoots;
    static bool WopiEnabled;
    /// The URI scheme decides between HTTP and HTTPS (an "https" URI is HTTPS in any case).
    static bool SSLAsScheme;
    static bool SSLEnabled;
    /// WOPI hosts: allowed or blocked texts or expressions; nothing is allowed by default.
    static Util::RegexListMatcher WopiHosts;
    /// Connection, send and receive timeout of every storage session, and the bound of each
    /// whole answer but a download's body ("net.connection_timeout_secs").
    static std::chrono::seconds ConnectionTimeout;
    /// The bound of a whole download ("per_document.limit_load_secs"); none when not positive.
    static std::chrono::seconds LoadTimeout;

private:
    const Poco::URI _uri;
    const std::string _localStorePath;
    const std::string _jailPath;
    std::string _jailedFilePath;
    std::string _jailedFilePathAnonym;
    FileInfo _fileInfo;
    bool _isLoaded = false;
    bool _forceSave = false;
    bool _isUserModified = false;
    bool _isAutosave = false;
    bool _isExitSave = false;
    std::string _extendedData;
};
