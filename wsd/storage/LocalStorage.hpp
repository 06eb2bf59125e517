// Documents on the server's own file system.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Storage.hpp"

// Thread: the document's broker thread.
class LocalStorage : public StorageBase
{
public:
    /// The synthetic identity of a local user.
    // Thread: any; a value.
    class LocalFileInfo
    {
    public:
        LocalFileInfo(const std::string& userId, const std::string& username)
            : _userId(userId)
            , _username(username)
        {
        }

        const std::string& getUserId() const { return _userId; }
        const std::string& getUsername() const { return _username; }

    private:
        std::string _userId;
        std::string _username;
    };

    LocalStorage(const Poco::URI& uri, const std::string& localStorePath,
                 const std::string& jailPath);

    /// Also stores the file's information; throws when the file is missing.
    std::unique_ptr<LocalFileInfo> getLocalFileInfo();

    /// Local files have no lock.
    bool updateLockState(const Authorization&, const std::string&, LockContext&, bool) override
    {
        return true;
    }

    /// Hard-links the file into the jail, or copies it when linking is impossible.
    std::string loadStorageFileToLocal(const Authorization& auth, const std::string& cookies,
                                       LockContext& lockCtx,
                                       const std::string& templateUri) override;

    /// Copies the jailed file back whenever it is no longer the stored file's link (it was
    /// copied in, or the kit replaced it); save-as and rename are refused with SAVEFAILED, as
    /// they would otherwise replace the document itself.
    SaveResult saveLocalFileToStorage(const Authorization& auth, const std::string& cookies,
                                      LockContext& lockCtx, const std::string& saveAsPath,
                                      const std::string& saveAsFilename, bool isRename) override;

    bool isCopy() const { return _isCopy; }

    /// Numbers the local users of the process.
    static std::atomic<std::uint32_t> LastLocalStorageId;

private:
    /// Links, else copies, the public file to the jailed path unless a file is there already.
    void bringIntoJail(const std::string& publicPath);
    /// Whether the jailed file is a regular file that is not the stored file itself.
    bool jailedFileIsApart(const std::string& publicPath) const;

    bool _isCopy = false;
};
