/*
 * Tests copying, linking, removing, creating and inspecting files on real directories, each test
 * in a temporary directory of its own. The copy tests share one demand: a failed copy leaves the
 * destination as it was and no extra file beside it, which they check by comparing the directory's
 * entries. Lack of space is provoked on a tiny mounted tmpfs. Messages are checked through a log
 * capture, which has to exist before the call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "../support/LogCapture.hpp"
#include "FileUtil.hpp"
#include "../support/TempDir.hpp"

namespace
{
// The permission bits with set-uid, set-gid and sticky, or 0 when the path cannot be read. Links
// are followed, so this describes the target.
mode_t permissions(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// 0 when the path cannot be read, so two missing files would compare equal. Check that the files
// exist before relying on equal numbers.
ino_t inode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

TEST(FileUtilCopyTest, CopiesWholeFilesOfEverySize)
{
    // Around the 64 KiB chunk size, where a short loop would lose or repeat bytes.
    const std::size_t sizes[] = { 0, 1, 65535, 65536, 65537, 3 * 65536 + 17 };
    // Size 0 is a case of its own: nothing is read, yet an empty destination has to appear.
    for (const std::size_t size : sizes)
    {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string content(size, '\0');
        // i * 7 alone repeats every 256 bytes, and so at every 64 KiB chunk. Adding i / 251 shifts
        // the pattern: the same place one chunk later differs by 5 or 6, so a repeated or swapped
        // chunk does not go unnoticed.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 7 + i / 251);
        writeFile(dir / "src", content);

        LogCapture log;
        EXPECT_TRUE(FileUtil::copy(dir / "src", dir / "dst", true, true));
        EXPECT_EQ(content, readFile(dir / "dst"));
        EXPECT_TRUE(log.contains("Copying " + std::to_string(size) + " bytes from "));
        EXPECT_FALSE(log.contains("Unusual"));
        // Exactly the two files, so nothing temporary is left beside the copy.
        EXPECT_EQ((std::set<std::string>{ "dst", "src" }), dir.entries());
    }
}

TEST(FileUtilCopyTest, NewFileTakesSourcePermissionsExistingKeepsItsOwn)
{
    TempDir dir;
    writeFile(dir / "src", "new content");
    ::chmod((dir / "src").c_str(), 0640);
    writeFile(dir / "existing", "old");
    ::chmod((dir / "existing").c_str(), 0604);

    ASSERT_TRUE(FileUtil::copy(dir / "src", dir / "fresh", false, false));
    EXPECT_EQ(0640u, permissions(dir / "fresh"));

    // 0604 differs from the source's 0640, so the check below shows whose permissions won.
    ASSERT_TRUE(FileUtil::copy(dir / "src", dir / "existing", false, false));
    EXPECT_EQ("new content", readFile(dir / "existing"));
    EXPECT_EQ(0604u, permissions(dir / "existing"));
}

TEST(FileUtilCopyTest, CopyOntoItselfKeepsTheContent)
{
    TempDir dir;
    writeFile(dir / "same", "precious");
    // Emptying the destination before reading the source would destroy the content here, as both
    // are one file.
    EXPECT_TRUE(FileUtil::copy(dir / "same", dir / "same", false, false));
    EXPECT_EQ("precious", readFile(dir / "same"));
}

TEST(FileUtilCopyTest, LinkAtTheDestinationIsReplacedNotWrittenThrough)
{
    TempDir dir;
    writeFile(dir / "src", "new");
    writeFile(dir / "elsewhere", "untouched");
    // Opening "dst" for writing would follow this link and overwrite "elsewhere". The copy has to
    // put a file of its own in the link's place.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "dst");

    EXPECT_TRUE(FileUtil::copy(dir / "src", dir / "dst", false, false));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "dst"));
    EXPECT_EQ("new", readFile(dir / "dst"));
    EXPECT_EQ("untouched", readFile(dir / "elsewhere"));
}

// One way for a copy to fail. The test sets up "srcfile" and the directory "adir", and the paths
// here pick from those or name something that does not exist.
struct CopyFailureCase
{
    const char* name;
    const char* source;      // relative to the test directory
    const char* destination; // relative to the test directory
    bool destinationExists;
    const char* failure; // the text after ": ", up to the path
};

// Found by GoogleTest through its name and argument type. It prints the case's name in place of
// the raw bytes of the struct.
void PrintTo(const CopyFailureCase& param, std::ostream* os) { *os << param.name; }

class FileUtilCopyFailureTest : public ::testing::TestWithParam<CopyFailureCase>
{
};

TEST_P(FileUtilCopyFailureTest, LogsOrThrowsAndLeavesDestinationAlone)
{
    const CopyFailureCase& param = GetParam();
    // The last argument of copy chooses how a failure is reported: false returns false, true
    // throws. Both ways must log the same text and leave the same files.
    for (const bool throwOnError : { false, true })
    {
        SCOPED_TRACE(throwOnError);
        TempDir dir;
        std::filesystem::create_directory(dir / "adir");
        writeFile(dir / "srcfile", "source");
        const std::string src = dir / param.source;
        const std::string dst = dir / param.destination;
        if (param.destinationExists)
            writeFile(dst, "keep me");
        // Taken after all set-up, so any difference later comes from the copy.
        const std::set<std::string> before = dir.entries();

        // Only the start of the message. The path and the system's error text come after it.
        const std::string expected = "Error while copying from " + src + " to " + dst + ": "
                                     + param.failure;
        LogCapture log;
        if (throwOnError)
        {
            try
            {
                FileUtil::copy(src, dst, false, true);
                // Reached only if copy did not throw. Without this line a silent success would
                // pass the test.
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& exc)
            {
                // Position 0 means that the message starts with the expected text. A text that is
                // not found gives npos and fails as well.
                EXPECT_EQ(0u, std::string(exc.what()).find(expected)) << exc.what();
            }
        }
        else
            EXPECT_FALSE(FileUtil::copy(src, dst, false, false));

        EXPECT_TRUE(log.contains(expected)) << log.all();
        EXPECT_EQ(before, dir.entries()) << "a partial or temporary file was left behind";
        if (param.destinationExists)
        {
            EXPECT_EQ("keep me", readFile(dst));
        }
    }
}

// The lambda makes each case's name part of the test's name, so the names must be unique and
// consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, FileUtilCopyFailureTest,
    ::testing::Values(
        CopyFailureCase{ "MissingSource", "missing", "dst", true, "Failed to open src " },
        CopyFailureCase{ "DestinationDirMissing", "srcfile", "nodir/dst", false,
                         "Failed to open dest " },
        CopyFailureCase{ "DestinationIsDirectory", "srcfile", "adir", false,
                         "Failed to open dest " },
        // Reading a directory fails after the destination was opened.
        CopyFailureCase{ "SourceUnreadable", "adir", "dst", true, "Failed to read from " }),
    [](const ::testing::TestParamInfo<CopyFailureCase>& info) { return info.param.name; });

/// A tiny file system, to make writes fail for lack of space.
class TinyFileSystem
{
public:
    TinyFileSystem()
    {
        // A failed mount is only remembered, as a constructor cannot skip a test. Callers must ask
        // mounted() first, or they would write to the ordinary file system with its normal space.
        _mounted = ::mount("tmpfs", _dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    // The body runs before _dir is destroyed, so the file system is detached before its directory
    // is cleaned up.
    ~TinyFileSystem()
    {
        if (_mounted)
            ::umount2(_dir.path().c_str(), MNT_DETACH);
    }

    bool mounted() const { return _mounted; }
    std::string operator/(const std::string& name) const { return _dir / name; }
    const TempDir& dir() const { return _dir; }

private:
    TempDir _dir;
    bool _mounted = false;
};

TEST(FileUtilCopyTest, FailedWriteLeavesExistingDestinationIntact)
{
    TinyFileSystem tiny;
    if (!tiny.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";

    TempDir dir;
    // 256 KiB cannot fit into 64 KiB, so the copy opens its files without trouble and fails only
    // while writing. The source lies outside the tiny file system, which could not hold it.
    writeFile(dir / "big", std::string(256 * 1024, 'x'));
    writeFile(tiny / "dst", "keep me");

    LogCapture log;
    EXPECT_FALSE(FileUtil::copy(dir / "big", tiny / "dst", false, false));
    EXPECT_TRUE(log.contains("Failed to write ")) << log.all();
    EXPECT_TRUE(log.contains(std::strerror(ENOSPC))) << log.all();
    // The old content survives only if the copy does not write into the existing file before it
    // knows that all the data fits.
    EXPECT_EQ("keep me", readFile(tiny / "dst"));
    EXPECT_EQ(std::set<std::string>{ "dst" }, tiny.dir().entries());
}

TEST(FileUtilCopyAtomicTest, CopiesWithTimestampsAndLeavesNoTemporaryFile)
{
    TempDir dir;
    writeFile(dir / "src", "atomic");
    const timespec atime{ 1000000000, 0 };
    // 5000 ns is a whole number of microseconds, so updateTimestamps, which drops anything finer,
    // keeps it exactly.
    const timespec mtime{ 1200000000, 5000 };
    ASSERT_TRUE(FileUtil::updateTimestamps(dir / "src", atime, mtime));
    writeFile(dir / "dst", "old");

    // true asks for the source's times to be carried over. Without them "dst" would show the time
    // of the copy, not mtime.
    EXPECT_TRUE(FileUtil::copyAtomic(dir / "src", dir / "dst", true));
    EXPECT_EQ("atomic", readFile(dir / "dst"));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "dst").c_str(), &st));
    EXPECT_EQ(mtime.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(5000, st.st_mtim.tv_nsec);
    EXPECT_EQ((std::set<std::string>{ "dst", "src" }), dir.entries());
}

TEST(FileUtilCopyAtomicTest, FailuresNeverLeavePartialFiles)
{
    TempDir dir;
    writeFile(dir / "src", "content");
    writeFile(dir / "dst", "old");
    // The inner directory makes "occupied" non-empty, so no rename can replace it.
    std::filesystem::create_directories(dir / "occupied/inner");

    EXPECT_FALSE(FileUtil::copyAtomic(dir / "missing", dir / "dst", false));
    EXPECT_EQ("old", readFile(dir / "dst"));

    // The rename onto a non-empty directory fails after the copy was made.
    LogCapture log;
    EXPECT_FALSE(FileUtil::copyAtomic(dir / "src", dir / "occupied", false));
    EXPECT_TRUE(log.contains("Failed to copy [" + (dir / "src") + "] -> [" + (dir / "occupied")
                             + "] while atomically renaming:"))
        << log.all();
    // The copy made before the failed rename has to be removed again, or a fourth name would show
    // up here.
    EXPECT_EQ((std::set<std::string>{ "dst", "occupied", "src" }), dir.entries());
}

TEST(FileUtilLinkOrCopyTest, LinksWithinOneFileSystem)
{
    TempDir dir;
    writeFile(dir / "src", "shared");
    EXPECT_TRUE(FileUtil::linkOrCopyFile((dir / "src").c_str(), (dir / "dst").c_str()));
    // Equal inode numbers mean one file under two names. A copy would have the same content but a
    // number of its own.
    EXPECT_EQ(inode(dir / "src"), inode(dir / "dst"));
}

TEST(FileUtilRemoveTest, RecursiveRemovalDoesNotFollowLinksOutOfTheTree)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "outside/deep");
    writeFile(dir / "outside/deep/file", "stay");
    std::filesystem::create_directories(dir / "tree/sub");
    writeFile(dir / "tree/sub/file", "go");
    // A link to a directory inside the tree being removed. A removal that went through it would
    // delete "outside/deep/file"; only the link itself may go.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/sub/link");
    // A link to nothing. A test for existence that follows links calls it missing, and skipping it
    // for that reason would leave "tree" non-empty and not removable.
    std::filesystem::create_symlink(dir / "nowhere", dir / "tree/dangling");

    FileUtil::removeFile(dir / "tree", true);

    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_EQ("stay", readFile(dir / "outside/deep/file"));
}

TEST(FileUtilRemoveTest, MissingPaths)
{
    TempDir dir;
    {
        // Each capture has its own block, so the second one does not see messages from the first
        // call.
        LogCapture log;
        FileUtil::removeFile(dir / "missing", true);
        EXPECT_FALSE(log.contains("Failed to remove"));
    }
    {
        LogCapture log;
        // Removing a single path that is missing is logged as a failure, unlike the recursive
        // removal above. Neither call throws.
        FileUtil::removeFile(dir / "missing", false);
        EXPECT_TRUE(log.contains("Failed to remove [" + (dir / "missing") + "] only: ")) << log.all();
    }
}

TEST(FileUtilRemoveTest, NonRecursiveRemovalKeepsNonEmptyDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "full");
    writeFile(dir / "full/file", "x");
    // A directory with content is left alone, and the call returns normally. Callers that need to
    // know have to look for themselves.
    FileUtil::removeFile(dir / "full", false);
    EXPECT_TRUE(std::filesystem::exists(dir / "full/file"));

    FileUtil::removeFile(dir / "full/file", false);
    EXPECT_FALSE(std::filesystem::exists(dir / "full/file"));
}

TEST(FileUtilDirectoryTest, IsEmptyDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    std::filesystem::create_directory(dir / "one");
    writeFile(dir / "one/file", "x");

    EXPECT_TRUE(FileUtil::isEmptyDirectory(dir / "empty"));
    EXPECT_FALSE(FileUtil::isEmptyDirectory(dir / "one"));
    // A missing directory also counts as empty, so true does not prove that the directory exists.
    EXPECT_TRUE(FileUtil::isEmptyDirectory(dir / "missing"));
}

TEST(FileUtilDirectoryTest, CreateRandomDir)
{
    TempDir dir;
    // Returns only the new directory's name, 64 characters long, and not its path. Callers have to
    // join it to the parent, as done below.
    const std::string first = FileUtil::createRandomDir(dir.path());
    const std::string second = FileUtil::createRandomDir(dir.path());
    EXPECT_EQ(64u, first.size());
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::is_directory(dir / first));
    // The parent must exist already. A missing one is reported by an exception, not by an empty
    // name.
    EXPECT_THROW(FileUtil::createRandomDir(dir / "missing/parent"), std::exception);
}

TEST(FileUtilCopyTest, ADurableCopyReplacesTheTargetWholeWithItsModeOrNotAtAll)
{
    TempDir dir;
    // 200000 bytes are more than three chunks of 64 KiB, so the copy cannot be done in one step of
    // that size.
    writeFile(dir / "src", std::string(200000, 'f'));
    writeFile(dir / "dst", "old");
    // Under this mask a file created with mode 0644 would end up as 0600. The check for 0644 thus
    // shows that the mode is set regardless of the mask. The mask belongs to the whole process, so
    // the old one is put back straight after the copy.
    const mode_t mask = ::umask(077);
    FileUtil::copyDurably(dir / "src", dir / "dst", 0644);
    ::umask(mask);
    EXPECT_EQ(std::string(200000, 'f'), readFile(dir / "dst"));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "dst").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // A source that cannot be read, a directory that cannot hold the copy: the target stays.
    EXPECT_THROW(FileUtil::copyDurably(dir / "missing", dir / "dst", 0600), std::system_error);
    // Errors arrive as exceptions here, as copyDurably has no result to check.
    EXPECT_THROW(FileUtil::copyDurably(dir / "src", dir / "missing/dst", 0600),
                 std::system_error);
    EXPECT_EQ(std::string(200000, 'f'), readFile(dir / "dst"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{ "dst", "src" }), names);
}

TEST(FileUtilDirectoryTest, TempDirectoriesAreNewAndPrivate)
{
    TempDir dir;
    const std::string prefix = (dir / "upload-");
    const std::string first = FileUtil::makeTempDirectory(prefix);
    const std::string second = FileUtil::makeTempDirectory(prefix);
    // Six characters are added to the prefix. The prefix is a path and not a directory: "upload-"
    // becomes the start of the new name.
    ASSERT_EQ(prefix.size() + 6, first.size());
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // path begins with the prefix.
    EXPECT_EQ(0u, first.rfind(prefix, 0));
    EXPECT_NE(first, second);
    struct stat st;
    // lstat does not follow links, so a link to a directory would not pass for the directory
    // itself.
    ASSERT_EQ(0, ::lstat(first.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // Failure gives an empty string and no exception, so callers must check the result before
    // building paths from it.
    EXPECT_EQ("", FileUtil::makeTempDirectory((dir / "missing/x")));
}

TEST(FileUtilDirectoryTest, APrivateDirectoryIsMadeOrMustBeOursAndClosed)
{
    TempDir dir;
    const std::string made = (dir / "made");
    EXPECT_NO_THROW(FileUtil::ensurePrivateDirectory(made));
    struct stat st;
    ASSERT_EQ(0, ::lstat(made.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // The second call finds the directory made by the first and accepts it, so the function can be
    // called at every start.
    EXPECT_NO_THROW(FileUtil::ensurePrivateDirectory(made));

    // Refused: open to others, a link to a private one, a plain file, no parent.
    const std::string open = (dir / "open");
    ASSERT_EQ(0, ::mkdir(open.c_str(), 0700));
    // Set by chmod, which ignores the process's mask. A mode given to mkdir could lose the group
    // bits, and the directory would then be private after all.
    ASSERT_EQ(0, ::chmod(open.c_str(), 0750));
    const std::string link = (dir / "link");
    // The link leads to the directory accepted above, so the refusal can only come from the link
    // itself.
    ASSERT_EQ(0, ::symlink(made.c_str(), link.c_str()));
    const std::string file = (dir / "file");
    writeFile(dir / "file", "x");
    for (const std::string& path : { open, link, file, (dir / "missing/x") })
    {
        SCOPED_TRACE(path);
        EXPECT_THROW(FileUtil::ensurePrivateDirectory(path), Poco::FileException);
    }
}

TEST(FileUtilPathTest, RealpathResolvesOrReturnsInput)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    // The expected path is resolved too, because the temporary directory may itself lie below a
    // link. Comparing with the plain path would then fail.
    EXPECT_EQ(std::filesystem::canonical(dir / "real"),
              FileUtil::realpath(dir / "real/../real/."));

    LogCapture log;
    // On failure the input comes back unchanged, so only the log tells a resolved path from one
    // that could not be resolved.
    EXPECT_EQ(dir / "missing", FileUtil::realpath(dir / "missing"));
    EXPECT_TRUE(log.contains("Failed to get the realpath of [" + (dir / "missing") + "]"));
}

TEST(FileUtilPathTest, UpdateTimestampsTruncatesToMicroseconds)
{
    TempDir dir;
    writeFile(dir / "file", "x");
    // 1999 ns is 1 microsecond and 999 ns. The rest is cut off, not rounded, so 1000 ns are stored
    // and not 2000.
    ASSERT_TRUE(FileUtil::updateTimestamps(dir / "file", { 100, 1999 }, { 200, 1999 }));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "file").c_str(), &st));
    EXPECT_EQ(200, st.st_mtim.tv_sec);
    EXPECT_EQ(1000, st.st_mtim.tv_nsec);

    LogCapture log;
    EXPECT_FALSE(FileUtil::updateTimestamps(dir / "missing", { 1, 0 }, { 1, 0 }));
    EXPECT_TRUE(log.contains("Failed to update the timestamp of ["));
}

TEST(FileUtilTempFileTest, CopiesIntoTemporaryDirectoryUnderFreshName)
{
    TempDir dir;
    writeFile(dir / "doc.odt", "document");
    // The copy's name is the given prefix, a fresh part, an underscore and the original name. The
    // ending stays, so the file type can still be seen from it. The caller owns the copy and has
    // to delete it.
    const std::string path = FileUtil::getTempFilePath(dir.path(), "doc.odt", "pre_");
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(0u, name.find("pre_"));
    // "_doc.odt" has 8 characters, so its last occurrence must start 8 before the end: the name
    // ends with it.
    EXPECT_EQ(name.size() - std::string("_doc.odt").size(), name.rfind("_doc.odt"));
    EXPECT_EQ("document", readFile(path));
    ::unlink(path.c_str());
}
