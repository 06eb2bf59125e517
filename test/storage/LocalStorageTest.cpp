#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utility>
#include <utime.h>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"

#include "FileUtil.hpp"
#include "LocalStorage.hpp"
#include "StorageTestFixture.hpp"
#include "TimeUtil.hpp"

namespace
{
/// The file's device and inode: inode numbers alone repeat across file systems.
std::pair<dev_t, ino_t> inodeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? std::make_pair(st.st_dev, st.st_ino)
                                          : std::make_pair(dev_t(0), ino_t(0));
}

void setModifiedTime(const std::string& path, std::time_t when)
{
    const utimbuf times{ when, when };
    ::utime(path.c_str(), &times);
}

/// A tmpfs of its own below /tmp, so that a document elsewhere is on another file system.
class Tmpfs
{
public:
    explicit Tmpfs(const std::string& size)
    {
        _mounted = ::mount("tmpfs", _dir.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }

    ~Tmpfs()
    {
        if (_mounted)
            ::umount2(_dir.path().c_str(), MNT_DETACH);
    }

    bool mounted() const { return _mounted; }
    const std::string& path() const { return _dir.path(); }

    /// Fills the file system but for a few KiB, well below the free share that counts as enough.
    void fill() const
    {
        writeFile(_dir / "slack", std::string(8 * 1024, 's'));
        std::ofstream filler(_dir / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
            filler.flush();
        filler.close();
        std::remove((_dir / "slack").c_str());
    }

private:
    TempDir _dir;
    bool _mounted = false;
};

const std::string JailPath = "/user/docs/jail1";

/// A document, a jail root and the local storage between them.
class LocalStorageTest : public ::testing::Test
{
protected:
    void SetUp() override { ZORVWSD::NoCapsForKit = false; }
    void TearDown() override { ZORVWSD::NoCapsForKit = false; }

    /// A storage of the document at the path, jailed below the root.
    static std::unique_ptr<LocalStorage> storageOf(const std::string& document,
                                                   const std::string& jailRoot)
    {
        return std::make_unique<LocalStorage>(Poco::URI("file://" + document), jailRoot, JailPath);
    }

    static std::string load(LocalStorage& storage)
    {
        return storage.loadStorageFileToLocal(noCredentials(), "", unusedLockContext(), "");
    }

    static StorageBase::SaveResult save(LocalStorage& storage, const std::string& saveAsPath = "",
                                        const std::string& saveAsName = "", bool rename = false)
    {
        return storage.saveLocalFileToStorage(noCredentials(), "", unusedLockContext(), saveAsPath,
                                              saveAsName, rename);
    }

    TempDir _documents;
    TempDir _jails;
};
} // namespace

TEST_F(LocalStorageTest, LocalUsersAreNumberedAndTheFileDescribed)
{
    const std::string first = _documents.write("first.odt", "1");
    const std::string second = _documents.write("second.ods", "2");
    setModifiedTime(first, 1577934245);

    LocalStorage::LastLocalStorageId = 0;
    const auto storage1 = storageOf(first, _jails.path());
    const auto user1 = storage1->getLocalFileInfo();
    const auto storage2 = storageOf(second, _jails.path());
    const auto user2 = storage2->getLocalFileInfo();

    EXPECT_EQ("localhost0", user1->getUserId());
    EXPECT_EQ("LocalHost#0", user1->getUsername());
    EXPECT_EQ("localhost1", user2->getUserId());
    EXPECT_EQ("LocalHost#1", user2->getUsername());

    EXPECT_EQ("first.odt", storage1->getFileInfo().getFilename());
    EXPECT_EQ("localhost", storage1->getFileInfo().getOwnerId());
    EXPECT_EQ(std::chrono::system_clock::from_time_t(1577934245),
              storage1->getFileInfo().getModifiedTime());
    EXPECT_EQ("second.ods", storage2->getFileInfo().getFilename());
}

TEST_F(LocalStorageTest, MissingDocumentHasNoFileInformation)
{
    const auto storage = storageOf(_documents / "missing.odt", _jails.path());
    EXPECT_THROW(storage->getLocalFileInfo(), Poco::FileNotFoundException);
}

TEST_F(LocalStorageTest, SameFileSystemLinksAndSavesWithoutCopying)
{
    const std::string document = _documents.write("report.odt", "original");
    const auto storage = storageOf(document, _jails.path());

    EXPECT_EQ(JailPath + "/report.odt", load(*storage));
    const std::string jailed = _jails.path() + JailPath + "/report.odt";
    EXPECT_EQ(jailed, storage->getRootFilePath());
    EXPECT_TRUE(storage->isLoaded());
    EXPECT_FALSE(storage->isCopy());
    EXPECT_EQ(inodeOf(document), inodeOf(jailed));

    // The kit saves through the link.
    writeFile(jailed, "edited");
    setModifiedTime(document, 1600000000);
    EXPECT_EQ(StorageBase::SaveResult::OK, save(*storage).getResult());
    EXPECT_EQ("edited", readFile(document));
    EXPECT_EQ(inodeOf(document), inodeOf(jailed));
    EXPECT_EQ(std::chrono::system_clock::from_time_t(1600000000),
              storage->getFileInfo().getModifiedTime());
}

TEST_F(LocalStorageTest, AJailedFileTheKitReplacedIsCopiedBackAndALinkNever)
{
    const std::string document = _documents.write("report.odt", "original");
    ASSERT_EQ(0, ::chmod(document.c_str(), 0640));
    const auto storage = storageOf(document, _jails.path());
    load(*storage);
    const std::string jailed = storage->getRootFilePath();
    ASSERT_EQ(inodeOf(document), inodeOf(jailed));

    // The kit writes a new file and renames it over the jailed name, once and again.
    for (const std::string edit : { "first save", "second save" })
    {
        writeFile(jailed + ".new", edit);
        ASSERT_EQ(0, std::rename((jailed + ".new").c_str(), jailed.c_str()));
        EXPECT_EQ(StorageBase::SaveResult::OK, save(*storage).getResult()) << edit;
        EXPECT_EQ(edit, readFile(document));
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(document.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::set<std::string>{ "report.odt" }, _documents.entries());

    // A link in the jailed file's place would store whatever it points at.
    const std::string secret = _jails.write("secret", "not the document");
    std::remove(jailed.c_str());
    ASSERT_EQ(0, ::symlink(secret.c_str(), jailed.c_str()));
    EXPECT_EQ(StorageBase::SaveResult::SAVEFAILED, save(*storage).getResult());
    EXPECT_EQ("second save", readFile(document));
}

TEST_F(LocalStorageTest, KitsWithoutCapabilitiesGetTheServerSidePath)
{
    const std::string document = _documents.write("report.odt", "original");
    ZORVWSD::NoCapsForKit = true;
    const auto storage = storageOf(document, _jails.path());
    EXPECT_EQ(_jails.path() + JailPath + "/report.odt", load(*storage));
}

TEST_F(LocalStorageTest, FileAlreadyInTheJailIsUsedAsItIs)
{
    const std::string document = _documents.write("report.odt", "original");
    const std::string jailed = _jails.write(JailPath.substr(1) + "/report.odt", "second session");
    const auto storage = storageOf(document, _jails.path());
    load(*storage);
    EXPECT_EQ("second session", readFile(jailed));
    EXPECT_NE(inodeOf(document), inodeOf(jailed));
    EXPECT_FALSE(storage->isCopy());
}

TEST_F(LocalStorageTest, OtherFileSystemCopiesInAndWritesBack)
{
    const Tmpfs jailFs("4m");
    if (!jailFs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string document = "/dev/shm/sorvane-local-storage-" + std::to_string(::getpid()) + ".odt";
    writeFile(document, "original");

    const auto storage = storageOf(document, jailFs.path());
    LogCapture log;
    EXPECT_EQ(JailPath + "/sorvane-local-storage-" + std::to_string(::getpid()) + ".odt",
              load(*storage));
    const std::string jailed = storage->getRootFilePath();
    EXPECT_TRUE(storage->isCopy());
    EXPECT_NE(inodeOf(document), inodeOf(jailed));
    EXPECT_EQ("original", readFile(jailed));
    EXPECT_EQ(1u, log.countLevel("WRN", ") failed. Will copy. Linking error: Invalid cross-device link"))
        << log.all();

    writeFile(jailed, "edited in the jail");
    EXPECT_EQ("original", readFile(document));
    EXPECT_EQ(StorageBase::SaveResult::OK, save(*storage).getResult());
    EXPECT_EQ("edited in the jail", readFile(document));
    EXPECT_EQ(Util::getFileTimestamp(document), storage->getFileInfo().getModifiedTime());

    // A document that cannot be written back is a failed save that keeps the old time.
    const auto before = storage->getFileInfo().getModifiedTime();
    std::remove(document.c_str());
    ASSERT_EQ(0, ::mkdir(document.c_str(), 0700));
    EXPECT_EQ(StorageBase::SaveResult::SAVEFAILED, save(*storage).getResult());
    EXPECT_EQ(before, storage->getFileInfo().getModifiedTime());
    ::rmdir(document.c_str());
}

TEST_F(LocalStorageTest, SaveAsAndRenameLeaveTheDocumentAlone)
{
    const Tmpfs jailFs("4m");
    if (!jailFs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string document = _documents.write("report.odt", "original");
    const auto storage = storageOf(document, jailFs.path());
    load(*storage);
    ASSERT_TRUE(storage->isCopy());
    writeFile(storage->getRootFilePath(), "edited in the jail");
    const std::string saveAsFile = jailFs.path() + JailPath + "/copy.pdf";
    writeFile(saveAsFile, "converted");

    const struct
    {
        std::string saveAsPath;
        std::string saveAsName;
        bool rename;
    } cases[] = {
        { saveAsFile, "copy.pdf", false },
        { "", "renamed.odt", true },
        { saveAsFile, "renamed.odt", true },
    };
    for (const auto& c : cases)
    {
        const StorageBase::SaveResult result = save(*storage, c.saveAsPath, c.saveAsName, c.rename);
        EXPECT_EQ(StorageBase::SaveResult::SAVEFAILED, result.getResult()) << c.saveAsName;
        EXPECT_FALSE(result.getErrorMsg().empty()) << c.saveAsName;
        EXPECT_EQ("", result.getSaveAsName()) << c.saveAsName;
        EXPECT_EQ("original", readFile(document)) << c.saveAsName;
    }
    EXPECT_EQ(std::set<std::string>{ "report.odt" }, _documents.entries());
}

TEST_F(LocalStorageTest, LowDiskSpaceRefusesTheLoad)
{
    const Tmpfs jailFs("1m");
    if (!jailFs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string document = _documents.write("report.odt", "original");
    const auto storage = storageOf(document, jailFs.path());
    // The document's directory exists before the file system fills, as a broker's jail does.
    storage->getLocalRootPath();
    jailFs.fill();

    const std::string jailed = jailFs.path() + JailPath + "/report.odt";
    try
    {
        load(*storage);
        FAIL() << "loaded onto a full file system";
    }
    catch (const StorageSpaceLowException& exc)
    {
        EXPECT_EQ("Low disk space for " + FileUtil::anonymizeUrl(jailed), exc.what());
    }
    EXPECT_EQ(jailed, storage->getRootFilePath());
    EXPECT_FALSE(storage->isLoaded());
    EXPECT_EQ(std::make_pair(dev_t(0), ino_t(0)), inodeOf(jailed));
}
