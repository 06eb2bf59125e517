#include "WopiStorage.hpp"

#include <stdexcept>

WopiStorage::WopiStorage(const Poco::URI& uri, const std::string& localStorePath,
                         const std::string& jailPath)
    : StorageBase(uri, localStorePath, jailPath)
{
}

bool WopiStorage::updateLockState(const Authorization&, const std::string&, LockContext&, bool)
{
    throw std::logic_error("WopiStorage::updateLockState: not built yet");
}

std::string WopiStorage::loadStorageFileToLocal(const Authorization&, const std::string&,
                                                LockContext&, const std::string&)
{
    throw std::logic_error("WopiStorage::loadStorageFileToLocal: not built yet");
}

StorageBase::SaveResult WopiStorage::saveLocalFileToStorage(const Authorization&,
                                                            const std::string&, LockContext&,
                                                            const std::string&,
                                                            const std::string&, bool)
{
    throw std::logic_error("WopiStorage::saveLocalFileToStorage: not built yet");
}
