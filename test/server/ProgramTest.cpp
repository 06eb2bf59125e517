/*
 * Runs the built server program as a child process and judges it by exit code, standard output and
 * log text. The fixture gives each test a scratch directory, writes the configuration there and
 * starts the program in it. A run ends either by itself, as with help or a start-up failure, or by
 * a signal once the log shows that the settings were read. Tests therefore check the exit code
 * where the program stops on its own, and look for the marker where it should get through.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <unistd.h>

#include "BuildStamp.hpp"
#include "../config/ConfigFixture.hpp"
#include "../support/Subprocess.hpp"

namespace
{
const std::string Program = std::string(TEST_BIN_DIR) + "/sorvane";

/// Logged once the start-up settings are all read and the server begins to come up.
const std::string SettledMarker = "Quilixwsd version details: ";

/// Runs the server in a scratch directory. These tests are about start-up settings: a server
/// that got through them is asked to stop (SIGTERM) instead of being left to serve.
class ProgramTest : public ::testing::Test
{
protected:
    ChildResult run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{ Program };
        argv.insert(argv.end(), args.begin(), args.end());
        Subprocess child(argv, _dir.path());
        // Bounds the wait for either ending: the process exits, or the marker turns up in its
        // error output.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline)
        {
            // Looking for the exit first lets a run that fails early return without waiting for a
            // marker that won't come.
            if (child.waitExit(std::chrono::milliseconds(20)))
                break;
            if (child.waitForError(SettledMarker, 1, std::chrono::milliseconds(20)))
            {
                child.signal(SIGTERM);
                // Gives the server time for an orderly end after the signal, so that its last
                // output is still collected.
                child.waitExit(std::chrono::minutes(1));
                break;
            }
        }
        // Reached on each path, including the one where the deadline passed and the process may
        // still be running.
        child.stop();
        return ChildResult{ child.pid(), child.exitCode(), child.out(), child.err() };
    }

    /// The server read all of its start-up settings.
    static bool settled(const ChildResult& result)
    {
        // Found in the log and not by exit code, because such a run is ended by the signal from
        // run.
        return result.err.find(SettledMarker) != std::string::npos;
    }

    /// Runs with user checks off and the given body as the configuration file.
    ChildResult runWithConfig(const std::string& xmlBody, std::vector<std::string> args = {})
    {
        const std::string file = _dir.write("test.xml", "<config>" + xmlBody + "</config>");
        // The common options go in front, so the options of a test come later and win where the
        // last one counts. The extra configuration directory lies in the scratch directory and
        // holds just what the test puts there.
        args.insert(args.begin(), { "--disable-zorv-user-checking", "--config-file=" + file,
                                    "--config-dir=" + _dir.path() + "/conf.d" });
        return run(args);
    }

    const TempDir& dir() const { return _dir; }

private:
    TempDir _dir;
};

/// Help text with every run of white space made one blank, as the formatter wraps lines.
std::string flatten(const std::string& text)
{
    // Turns a line break with its indentation into one blank, so a text can be found wherever the
    // formatter wrapped it. Double blanks shrink as well, which is why the expected texts are
    // written with single ones.
    return std::regex_replace(text, std::regex("\\s+"), " ");
}
} // namespace

TEST_F(ProgramTest, HelpPrintsHeaderAndEveryOptionAndStops)
{
    // Options after "help" are not processed, not even unknown ones.
    for (const auto& args : std::vector<std::vector<std::string>>{
             { "--help" }, { "--port=1", "--help", "--no-such-option" } })
    {
        // In the second round --port=1 is handled before help, while the unknown option behind it
        // must not turn the run into a failure.
        const ChildResult result = run(args);
        EXPECT_EQ(0, result.exitCode) << result.err;
        const std::string help = flatten(result.out);
        for (const char* text :
             { "sorvane OPTIONS", "Calvera Online WebSocket server.",
               "Display help information on command line arguments.",
               "Display product version-hash information and exit.",
               "Display version and hash information.",
               "Cleanup jails and other temporary data and exit.",
               "--port=port_number", "Port number to listen to (default: 9980),",
               "Disable SSL security layer.",
               "Don't check whether sorvane is running under the user 'zorv'. NOTE: This is "
               "insecure, use only when you know what you are doing!",
               "-oxmlpath, --override=xmlpath",
               "Override any setting by providing full xmlpath=value.",
               "Override configuration file path.", "Override extra configuration directory path.",
               "Override the CVK core installation directory path." })
            EXPECT_NE(std::string::npos, help.find(text)) << text << "\n" << result.out;
        // The two blanks of the original text survive where the line is not wrapped.
        EXPECT_NE(std::string::npos, result.out.find("'zorv'.  NOTE"));
    }
}

TEST_F(ProgramTest, VersionHash)
{
    const ChildResult result = run({ "--version-hash" });
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::string(SORVANE_VERSION_HASH) + "\n", result.out);
}

TEST_F(ProgramTest, RefusesToRunAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";

    const std::string file = dir().write("test.xml", "<config></config>");
    // Started through run and not runWithConfig, which would switch off the very check that is
    // tested.
    const ChildResult refused = run({ "--config-file=" + file });
    EXPECT_EQ(70, refused.exitCode);
    // The whole error output is compared, so nothing may be logged before the refusal.
    EXPECT_EQ("Do not run as root. Please run as zorv user.\n", refused.err);

    // The same file with the check switched off gets through, so the refusal came from the user
    // check and not from the configuration.
    const ChildResult allowed = run({ "--config-file=" + file, "--disable-zorv-user-checking" });
    EXPECT_TRUE(settled(allowed)) << allowed.err;
}

TEST_F(ProgramTest, EmptyConfigurationListensOnDefaultPortWithTls)
{
    // The configuration element is empty, so the port, TLS and the number of children come from
    // the defaults.
    const ChildResult result = runWithConfig("");
    EXPECT_TRUE(settled(result)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Initializing sorvane client port : 9980"))
        << result.err;
    EXPECT_NE(std::string::npos, result.err.find("SSL support: SSL is enabled."));
    EXPECT_NE(std::string::npos, result.err.find("NumPreSpawnedChildren set to 1."));
    EXPECT_NE(std::string::npos, result.err.find("built-in key or initialization vector"));
}

TEST_F(ProgramTest, PortOptionWinsOverTheFile)
{
    // Here the option and its value are two separate arguments; other tests use the form with an
    // equals sign.
    const ChildResult result
        = runWithConfig("<client_port_number>9990</client_port_number>", { "--port", "9981" });
    EXPECT_TRUE(settled(result)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Initializing sorvane client port : 9981"))
        << result.err;
}

TEST_F(ProgramTest, LaterOfDisableSslAndOverrideWins)
{
    // Both spellings of the override option are used, the short one here and the long one below,
    // so the order rule is checked for each.
    const ChildResult disabled
        = runWithConfig("", { "-o", "ssl.enable=true", "--disable-ssl" });
    EXPECT_NE(std::string::npos, disabled.err.find("SSL support: SSL is disabled.")) << disabled.err;

    const ChildResult enabled
        = runWithConfig("", { "--disable-ssl", "--override=ssl.enable=true" });
    EXPECT_NE(std::string::npos, enabled.err.find("SSL support: SSL is enabled.")) << enabled.err;
}

TEST_F(ProgramTest, StartUpFailuresExitWithSoftwareError)
{
    {
        // Uses run directly, because runWithConfig would write a valid file and name that instead.
        const ChildResult result
            = run({ "--disable-zorv-user-checking", "--config-file=" + dir().path() + "/none.xml" });
        EXPECT_EQ(70, result.exitCode);
        EXPECT_NE(std::string::npos, result.err.find("none.xml")) << result.err;
    }
    {
        const ChildResult result = runWithConfig("", { "--port=abc" });
        EXPECT_EQ(70, result.exitCode);
        EXPECT_NE(std::string::npos, result.err.find("abc")) << result.err;
    }
    {
        // The element is never closed, so the file isn't well-formed XML. It stays in the scratch
        // directory and would break later calls of runWithConfig in this test, so this block has
        // to be the last.
        dir().write("conf.d/broken.xml", "<config>");
        const ChildResult result = runWithConfig("");
        EXPECT_EQ(70, result.exitCode) << result.err;
    }
}

TEST_F(ProgramTest, AnonymizationWithTraceLoggingStops)
{
    // The anonymize element is left open here, so that the second run can put another setting
    // inside before closing it.
    const std::string anonymize
        = "<logging><anonymize><anonymize_user_data>true</anonymize_user_data>";
    const std::string text = "Anonymization and trace-level logging are incompatible.";

    const ChildResult stopped = runWithConfig(anonymize + "</anonymize></logging>");
    EXPECT_EQ(70, stopped.exitCode);
    const std::size_t first = stopped.err.find(text);
    ASSERT_NE(std::string::npos, first) << stopped.err;
    // Searching again from one character past the first hit demands a second occurrence of the
    // message.
    EXPECT_NE(std::string::npos, stopped.err.find(text, first + 1));

    // Allowing user data in the log resolves the conflict by giving up anonymization, not by
    // lowering the log level, so both messages are expected.
    const ChildResult allowed = runWithConfig(
        anonymize + "<allow_logging_user_data>true</allow_logging_user_data></anonymize></logging>");
    EXPECT_TRUE(settled(allowed)) << allowed.err;
    EXPECT_NE(std::string::npos, allowed.err.find("This will leak user-data!"));
    EXPECT_NE(std::string::npos, allowed.err.find("Anonymization of user-data is disabled."));
}

TEST_F(ProgramTest, SettingConversionsAndWarnings)
{
    // Three wrong values at once must not stop the start-up. The listen address falls back to any,
    // and -2 children become 1, which the last check finds in the setting that is really used.
    const ChildResult result = runWithConfig(
        "<net><proto>ipx</proto><listen>everywhere</listen></net>"
        "<num_prespawn_children>-2</num_prespawn_children>");
    EXPECT_TRUE(settled(result)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Invalid protocol: ipx"));
    EXPECT_NE(std::string::npos,
              result.err.find("Invalid listen address: everywhere. Falling back to default: 'any'"));
    EXPECT_NE(std::string::npos,
              result.err.find("Invalid num_prespawn_children in config (-2). Resetting to 1."));
    EXPECT_NE(std::string::npos, result.err.find("NumPreSpawnedChildren set to 1."));
}
