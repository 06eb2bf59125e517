// The configuration file the admin console edits: saved whole by a rename over it when the
// server owns it, in place otherwise, and left as it was when the save fails.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/TempDir.hpp"
#include "ConfigFileWrite.hpp"
#include "QuilixConfig.hpp"

namespace
{
const std::string Original = "<config><admin_console><username>admin</username>"
                             "</admin_console></config>";

std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st;
}

/// A file size limit for the test's process, lifted again at the end of the scope.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_old);
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{ bytes, _old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }

private:
    rlimit _old{};
    void (*_oldHandler)(int);
};
} // namespace

TEST(QuilixConfig, LoadsAndSavesTheWholeDocument)
{
    TempDir dir;
    const std::string path = dir.write("sorvane.xml", Original);
    {
        QuilixConfig config(path);
        EXPECT_EQ("admin", config.getString("admin_console.username"));
        config.setString("monitors.monitor[@allow]", "true");
        config.setString("admin_console.username", "root & <co>");
        config.saveTo(path);
    }
    QuilixConfig again(path);
    EXPECT_EQ("root & <co>", again.getString("admin_console.username"));
    EXPECT_EQ("true", again.getString("monitors.monitor[@allow]"));

    EXPECT_THROW(QuilixConfig(dir / "missing.xml"), std::exception);
    EXPECT_THROW(QuilixConfig(dir.write("broken.xml", "<config><a></config>")), std::exception);
}

TEST(QuilixConfig, OurFileIsReplacedWithItsModeKept)
{
    TempDir dir;
    const std::string path = dir.write("sorvane.xml", Original);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    const ino_t before = statOf(path).st_ino;
    ASSERT_EQ(ConfigFileWrite::Way::Replace, ConfigFileWrite::wayFor(path));

    QuilixConfig config(path);
    config.setString("admin_console.username", "other");
    config.saveTo(path);

    const struct stat after = statOf(path);
    EXPECT_NE(before, after.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(0640u, after.st_mode & 07777);
    EXPECT_EQ(std::set<std::string>{ "sorvane.xml" }, dir.entries()) << "no temporary file left";
    EXPECT_EQ("other", QuilixConfig(path).getString("admin_console.username"));

    // A file that is not there yet is made with the given mode.
    ConfigFileWrite::save(dir / "perm.json", "{}", 0644);
    EXPECT_EQ(0644u, statOf(dir / "perm.json").st_mode & 07777);
}

TEST(QuilixConfig, AFileWeMayNotReplaceIsWrittenInPlace)
{
    TempDir dir;
    const std::string path = dir.write("etc/sorvane.xml", Original + std::string(400, ' '));
    const std::string etc = dir / "etc";
    // Not our file (only root can give it away), or a directory we may not write.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    }
    else
    {
        ASSERT_EQ(0, ::chmod(etc.c_str(), 0500));
    }
    const struct stat before = statOf(path);
    ASSERT_EQ(ConfigFileWrite::Way::InPlace, ConfigFileWrite::wayFor(path));

    {
        QuilixConfig config(path);
        config.setString("admin_console.username", "other");
        config.saveTo(path);
    }
    const struct stat after = statOf(path);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ("other", QuilixConfig(path).getString("admin_console.username"));
    // The shorter text leaves no tail of the longer one.
    EXPECT_EQ(std::string::npos, read(path).find("    </config>"));
    EXPECT_LT(after.st_size, before.st_size);
    ::chmod(etc.c_str(), 0700);
}

TEST(QuilixConfig, LinksAndTheGroupAreKept)
{
    TempDir dir;
    const std::string target = dir.write("real.xml", Original);
    const std::string link = dir / "sorvane.xml";
    ASSERT_EQ(0, ::symlink("real.xml", link.c_str()));
    EXPECT_EQ(ConfigFileWrite::Way::InPlace, ConfigFileWrite::wayFor(link));
    ConfigFileWrite::save(link, "<config/>", 0600);
    char name[64] = {};
    ASSERT_EQ(8, ::readlink(link.c_str(), name, sizeof(name) - 1)) << "still a link";
    EXPECT_EQ("<config/>", read(target));

    const std::string second = dir / "second.xml";
    ASSERT_EQ(0, ::link(target.c_str(), second.c_str()));
    EXPECT_EQ(ConfigFileWrite::Way::InPlace, ConfigFileWrite::wayFor(target));
    ConfigFileWrite::save(target, "<other/>", 0600);
    EXPECT_EQ("<other/>", read(second)) << "both names see the new text";
    ASSERT_EQ(0, ::unlink(second.c_str()));

    // Root replaces a file of another group and gives the new one that group.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(0, ::chown(target.c_str(), 0, 65534));
        ASSERT_EQ(ConfigFileWrite::Way::Replace, ConfigFileWrite::wayFor(target));
        ConfigFileWrite::save(target, "<third/>", 0600);
        EXPECT_EQ(65534u, statOf(target).st_gid);
    }
    else
        EXPECT_EQ(ConfigFileWrite::Way::Replace, ConfigFileWrite::wayFor(target));
}

TEST(QuilixConfig, AFailedSaveLeavesTheFileAsItWas)
{
    for (const bool inPlace : { false, true })
    {
        TempDir dir;
        const std::string path = dir.write("sorvane.xml", Original);
        if (inPlace)
        {
            ASSERT_EQ(0, ::chown(path.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), -1));
        }
        if (inPlace && ::geteuid() != 0)
        {
            ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0500));
        }
        ASSERT_EQ(inPlace ? ConfigFileWrite::Way::InPlace : ConfigFileWrite::Way::Replace,
                  ConfigFileWrite::wayFor(path));

        QuilixConfig config(path);
        config.setString("admin_console.username", std::string(64 * 1024, 'x'));
        {
            // Stands for a full disk: the new text does not fit, the old one did.
            const FileSizeLimit limit(16 * 1024);
            EXPECT_THROW(config.saveTo(path), std::runtime_error) << inPlace;
        }
        EXPECT_EQ(Original, read(path)) << inPlace;
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(std::set<std::string>{ "sorvane.xml" }, dir.entries()) << inPlace;
    }

    TempDir dir;
    QuilixConfig config(dir.write("sorvane.xml", Original));
    EXPECT_THROW(config.saveTo(dir / "no/such/dir/sorvane.xml"), std::runtime_error);
}
