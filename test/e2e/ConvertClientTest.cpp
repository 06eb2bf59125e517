// The converter client against the running server with our kit, over TLS: a self-signed
// certificate is refused unless the client is told not to check it, and a certificate of a
// trusted authority must name the host.
#include <filesystem>
#include <memory>

#include "../support/ScopedEnv.hpp"
#include "../support/Subprocess.hpp"
#include "../support/TestCertificate.hpp"
#include "ConvertToFixture.hpp"

// Runs the sorvaneconvert program as a child process against a TLS server on a loopback port and
// judges it by its exit code, its error text and the files left in its working directory.
// startTlsServer has to run before convert, because it picks the port that convert puts into the
// server URL. One test hands the server's own certificate over as the CA file as well, the other
// has a test authority issue one certificate per case and starts a server for each.
class ConvertClientEndToEnd : public ConvertToFixture
{
protected:
    /// Starts the server with TLS on, conversions trusted from loopback.
    void startTlsServer(const std::string& cert, const std::string& key, const std::string& ca)
    {
        _port = daemon_test::freePort();
        std::filesystem::create_directories(kitDir());
        const std::string config = writeConfig(
            "<ssl><cert_file_path>" + cert + "</cert_file_path><key_file_path>" + key
            + "</key_file_path><ca_file_path>" + ca + "</ca_file_path></ssl>"
              "<storage><filesystem allow=\"true\"/></storage>"
              "<logging><level>information</level></logging>"
            + convertConfig());
        _daemon = start(arguments(config, { "--port=" + std::to_string(_port) }),
                        { { "SORVANE_DEVKIT_RECEIVED_DIR", kitDir() } });
        // A fatal assertion in a helper only returns from the helper, so callers wrap this one in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_TRUE(_daemon->waitForStderr("Ready to accept connections on port "
                                           + std::to_string(_port)))
            << _daemon->stderrText();
    }

    ChildResult convert(const std::vector<std::string>& options, const std::string& workDir)
    {
        // The input is named without a directory, so notes.txt must already be in workDir, where
        // the client is run.
        std::vector<std::string> args{ "--server=https://127.0.0.1:" + std::to_string(_port),
                                       "--convert-to=odt" };
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("notes.txt");
        return runProgram(std::string(TEST_BIN_DIR) + "/sorvaneconvert", args, workDir);
    }
};

TEST_F(ConvertClientEndToEnd, ATextFileBecomesTheKitsOdtOnlyWhenTheCertificateIsNotChecked)
{
    const TestCertificate certificate;
    ASSERT_NO_FATAL_FAILURE(
        startTlsServer(certificate.cert(), certificate.key(), certificate.cert()));
    // The newline and the control byte show that the content passes through unchanged. The space
    // after \x01 matters: a hex digit there would become part of the escape.
    const std::string input = "plain notes\n\x01 and bytes";
    const TempDir work;
    work.write("notes.txt", input);

    // Self-signed, so a client that checks refuses it and writes nothing.
    const ChildResult checked = convert({}, work.path());
    EXPECT_EQ(1, checked.exitCode) << checked.err;
    EXPECT_NE(std::string::npos, checked.err.find("certificate verify failed")) << checked.err;
    // Comparing the whole directory also catches a partial or temporary file left behind by the
    // refused run.
    EXPECT_EQ((std::set<std::string>{ "notes.txt" }), work.entries());

    const ChildResult unchecked = convert({ "--no-check-certificate" }, work.path());
    EXPECT_EQ(0, unchecked.exitCode) << unchecked.err << tail();
    EXPECT_EQ("", unchecked.err);
    EXPECT_EQ("converted to odt with options []\n" + input, readFile(work / "notes.odt"));
    EXPECT_EQ((std::set<std::string>{ "notes.txt", "notes.odt" }), work.entries());
}

TEST_F(ConvertClientEndToEnd, ACertificateOfATrustedAuthorityMustNameTheHost)
{
    TestCertificateAuthority authority;
    struct Case
    {
        const char* name;
        const char* file;
        const char* commonName;
        const char* altNames;
        int exitCode;
    };
    const Case cases[] = {
        { "the loopback address", "loopback", "localhost", "DNS:localhost,IP:127.0.0.1", 0 },
        { "another host", "other", "wrong.example", "DNS:wrong.example", 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TestCertificateAuthority::Issued issued
            = authority.issue(c.file, c.commonName, c.altNames);
        ASSERT_NO_FATAL_FAILURE(startTlsServer(issued.cert, issued.key, authority.cert()));
        const TempDir work;
        work.write("notes.txt", "notes");
        // Declared outside the block so that the result outlives the changed environment, which
        // only the client's run needs.
        ChildResult result;
        {
            // The authority stands in for the system's.
            const ScopedEnv trusted("SSL_CERT_FILE", authority.cert());
            result = convert({}, work.path());
        }
        EXPECT_EQ(c.exitCode, result.exitCode) << result.err;
        if (c.exitCode == 0)
            EXPECT_EQ("", result.err);
        else
            EXPECT_NE(std::string::npos, result.err.find("Unacceptable certificate")) << result.err;
        EXPECT_EQ(c.exitCode == 0, std::filesystem::exists(work / "notes.odt")) << result.err;
        // Ends this case's server before the next one starts. The framework calls TearDown again
        // after the test body, so it has to bear a second call.
        TearDown();
    }
}
