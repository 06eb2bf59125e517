// The development web client in a real browser: headless Chromium, driven by
// browser_driver.py, opens the filled page from the running server with our kit, the page's
// script loads a local document and draws its tiles, typed keys change the drawing and Ctrl+S
// stores the typed text.
#include <filesystem>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "../support/RunCommand.hpp"
#include "../support/Subprocess.hpp"
#include "DocumentSaveFixture.hpp"
#include "WebClientFixture.hpp"

namespace
{
const char* const Chromium = "/usr/bin/chromium";
const char* const ChromeDriver = "/usr/bin/chromedriver";
const char* const Python = "/usr/bin/python3";

/// Why no browser can be driven here; empty when one can.
std::string missingBrowser()
{
    for (const char* program : { Chromium, ChromeDriver, Python })
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is missing";
    if (runCommand(std::string(Python) + " -c 'import selenium'").status != 0)
        return "python3-selenium is missing";
    return std::string();
}

bool flag(const Poco::JSON::Object::Ptr& result, const std::string& name)
{
    return result->has(name) && result->get(name).isBoolean() && result->getValue<bool>(name);
}

/// Runs on the test's thread only.
class WebClientBrowser : public DocumentSaveFixture
{
protected:
    void SetUp() override
    {
        const std::string missing = missingBrowser();
        if (!missing.empty())
            GTEST_SKIP() << "no headless browser to drive (" << missing
                         << "); install chromium, chromium-driver and python3-selenium";
    }

    /// Starts the server with the development web client in its web root.
    void startBrowserServer()
    {
        namespace fs = std::filesystem;
        const fs::path dist = fs::path(dir().path()) / "www/vistrel/dist";
        fs::create_directories(dist);
        fs::copy(fs::path(TEST_SRC_DIR) / "webclient", dist,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        startSaveServer();
    }

    /// The filled page that opens the document.
    std::string pageUrl(const std::string& docUri) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + "/vistrel/" + webclient_e2e::Hash
               + "/vistrel.html?file_path=" + document_e2e::uriEncoded(docUri, ":/?#[]@!$&'()*+,;=");
    }

    /// Runs the driver on the page with the text to type; its JSON report, or null when the
    /// test was skipped or failed.
    Poco::JSON::Object::Ptr drive(const std::string& url, const std::string& text)
    {
        const std::string profile = dir().path() + "/browser-profile";
        std::filesystem::create_directories(profile);
        Subprocess driver(
            { Python, std::string(TEST_SRC_DIR) + "/e2e/browser_driver.py", url, text, profile });
        // The driver bounds each of its waits; this bounds a browser that hangs as a whole.
        if (!driver.waitExit(std::chrono::seconds(120)))
        {
            ADD_FAILURE() << "the browser driver did not finish\n" << driver.err();
            return nullptr;
        }
        const std::string out = driver.out();
        if (driver.exitCode() == 2)
        {
            _skipReason = "no headless browser could be started: " + out;
            return nullptr;
        }
        EXPECT_EQ(0, driver.exitCode()) << driver.err();
        try
        {
            return Poco::JSON::Parser().parse(out).extract<Poco::JSON::Object::Ptr>();
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << "the driver's report is not JSON (" << error.what() << "): " << out
                          << "\n" << driver.err();
            return nullptr;
        }
    }

    std::string _skipReason;
};
} // namespace

TEST_F(WebClientBrowser, TilesDrawnTypingRedrawsAndCtrlSStores)
{
    startBrowserServer();
    const std::string docUri = document("browser.odt", "start.");
    const std::string typed = " typed & kept";

    const Poco::JSON::Object::Ptr result = drive(pageUrl(docUri), typed);
    if (!_skipReason.empty())
        GTEST_SKIP() << _skipReason;
    ASSERT_TRUE(result);
    std::ostringstream report;
    result->stringify(report);

    EXPECT_TRUE(flag(result, "drawn")) << "no tile was drawn on the canvas: " << report.str()
                                       << "\n" << tail();
    EXPECT_TRUE(flag(result, "changed")) << "typing did not change the drawn tile: "
                                         << report.str();
    EXPECT_TRUE(flag(result, "saved")) << "Ctrl+S was not answered as saved: " << report.str();
    EXPECT_EQ(waitStored(localPath("browser.odt"), "start." + typed), "start." + typed)
        << report.str() << "\n" << tail();
}

// A first run as the README gives it: scripts/run serves a sample document that its printed
// URL opens editable, Ctrl+S stores what was typed, Ctrl+C at its terminal stops everything
// cleanly.
TEST_F(WebClientBrowser, ScriptsRunOpensItsSampleEditableAndCtrlCEndsItCleanly)
{
    const std::string state = dir() / "state";
    const int port = daemon_test::freePort();
    // Its own process group, as a shell starts it; the programs of this build, as they are.
    daemon_test::Daemon run(std::string(TEST_SRC_DIR) + "/../scripts/run", {}, dir().path(),
                            { { "BUILD_DIR", std::filesystem::path(TEST_BIN_DIR).parent_path() },
                              { "SORVANE_STATE_DIR", state },
                              { "SORVANE_PORT", std::to_string(port) },
                              { "SORVANE_RUN_NO_BUILD", "1" } },
                            true);
    const std::string ready = "Ready to accept connections on port " + std::to_string(port);
    ASSERT_TRUE(daemon_test::waitFor([&] {
        return run.stderrText().find(ready) != std::string::npos || run.hasExited();
    }));
    const std::string out = daemon_test::slurp(dir() / "stdout.txt");
    const std::string started = run.stderrText();
    ASSERT_NE(std::string::npos, started.find(ready)) << out << started;

    const std::string label = "run: open the sample document (the certificate is self-signed): ";
    const std::size_t at = out.find(label);
    ASSERT_NE(std::string::npos, at) << out;
    const std::string url = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    const std::string sample = state + "/documents/sample.txt";
    const std::string before = daemon_test::slurp(sample);
    ASSERT_FALSE(before.empty()) << out;

    // The development web root has an icon.
    const CommandResult icon = runCommand(
        std::string(Python) + " -c 'import ssl, urllib.request; print(urllib.request.urlopen("
        "\"https://127.0.0.1:" + std::to_string(port) + "/favicon.ico\", context="
        "ssl._create_unverified_context()).status)'");
    EXPECT_EQ("200\n", icon.output);

    const std::string typed = "first run";
    const Poco::JSON::Object::Ptr result = drive(url, typed);
    if (!_skipReason.empty())
        GTEST_SKIP() << _skipReason;
    ASSERT_TRUE(result);
    std::ostringstream report;
    result->stringify(report);
    EXPECT_TRUE(flag(result, "changed")) << report.str() << "\n" << run.stderrText();
    EXPECT_TRUE(flag(result, "saved")) << report.str() << "\n" << run.stderrText();
    EXPECT_EQ(waitStored(sample, before + typed), before + typed) << report.str();

    const std::size_t stopFrom = run.stderrText().size();
    run.signalGroup(SIGINT);
    EXPECT_EQ(0, run.waitExit(std::chrono::seconds(60))) << run.stderrText();
    EXPECT_TRUE(daemon_test::waitFor([] { return daemon_test::Daemon::strays().empty(); },
                                     std::chrono::seconds(10)));
    // The start and the stop are clean; what the browser's connections did in between is
    // theirs (a browser may reset a connection as it goes).
    std::istringstream lines(started + run.stderrText().substr(stopFrom));
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(std::string::npos, line.find("] ERR  ")) << line;
    EXPECT_FALSE(std::filesystem::exists(state + "/jails")) << run.stderrText();
}
