/*
 * Runs the daemon with settings or files it must refuse, or with an option that ends it early, and
 * judges each run by exit code and stderr. Refusals are expected to exit with 70, while a run with
 * --cleanup ends with 0. The tests write a config through the fixture, pass it to run, which
 * returns the exit code and fills err, and then search that text.
 */
#include <filesystem>

#include "DaemonFixture.hpp"

namespace fs = std::filesystem;

namespace
{
class StartupRefusalTest : public DaemonFixture
{
};
} // namespace

TEST_F(StartupRefusalTest, MissingJailSettingsExitWithSoftwareError)
{
    const struct
    {
        const char* setting;
        const char* message;
        const char* option;
    } cases[] = {
        { "sys_template_path", "Missing sys_template_path config entry.", "systemplate" },
        { "child_root_path", "Missing child_root_path config entry.", "childroot" },
    };
    const std::string config = writeConfig();
    for (const auto& c : cases)
    {
        std::string err;
        // The first case passes --override=sys_template_path=, so the setting is given but has an
        // empty value.
        const int code
            = run(arguments(config, { std::string("--override=") + c.setting + "=" }), err);
        EXPECT_EQ(70, code) << c.setting << "\n" << err;
        // The fatal message comes first on its own line, then as a log line.
        EXPECT_NE(std::string::npos, err.find(std::string(c.message) + "\n")) << err;
        // The message spells the name with underscores, so systemplate has to come from further
        // text on stderr.
        EXPECT_NE(std::string::npos, err.find(c.option)) << err;
    }
}

TEST_F(StartupRefusalTest, EmptyEngineTemplatePathExitsWithSoftwareError)
{
    std::string err;
    const int code = run(arguments(writeConfig(), { "--cv-template-path=", "--disable-ssl" }), err);
    EXPECT_EQ(70, code) << err;
    EXPECT_NE(std::string::npos, err.find("Missing --cv-template-path option\n")) << err;
    EXPECT_NE(std::string::npos, err.find("cvtemplate")) << err;
    EXPECT_TRUE(daemon_test::Daemon::strays().empty());
}

TEST_F(StartupRefusalTest, RunningAsRootNeedsTheOption)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string config = writeConfig();
    std::string err;
    const int code
        = run({ "--config-file=" + config, "--config-dir=" + dir().path() + "/conf.d" }, err);
    EXPECT_EQ(70, code);
    // Compares the whole of stderr, so even one extra log line fails the test.
    EXPECT_EQ("Do not run as root. Please run as zorv user.\n", err);
}

TEST_F(StartupRefusalTest, CleanupRemovesLeftOverJailsAndExits)
{
    dir().write("jails/0123abcdef/cv/program/x", "x");
    dir().write("jails/0123abcdef/tmp/doc.odt", "x");
    dir().write("jails/0123abcdef/delete.me", "");
    dir().write("jails/tmp/t", "t");
    dir().write("jails/extensions/e/x", "x");

    std::string err;
    const int code = run(arguments(writeConfig(), { "--cleanup" }), err);
    EXPECT_EQ(0, code) << err;
    // The jails directory itself must go, along with tmp and extensions, which hold no delete.me
    // here.
    EXPECT_FALSE(fs::exists(dir() / "jails")) << err;
    EXPECT_EQ(std::string::npos, err.find("Ready to accept connections"));
}

TEST_F(StartupRefusalTest, MissingOrBrokenDiscoveryFileExitsWithSoftwareError)
{
    const std::string config = writeConfig();
    // Null stands for no file at all. The cast gives both list elements one type, which the braced
    // list needs.
    for (const char* content : { static_cast<const char*>(nullptr), "<wopi-discovery><net-zone>" })
    {
        // Removing an absent file is no error, so each round starts without one.
        fs::remove(dir() / "www/discovery.xml");
        if (content)
            dir().write("www/discovery.xml", content);
        std::string err;
        EXPECT_EQ(70, run(arguments(config, { "--disable-ssl" }), err)) << err;
        EXPECT_EQ(std::string::npos, err.find("Ready to accept connections")) << err;
        EXPECT_TRUE(daemon_test::Daemon::strays().empty());
    }
}
