// The kit's downloads: which URLs may be registered, which jail file a URL names, and what
// goes after it was fetched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/TempDir.hpp"
#include "DownloadLinks.hpp"

namespace fs = std::filesystem;

// The check sees only the text of the URL and no jail, so nothing on disk can change a verdict.
// Links, missing files and directories are refused later, by resolve().
TEST(DownloadLinksTest, OnlyRelativeUrlsInsideTheDocumentsMayBeRegistered)
{
    // An escaped URL gets the verdict of its decoded form: "%2Fetc%2Fpasswd" fails like
    // "/etc/passwd", and "%2e%2e" fails in either letter case. Two dots matter only as a whole
    // segment, so "a..b/c..pdf" passes. "sub/.." is refused although it would not climb above the
    // documents, while "sub/../../x.pdf" would end one level above them.
    const std::pair<const char*, bool> cases[] = {
        { "sub/file.pdf", true },
        { "file.pdf", true },
        { "sub%20dir/my%20file.pdf", true },
        { "a..b/c..pdf", true },
        { "", false },
        { "/etc/passwd", false },
        { "%2Fetc%2Fpasswd", false },
        { "..", false },
        { "../x.pdf", false },
        { "sub/../../x.pdf", false },
        { "sub/%2e%2e/%2E%2E/x", false },
        { "sub/..", false },
        { "a%00b", false },
        { "file:///etc/passwd", false },
        { "bad%zzescape", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, DownloadLinks::isAcceptableUrl(c.first)) << c.first;
}

namespace
{
/// A jail with its documents directory, the document's directory and files around them.
class DownloadJail : public ::testing::Test
{
protected:
    // The files are written before the links because the symlink calls create no parent
    // directories. They are the throwing overloads, so a jail that cannot be built fails the test
    // instead of running it half prepared.
    void SetUp() override
    {
        jail = dir / "jail";
        docs = jail + "/tmp/user/docs";
        documentDir = docs + "/jail42";
        dir.write("jail/tmp/user/docs/jail42/doc.odt", "document");
        dir.write("jail/tmp/user/docs/dl/out.pdf", "output");
        dir.write("jail/tmp/user/docs/top.pdf", "top");
        dir.write("jail/tmp/user/secret.txt", "secret");
        dir.write("outside/host.txt", "host");
        fs::create_directory_symlink(dir / "outside", docs + "/linkdir");
        // This link shares a directory with out.pdf, so removing that directory also meets a link
        // that points out of the jail.
        fs::create_symlink(dir / "outside/host.txt", docs + "/dl/link.txt");
        // The target lies inside the jail but above the documents, so comparing the resolved path
        // with the jail's root alone would let it through.
        fs::create_symlink(jail + "/tmp/user/secret.txt", docs + "/secretlink.txt");
        fs::create_directory(docs + "/emptydir");
    }

    // The three strings below are derived from this directory in SetUp(). Each test gets a fixture
    // of its own, so what one test removes is there again for the next.
    TempDir dir;
    std::string jail;
    std::string docs;
    std::string documentDir;
};
} // namespace

TEST_F(DownloadJail, AUrlNamesOnlyAFileStrictlyInsideTheDocumentsThatIsNotTheDocument)
{
    struct Case
    {
        const char* url;
        /// Below the documents directory; null when nothing may be sent.
        const char* path;
        // Below the documents directory too: what goes after the download, either the file's own
        // directory or the file alone; null when the target is refused.
        const char* removal;
    };
    // Each refusal has its own cause: the document's own directory, a path that climbs out, a link
    // as the last part or in the middle, a directory instead of a file, a missing file, an
    // absolute path.
    const Case cases[] = {
        { "dl/out.pdf", "dl/out.pdf", "dl" },
        { "dl%2Fout.pdf", "dl/out.pdf", "dl" },
        // Directly in the documents directory: only the file goes, never the directory.
        { "top.pdf", "top.pdf", "top.pdf" },
        { "jail42/doc.odt", nullptr, nullptr },
        { "../secret.txt", nullptr, nullptr },
        { "secretlink.txt", nullptr, nullptr },
        { "dl/link.txt", nullptr, nullptr },
        { "linkdir/host.txt", nullptr, nullptr },
        { "emptydir", nullptr, nullptr },
        { "missing.pdf", nullptr, nullptr },
        { "/etc/passwd", nullptr, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const DownloadLinks::Target target = DownloadLinks::resolve(jail, c.url, documentDir);
        // The expected path is canonical because the temporary directory may itself be reached
        // through a link. canonical() throws for a path that does not exist, so it runs only for
        // the rows that name a file.
        EXPECT_EQ(c.path ? fs::canonical(docs + '/' + c.path).string() : std::string(),
                  target.path);
        EXPECT_EQ(c.removal ? fs::canonical(docs + '/' + c.removal).string() : std::string(),
                  target.removal);
    }
}

TEST(DownloadLinksDocuments, ADocumentsDirectoryLedElsewhereByALinkIsNone)
{
    struct Case
    {
        const char* name;
        /// Makes the jail below the root; the documents directory expected, or none.
        void (*prepare)(const std::string& root);
        bool found;
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // of the struct; all they need comes in through the root.
    const Case cases[] = {
        { "real directories", [](const std::string& r)
          { fs::create_directories(r + "/jail/tmp/user/docs"); }, true },
        { "the documents a link to the host's root", [](const std::string& r)
          { fs::create_directories(r + "/jail/tmp/user");
            fs::create_directory_symlink("/", r + "/jail/tmp/user/docs"); }, false },
        { "a directory above it a link", [](const std::string& r)
          { fs::create_directories(r + "/elsewhere/user/docs");
            // The directories behind the link exist, so "jail/tmp/user/docs" can be reached. The
            // row is therefore refused for the link above it, not because something is missing.
            fs::create_directories(r + "/jail");
            fs::create_directory_symlink(r + "/elsewhere", r + "/jail/tmp"); }, false },
        { "missing", [](const std::string& r) { fs::create_directories(r + "/jail"); }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new root for each row, since the link one row puts at "docs" would be in the way of
        // the next.
        TempDir dir;
        c.prepare(dir.path());
        const std::string docs = DownloadLinks::documentsDirectory(dir / "jail");
        EXPECT_EQ(c.found ? fs::canonical(dir / "jail/tmp/user/docs").string() : std::string(),
                  docs);
    }

    // With the documents a link to a host directory, none of its files is offered.
    TempDir dir;
    fs::create_directories(dir / "jail/tmp/user");
    fs::create_directory_symlink("/etc", dir / "jail/tmp/user/docs");
    // The document's directory "jail/x" is never created, so it cannot be the reason for the empty
    // path; the link at "docs" is.
    EXPECT_EQ("", DownloadLinks::resolve(dir / "jail", "passwd", dir / "jail/x").path);
}

TEST_F(DownloadJail, AfterTheDownloadOnlyTheFilesOwnDirectoryGoes)
{
    // For "dl/out.pdf" the removal is the directory "dl", so link.txt goes along with the file
    // that was fetched.
    ASSERT_TRUE(DownloadLinks::remove(DownloadLinks::resolve(jail, "dl/out.pdf", documentDir)));
    EXPECT_FALSE(fs::exists(docs + "/dl"));
    // The link in that directory went as a link; what it named stays.
    EXPECT_TRUE(fs::exists(dir / "outside/host.txt"));

    // A file directly in the documents has itself as its removal. If its parent were taken as for
    // "dl/out.pdf", the open document in jail42 would go too.
    ASSERT_TRUE(DownloadLinks::remove(DownloadLinks::resolve(jail, "top.pdf", documentDir)));
    EXPECT_FALSE(fs::exists(docs + "/top.pdf"));
    EXPECT_TRUE(fs::exists(docs));
    EXPECT_TRUE(fs::exists(documentDir + "/doc.odt"));

    // A refused target removes nothing.
    EXPECT_TRUE(DownloadLinks::remove(DownloadLinks::resolve(jail, "jail42/doc.odt", documentDir)));
    EXPECT_TRUE(fs::exists(documentDir + "/doc.odt"));
    EXPECT_TRUE(fs::exists(jail + "/tmp/user/secret.txt"));
}
