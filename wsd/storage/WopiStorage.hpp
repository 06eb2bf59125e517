// Documents on a WOPI host.
#pragma once

#include <string>

#include "Storage.hpp"

// Thread: the document's broker thread.
class WopiStorage : public StorageBase
{
public:
    WopiStorage(const Poco::URI& uri, const std::string& localStorePath,
                const std::string& jailPath);

    bool updateLockState(const Authorization& auth, const std::string& cookies,
                         LockContext& lockCtx, bool lock) override;

    std::string loadStorageFileToLocal(const Authorization& auth, const std::string& cookies,
                                       LockContext& lockCtx,
                                       const std::string& templateUri) override;

    SaveResult saveLocalFileToStorage(const Authorization& auth, const std::string& cookies,
                                      LockContext& lockCtx, const std::string& saveAsPath,
                                      const std::string& saveAsFilename, bool isRename) override;
};
