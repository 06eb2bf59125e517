#include "LocalStorage.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "FileUtil.hpp"
#include "Log.hpp"
#include "TimeUtil.hpp"
#include "ZORVWSD.hpp"

std::atomic<std::uint32_t> LocalStorage::LastLocalStorageId(0);

LocalStorage::LocalStorage(const Poco::URI& uri, const std::string& localStorePath,
                           const std::string& jailPath)
    : StorageBase(uri, localStorePath, jailPath)
{
    LOG_INF("LocalStorage ctor with localStorePath: [" << localStorePath << "], jailPath: ["
                                                       << jailPath << "], uri: ["
                                                       << FileUtil::anonymizeUrl(uri.toString())
                                                       << "].");
}

std::unique_ptr<LocalStorage::LocalFileInfo> LocalStorage::getLocalFileInfo()
{
    const std::string path = getUri().getPath();
    LOG_DBG("Getting info for local uri [" << FileUtil::anonymizeUrl(getUri().toString())
                                           << "], path [" << FileUtil::anonymizeUrl(path) << "].");

    const Util::StorageTime modified
        = std::chrono::time_point_cast<std::chrono::microseconds>(Util::getFileTimestamp(path));
    // Throws for a missing file: the document cannot be opened.
    (void)Poco::File(path).getSize();
    setFileInfo(FileInfo(Poco::Path(path).getFileName(), "localhost", modified));

    // One number for both, so a concurrent call cannot pair an id with another's name.
    const std::string number = std::to_string(LastLocalStorageId++);
    return std::make_unique<LocalFileInfo>("localhost" + number, "LocalHost#" + number);
}

std::string LocalStorage::loadStorageFileToLocal(const Authorization&, const std::string&,
                                                 LockContext&, const std::string&)
{
    const std::string publicPath = getUri().getPath();
    const std::string publicPathAnonym = FileUtil::anonymizeUrl(publicPath);
    const std::string filename = Poco::Path(publicPath).getFileName();
    const std::string localRoot = getLocalRootPath();
    setRootFilePath(Poco::Path(localRoot, filename).toString());
    LOG_INF("Public URI [" << publicPathAnonym << "] jailed to [" << getRootFilePathAnonym()
                           << "].");

    // The jailed file does not exist yet: ask about the directory that will hold it.
    if (!FileUtil::checkDiskSpace(localRoot))
        throw StorageSpaceLowException("Low disk space for " + getRootFilePathAnonym());

    LOG_INF("Linking " << publicPathAnonym << " to " << getRootFilePathAnonym());
    try
    {
        bringIntoJail(publicPath);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("copyTo(\"" << publicPathAnonym << "\", \"" << getRootFilePathAnonym()
                            << "\") failed: " << exc.displayText());
        throw;
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("copyTo(\"" << publicPathAnonym << "\", \"" << getRootFilePathAnonym()
                            << "\") failed: " << exc.what());
        throw;
    }

    setLoaded(true);
    if (ZORVWSD::NoCapsForKit)
        return getRootFilePath();
    return Poco::Path(getJailPath(), filename).toString();
}

void LocalStorage::bringIntoJail(const std::string& publicPath)
{
    const std::string& jailedPath = getRootFilePath();
    if (Poco::File(jailedPath).exists())
        return;

    if (::link(publicPath.c_str(), jailedPath.c_str()) == -1)
    {
        const int error = errno;
        LOG_WRN("link(\"" << FileUtil::anonymizeUrl(publicPath) << "\", \""
                          << getRootFilePathAnonym() << "\") failed. Will copy. Linking error: "
                          << std::strerror(error));
    }

    if (!Poco::File(jailedPath).exists())
    {
        FileUtil::copy(publicPath, jailedPath, true, true);
        _isCopy = true;
    }
}

bool LocalStorage::jailedFileIsApart(const std::string& publicPath) const
{
    struct stat jailed;
    if (::lstat(getRootFilePath().c_str(), &jailed) != 0 || !S_ISREG(jailed.st_mode))
        return false;
    struct stat stored;
    if (::stat(publicPath.c_str(), &stored) != 0)
        return true;
    return jailed.st_dev != stored.st_dev || jailed.st_ino != stored.st_ino;
}

StorageBase::SaveResult LocalStorage::saveLocalFileToStorage(const Authorization&,
                                                             const std::string&, LockContext&,
                                                             const std::string& saveAsPath,
                                                             const std::string& saveAsFilename,
                                                             bool isRename)
{
    if (isRename || (!saveAsPath.empty() && !saveAsFilename.empty()))
    {
        LOG_ERR("Local storage has no " << (isRename ? "rename" : "save-as") << " for "
                                        << getRootFilePathAnonym()
                                        << "; the document is left as it was.");
        SaveResult result(SaveResult::SAVEFAILED);
        result.setErrorMsg(isRename ? "Renaming is not supported by local storage."
                                    : "Save as is not supported by local storage.");
        return result;
    }

    const std::string publicPath = getUri().getPath();
    LOG_TRC("Saving local file to local file storage (isCopy: " << (_isCopy ? 1 : 0) << ") for "
                                                                << getRootFilePathAnonym());
    struct stat jailed;
    if (::lstat(getRootFilePath().c_str(), &jailed) == 0 && !S_ISREG(jailed.st_mode))
    {
        LOG_ERR("The jailed file " << getRootFilePathAnonym()
                                   << " is no regular file; it is not stored.");
        return SaveResult(SaveResult::SAVEFAILED);
    }
    try
    {
        if (jailedFileIsApart(publicPath))
            FileUtil::copy(getRootFilePath(), publicPath, true, true);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("copyTo(\"" << getRootFilePathAnonym() << "\", \""
                            << FileUtil::anonymizeUrl(publicPath) << "\") failed: " << exc.what());
        return SaveResult(SaveResult::SAVEFAILED);
    }

    FileInfo info = getFileInfo();
    info.setModifiedTime(
        std::chrono::time_point_cast<std::chrono::microseconds>(Util::getFileTimestamp(publicPath)));
    setFileInfo(info);
    LOG_TRC("New FileInfo modified time in storage "
            << Util::getIso8601FracformatTime(info.getModifiedTime()));
    return SaveResult(SaveResult::OK);
}
