// Where a save-as result that the kit names lies: only a regular file of the document's jail is
// used, whatever "..", symbolic links or a missing file the kit's path holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "../support/TempDir.hpp"

#include "SaveAsPath.hpp"

namespace
{
using SaveAsPath::Verdict;

/// A jail with its save-as output, links in and out of it, and a file beside it.
class KitToClientSaveAsPathTest : public ::testing::Test
{
protected:
    // Builds the tree the verdicts are judged against. Each link is made with its target as the
    // server sees it, so following one uses the server's root and not the jail's.
    void SetUp() override
    {
        jail = dir / "jail";
        dir.write("jail/tmp/out.pdf", "pdf");
        dir.write("jail/tmp/sub/deep.pdf", "deep");
        outsideFile = dir.write("secret.txt", "secret");
        link(outsideFile, jail + "/tmp/escape.pdf");
        // This link climbs out of the jail without any ".." in the path: /tmp/up/secret.txt
        // reaches the same file as outsideFile.
        link(dir.path(), jail + "/tmp/up");
        link("/etc/passwd", jail + "/tmp/absolute.pdf");
        link(jail + "/tmp/out.pdf", jail + "/tmp/inner.pdf");
        // symlink does not need its target to exist, so gone.pdf is left out on purpose and the
        // link leads nowhere.
        link(jail + "/tmp/gone.pdf", jail + "/tmp/dangling.pdf");
    }

    // A failing ASSERT_EQ returns from this helper only; the caller goes on with the test, which
    // is then already marked as failed.
    static void link(const std::string& target, const std::string& at)
    {
        ASSERT_EQ(0, ::symlink(target.c_str(), at.c_str())) << at;
    }

    TempDir dir;
    std::string jail;
    std::string outsideFile;
};
} // namespace

TEST_F(KitToClientSaveAsPathTest, OnlyARegularFileInsideTheJailIsUsed)
{
    struct Case
    {
        const char* kitPath;
        Verdict verdict;
        /// Below the jail for Inside.
        const char* inside;
    };
    // A ".." segment gives Outside even where the path would end inside again, as
    // "/tmp/../tmp/out.pdf" does. A directory below the jail, like an empty path, is Missing,
    // while "/" (the jail itself) is Outside.
    const Case cases[] = {
        { "/tmp/out.pdf", Verdict::Inside, "/tmp/out.pdf" },
        { "tmp/out.pdf", Verdict::Inside, "/tmp/out.pdf" },
        { "/tmp/./sub/deep.pdf", Verdict::Inside, "/tmp/sub/deep.pdf" },
        { "//tmp//out.pdf", Verdict::Inside, "/tmp/out.pdf" },
        { "/tmp/inner.pdf", Verdict::Inside, "/tmp/out.pdf" },
        { "/tmp/missing.pdf", Verdict::Missing, nullptr },
        { "/tmp/dangling.pdf", Verdict::Missing, nullptr },
        { "/tmp/sub", Verdict::Missing, nullptr },
        { "", Verdict::Missing, nullptr },
        { "/tmp/../tmp/out.pdf", Verdict::Outside, nullptr },
        { "/../secret.txt", Verdict::Outside, nullptr },
        { "/tmp/sub/..", Verdict::Outside, nullptr },
        { "..", Verdict::Outside, nullptr },
        { "/tmp/escape.pdf", Verdict::Outside, nullptr },
        { "/tmp/up/secret.txt", Verdict::Outside, nullptr },
        { "/tmp/absolute.pdf", Verdict::Outside, nullptr },
        { "/", Verdict::Outside, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kitPath);
        const SaveAsPath::Resolved resolved = SaveAsPath::resolve(jail, c.kitPath, true);
        EXPECT_EQ(c.verdict, resolved.verdict) << resolved.path;
        if (c.inside)
        {
            // The resolved path has its links followed, so the jail must be made canonical too
            // before the comparison; the temporary directory may itself lie behind a link. For
            // inner.pdf the result is therefore the path of out.pdf.
            EXPECT_EQ(std::filesystem::canonical(jail).string() + c.inside, resolved.path);
        }
    }

    // Names that only look like parent segments are ordinary names.
    dir.write("jail/tmp/..pdf", "x");
    dir.write("jail/tmp/a../b", "x");
    EXPECT_EQ(Verdict::Inside, SaveAsPath::resolve(jail, "/tmp/..pdf", true).verdict);
    EXPECT_EQ(Verdict::Inside, SaveAsPath::resolve(jail, "/tmp/a../b", true).verdict);
}

// With false as the last argument the path is taken as the server's own.
TEST_F(KitToClientSaveAsPathTest, AKitWithoutItsOwnRootNamesServerPathsThatMustBeInItsJail)
{
    struct Case
    {
        std::string kitPath;
        Verdict verdict;
    };
    // Starting with the jail's text is not enough: jail + "/../secret.txt" and the link escape.pdf
    // both have that prefix and are still Outside.
    const Case cases[] = {
        { jail + "/tmp/out.pdf", Verdict::Inside },
        { jail + "/tmp/escape.pdf", Verdict::Outside },
        { outsideFile, Verdict::Outside },
        { jail + "/../secret.txt", Verdict::Outside },
        { "/etc/passwd", Verdict::Outside },
        { jail + "/tmp/missing.pdf", Verdict::Missing },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kitPath);
        EXPECT_EQ(c.verdict, SaveAsPath::resolve(jail, c.kitPath, false).verdict);
    }
    // The jail is not put in front of such a path.
    EXPECT_NE(Verdict::Inside, SaveAsPath::resolve(jail, "/tmp/out.pdf", false).verdict);
}

TEST_F(KitToClientSaveAsPathTest, AJailThatIsALinkOrIsGoneIsJudgedByWhereItLeads)
{
    const std::string linkedJail = dir / "jail-link";
    link(jail, linkedJail);
    EXPECT_EQ(Verdict::Inside, SaveAsPath::resolve(linkedJail, "/tmp/out.pdf", true).verdict);
    EXPECT_EQ(Verdict::Inside, SaveAsPath::resolve(jail + '/', "/tmp/out.pdf", true).verdict);
    // A jail that does not exist gives Missing, the same verdict as a missing file in a real jail.
    EXPECT_EQ(Verdict::Missing,
              SaveAsPath::resolve(dir / "no-jail", "/tmp/out.pdf", true).verdict);
}
