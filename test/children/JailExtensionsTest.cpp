/*
 * Checks which archive entries may be unpacked and how install() fills the extensions directory of
 * the jails from the engine's directories and from .oxt archives. An entry that would leave its
 * target is skipped while the rest of the archive is still unpacked, and a broken archive or a
 * missing source does not stop an installation. The tests that touch files work in a temporary
 * directory of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "JailExtensions.hpp"
#include "../support/TempDir.hpp"
#include "ZipWriter.hpp"

namespace fs = std::filesystem;

TEST(JailExtensionsTest, EntryNames)
{
    // The rule looks at whole path components: ".." is refused wherever it stands, even in "a/..",
    // which would only lead back to the target, while "a..b" and "..a" are ordinary names. A
    // backslash separates components like a slash.
    const struct
    {
        const char* name;
        bool safe;
    } cases[] = {
        { "a.txt", true },      { "dir/sub/b.xml", true }, { "dir/", true },
        { "./a", true },        { "a..b/c", true },        { "..a", true },
        { "", false },          { "/etc/passwd", false },  { "../a", false },
        { "a/../../b", false }, { "a/..", false },         { "..", false },
        { "a\\..\\b", false },  { "\\abs", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.safe, JailExtensions::isSafeEntryName(c.name)) << c.name;
}

TEST(JailExtensionsTest, UnpackSkipsEntriesLeavingTheTarget)
{
    TempDir dir;
    const std::string archive = dir / "ext.oxt";
    // Used both as an absolute entry name and as the place where that entry would land.
    const std::string outside = dir / "outside.txt";
    writeZip(archive, { { "META-INF/", "" },
                        { "META-INF/manifest.xml", "<manifest/>" },
                        { "../outside.txt", "escaped" },
                        { outside, "absolute" },
                        { "lib/../../outside.txt", "escaped too" },
                        { "description.xml", "<d/>" } });

    const std::string target = dir / "jails/extensions/ext.oxt";
    // Of the six entries only the two files are counted: "META-INF/" is a directory, and the other
    // three would leave the target.
    EXPECT_EQ(2u, JailExtensions::unpackArchive(archive, target));
    EXPECT_EQ("<manifest/>", readFile(target + "/META-INF/manifest.xml"));
    EXPECT_EQ("<d/>", readFile(target + "/description.xml"));
    EXPECT_FALSE(fs::exists(outside));
    // Both relative names lead here: "../" climbs from ext.oxt to extensions, and "lib/../../"
    // ends in the same place.
    EXPECT_FALSE(fs::exists(dir / "jails/extensions/outside.txt"));
}

TEST(JailExtensionsTest, MissingArchiveThrowsAndGarbageUnpacksNothing)
{
    TempDir dir;
    EXPECT_ANY_THROW(JailExtensions::unpackArchive(dir / "none.oxt", dir / "out"));
    dir.write("broken.oxt", "not a zip at all");
    // No exception tells of a file that is no archive, only the count of 0, whereas a missing file
    // throws.
    EXPECT_EQ(0u, JailExtensions::unpackArchive(dir / "broken.oxt", dir / "out"));
}

TEST(JailExtensionsTest, InstallCopiesEngineDirectoriesAndUnpacksOnlyOxtFiles)
{
    TempDir dir;
    const std::string cv = dir / "cv";
    dir.write("cv/share/extensions/dict-en/dict.dic", "words");
    dir.write("cv/share/extensions/loose-file.txt", "not a directory");
    fs::create_directories(dir / "www/extensions");
    // The three archives differ only in their suffix. It is compared with its case, so tool.OXT is
    // passed over like tool.zip.
    writeZip(dir / "www/extensions/tool.oxt", { { "tool.xcu", "config" } });
    writeZip(dir / "www/extensions/tool.OXT", { { "upper.xcu", "config" } });
    writeZip(dir / "www/extensions/tool.zip", { { "zip.xcu", "config" } });
    // A broken archive does not stop the others.
    dir.write("www/extensions/bad.oxt", "garbage");

    // The root ends in a slash here and has none in the next test; install() has to take both.
    const std::string root = dir / "jails/";
    JailExtensions::install(cv, dir / "www", root);

    EXPECT_EQ("words", readFile(root + "extensions/dict-en/dict.dic"));
    EXPECT_FALSE(fs::exists(root + "extensions/loose-file.txt"));
    // The directory made for an archive keeps the full file name, including .oxt.
    EXPECT_EQ("config", readFile(root + "extensions/tool.oxt/tool.xcu"));
    EXPECT_FALSE(fs::exists(root + "extensions/tool.OXT"));
    EXPECT_FALSE(fs::exists(root + "extensions/tool.zip"));
}

TEST(JailExtensionsTest, InstallWithoutSourcesMakesTheEmptyDirectory)
{
    TempDir dir;
    // Neither source exists, nor does the jails directory, which has to be made along with the one
    // below it.
    JailExtensions::install(dir / "none", dir / "none", dir / "jails");
    EXPECT_TRUE(fs::is_directory(dir / "jails/extensions"));
}
