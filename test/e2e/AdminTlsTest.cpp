// The TLS file commands of the admin console over its WebSocket: uploads checked and parked
// beside the configured files, an encrypted key confirmed with its password, the password
// stored encrypted, the parked files put in place all or nothing, and a server that starts
// with what was stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <Poco/AutoPtr.h>
#include <Poco/Util/XMLConfiguration.h>

#include "../support/RunCommand.hpp"
#include "../support/TlsKeyMaterial.hpp"
#include "AdminSocketFixture.hpp"

namespace
{
namespace fs = std::filesystem;
using namespace admin_e2e;

constexpr unsigned Binary = 2;

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

/// Every byte but letters and digits as %XX, as the console's page sends a password.
std::string encode(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text)
    {
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else
        {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

class AdminTlsTest : public AdminSocket
{
protected:
    static void SetUpTestSuite() { files = std::make_unique<TlsKeyMaterial>(); }
    static void TearDownTestSuite() { files.reset(); }

    /// A server whose configured certificate, key and CA are tls/cert.pem, tls/key.pem and
    /// tls/ca.pem; installed are the other certificate and its key.
    void startWithTls(const std::string& sslMore = std::string(),
                      const std::string& more = std::string())
    {
        fs::create_directories(tempDir());
        fs::create_directories(kitDir());
        install(files->otherCert(), "cert.pem", 0644);
        install(files->otherKey(), "key.pem", 0600);
        startServer("<ssl><termination>false</termination><cert_file_path>" + tls("cert.pem")
                        + "</cert_file_path><key_file_path>" + tls("key.pem")
                        + "</key_file_path><ca_file_path>" + tls("ca.pem") + "</ca_file_path>"
                        + sslMore + "</ssl><storage><filesystem allow=\"true\"/></storage>"
                        + AdminConsole + more,
                    { { "admin-bundle.js", "admin" } }, {}, environment());
    }

    std::vector<std::pair<std::string, std::string>> environment() const
    {
        return { { "SORVANE_DEVKIT_RECEIVED_DIR", kitDir() }, { "TMPDIR", tempDir() } };
    }

    std::string tls(const std::string& name) const { return dir().path() + "/tls/" + name; }
    std::string tempDir() const { return dir().path() + "/tmp"; }
    std::string configFile() const { return dir().path() + "/sorvane.xml"; }

    void install(const std::string& source, const std::string& name, mode_t mode) const
    {
        dir().write("tls/" + name, readFile(source));
        ::chmod(tls(name).c_str(), mode);
    }

    /// The files of the TLS directory with their contents and modes.
    std::map<std::string, std::pair<std::string, mode_t>> tlsFiles() const
    {
        std::map<std::string, std::pair<std::string, mode_t>> all;
        for (const auto& entry : fs::directory_iterator(tls("")))
        {
            const std::string path = entry.path().string();
            all[entry.path().filename().string()] = { readFile(path), modeOf(path) };
        }
        return all;
    }

    /// The TLS directory's expected files: name, source of the content, mode.
    static std::map<std::string, std::pair<std::string, mode_t>>
    expected(const std::vector<std::tuple<std::string, std::string, mode_t>>& list)
    {
        std::map<std::string, std::pair<std::string, mode_t>> all;
        for (const auto& [name, source, mode] : list)
            all[name] = { readFile(source), mode };
        return all;
    }

    /// The upload directories left in the server's upload work directories.
    std::vector<std::string> uploadsLeft() const
    {
        std::vector<std::string> left;
        for (const auto& work : fs::directory_iterator(tempDir()))
            if (work.path().filename().string().rfind("sorvane-upload-", 0) == 0)
                for (const auto& upload : fs::directory_iterator(work.path()))
                    left.push_back(upload.path().string());
        return left;
    }

    static void upload(RawClient& raw, const std::string& source)
    {
        const std::string content = readFile(source);
        const std::string size = std::to_string(content.size());
        ASSERT_EQ("readyToReceiveFile", ask(raw, "uploadFile upload.pem " + size));
        raw.send(Frames::make(Binary, content));
        ASSERT_EQ("receivedSize:" + size, next(raw));
        ASSERT_EQ("uploadFileReciveOK", next(raw));
    }

    /// Every answer to the command: those that come before the answer to an "uptime" sent
    /// after it, as one connection's commands run in order.
    static std::vector<std::string> answers(RawClient& raw, const std::string& command)
    {
        raw.send(Frames::make(Text, command));
        raw.send(Frames::make(Text, "uptime"));
        std::vector<std::string> got;
        for (;;)
        {
            const Frames::Frame frame = Frames::nextNotPing(raw);
            if (!frame.valid || frame.opcode != Text)
            {
                ADD_FAILURE() << "no answer to uptime after " << command;
                return got;
            }
            if (frame.payload.rfind("uptime ", 0) == 0)
                return got;
            got.push_back(frame.payload);
        }
    }

    Poco::AutoPtr<Poco::Util::XMLConfiguration> storedConfig() const
    {
        return new Poco::Util::XMLConfiguration(configFile());
    }

    /// The encrypted password of a "PrivateKeyPassword:" answer.
    static std::string encryptedOf(const std::string& answer)
    {
        const std::string prefix = "PrivateKeyPassword:";
        EXPECT_EQ(0u, answer.find(prefix)) << answer;
        return answer.substr(std::min(prefix.size(), answer.size()));
    }

    static inline std::unique_ptr<TlsKeyMaterial> files;
};

using Strings = std::vector<std::string>;
} // namespace

TEST_F(AdminTlsTest, UploadsAreCheckedAndParkedBesideTheConfiguredFiles)
{
    startWithTls();
    auto raw = connect();
    const auto installed = expected({ { "cert.pem", files->otherCert(), 0644 },
                                      { "key.pem", files->otherKey(), 0600 } });
    const struct
    {
        std::string type;
        std::string source;
        Strings answers;
        std::string parked; // below tls/, empty for none
        mode_t mode;
    } cases[] = {
        { "cert", files->cert(), { "checkSSLFileValid" }, "cert.pem.new", 0644 },
        { "cert", files->text(), { "checkSSLFileInvalid" }, "", 0 },
        { "cert", files->key(), { "checkSSLFileInvalid" }, "", 0 },
        { "ca", files->caCert(), { "checkSSLFileValid" }, "ca.pem.new", 0644 },
        { "key", files->key(), { "checkSSLFileValid", "checkSSLFileNoPassword" }, "key.pem.new",
          0600 },
        { "key", files->encryptedKey(), { "checkSSLFileRequestPassword" }, "key.pem.password",
          0600 },
        { "key", files->encryptedPkcs8Key(), { "checkSSLFileRequestPassword" },
          "key.pem.password", 0600 },
        { "key", files->ecKey(), { "checkSSLFileInvalid" }, "", 0 },
        { "key", files->cert(), { "checkSSLFileInvalid" }, "", 0 },
        { "other", files->cert(), { "checkSSLFileInvalid" }, "", 0 },
    };
    for (const auto& c : cases)
    {
        const std::string what = c.type + " " + c.source;
        upload(*raw, c.source);
        EXPECT_EQ(c.answers, answers(*raw, "checkSSLFile " + c.type)) << what;
        auto expect = installed;
        if (!c.parked.empty())
            expect[c.parked] = { readFile(c.source), c.mode };
        EXPECT_EQ(expect, tlsFiles()) << what;
        EXPECT_EQ(Strings(), uploadsLeft()) << what;

        EXPECT_EQ(Strings(), answers(*raw, "removeResidualSSLFiles")) << what;
        EXPECT_EQ(installed, tlsFiles()) << what;
    }

    // Without an upload there is no file to check.
    EXPECT_EQ(Strings{ "checkSSLFileInvalid" }, answers(*raw, "checkSSLFile cert"));
    EXPECT_EQ(installed, tlsFiles());
}

TEST_F(AdminTlsTest, AnEncryptedKeyIsConfirmedWithItsPasswordWhichIsStoredEncrypted)
{
    startWithTls("<password>old plain</password>");
    auto raw = connect();
    const std::string pending = tls("key.pem.password");

    EXPECT_EQ(Strings(), answers(*raw, "ensureSSLPasswordConfirm " + encode("anything")));

    upload(*raw, files->encryptedKey());
    EXPECT_EQ(Strings{ "checkSSLFileRequestPassword" }, answers(*raw, "checkSSLFile key"));
    for (const std::string& wrong : { std::string("wrong"), std::string("%zz"),
                                     std::string(TlsKeyMaterial::Password).substr(1) })
    {
        EXPECT_EQ(Strings{ "checkSSLFilePasswordIncorrect" },
                  answers(*raw, "ensureSSLPasswordConfirm " + encode(wrong)))
            << wrong;
        EXPECT_TRUE(fs::exists(pending)) << wrong;
    }
    EXPECT_EQ(Strings{ "checkSSLFilePasswordIncorrect" },
              answers(*raw, "ensureSSLPasswordConfirm %zz"));

    EXPECT_EQ(Strings(), answers(*raw, "cancelSSLPasswordConfirm"));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(Strings(), answers(*raw, "ensureSSLPasswordConfirm "
                                           + encode(TlsKeyMaterial::Password)));

    upload(*raw, files->encryptedKey());
    EXPECT_EQ(Strings{ "checkSSLFileRequestPassword" }, answers(*raw, "checkSSLFile key"));
    const Strings confirmed
        = answers(*raw, "ensureSSLPasswordConfirm " + encode(TlsKeyMaterial::Password));
    ASSERT_EQ(2u, confirmed.size());
    EXPECT_EQ("checkSSLFileValid", confirmed[0]);
    const std::string encrypted = encryptedOf(confirmed[1]);
    EXPECT_EQ(std::string::npos, encrypted.find_first_of("\r\n"));
    EXPECT_NE(std::string::npos, encrypted.find_first_not_of(" "));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(readFile(files->encryptedKey()), readFile(tls("key.pem.new")));
    EXPECT_EQ(0600u, modeOf(tls("key.pem.new")));

    // A text that does not decrypt would stop the server at its next start.
    const std::string before = readFile(configFile());
    for (const char* garbage : { "abc", "bm90IGVuY3J5cHRlZA==" })
    {
        EXPECT_EQ(Strings(), answers(*raw, std::string("setSSLSecurePassword ") + garbage));
        EXPECT_EQ(before, readFile(configFile())) << garbage;
    }

    EXPECT_EQ(Strings(), answers(*raw, "setSSLSecurePassword " + encrypted));
    const auto config = storedConfig();
    EXPECT_EQ(encrypted, config->getString("ssl.secure_password"));
    EXPECT_FALSE(config->has("ssl.password"));
    EXPECT_EQ(tls("key.pem"), config->getString("ssl.key_file_path"));

    const std::string log = this->log();
    EXPECT_EQ(std::string::npos, log.find(TlsKeyMaterial::Password));
    EXPECT_EQ(std::string::npos, log.find(encode(TlsKeyMaterial::Password)));
    EXPECT_EQ(std::string::npos, log.find(encrypted));
}

TEST_F(AdminTlsTest, ParkedFilesReplaceTheConfiguredOnesAllOrNothing)
{
    startWithTls();
    auto raw = connect();
    const auto installed = expected({ { "cert.pem", files->otherCert(), 0644 },
                                      { "key.pem", files->otherKey(), 0600 } });
    const auto park = [&raw](const std::string& source, const std::string& type)
    {
        upload(*raw, source);
        const Strings got = answers(*raw, "checkSSLFile " + type);
        EXPECT_FALSE(got.empty()) << source;
        return got;
    };

    EXPECT_EQ(Strings(), answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(installed, tlsFiles());

    // A certificate of another key than the installed one.
    EXPECT_EQ(Strings{ "checkSSLFileValid" }, park(files->leafCert(), "cert"));
    auto parked = installed;
    parked["cert.pem.new"] = { readFile(files->leafCert()), 0644 };
    EXPECT_EQ(Strings{ "replaceNewSSLFilesMismatch" }, answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(parked, tlsFiles());

    // Its key, encrypted, before its password is stored.
    EXPECT_EQ(Strings{ "checkSSLFileRequestPassword" }, park(files->encryptedLeafKey(), "key"));
    const Strings confirmed
        = answers(*raw, "ensureSSLPasswordConfirm " + encode(TlsKeyMaterial::Password));
    ASSERT_EQ(2u, confirmed.size());
    parked["key.pem.new"] = { readFile(files->encryptedLeafKey()), 0600 };
    EXPECT_EQ(Strings{ "replaceNewSSLFilesMismatch" }, answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(parked, tlsFiles());

    // The password stored, but the configured CA is missing.
    EXPECT_EQ(Strings(), answers(*raw, "setSSLSecurePassword " + encryptedOf(confirmed[1])));
    EXPECT_EQ(Strings{ "replaceNewSSLFilesMismatch" }, answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(parked, tlsFiles());

    // A CA that did not issue the certificate.
    EXPECT_EQ(Strings{ "checkSSLFileValid" }, park(files->otherCert(), "ca"));
    parked["ca.pem.new"] = { readFile(files->otherCert()), 0644 };
    EXPECT_EQ(Strings{ "replaceNewSSLFilesMismatch" }, answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(parked, tlsFiles());

    // Its CA: the set works and goes in as a whole.
    EXPECT_EQ(Strings{ "checkSSLFileValid" }, park(files->caCert(), "ca"));
    EXPECT_EQ(Strings(), answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(expected({ { "cert.pem", files->leafCert(), 0644 },
                         { "cert.pem.bak", files->otherCert(), 0644 },
                         { "key.pem", files->encryptedLeafKey(), 0600 },
                         { "key.pem.bak", files->otherKey(), 0600 },
                         { "ca.pem", files->caCert(), 0644 } }),
              tlsFiles());

    // A renewed certificate alone replaces only the certificate and its backup.
    EXPECT_EQ(Strings{ "checkSSLFileValid" }, park(files->renewedLeafCert(), "cert"));
    EXPECT_EQ(Strings(), answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(expected({ { "cert.pem", files->renewedLeafCert(), 0644 },
                         { "cert.pem.bak", files->leafCert(), 0644 },
                         { "key.pem", files->encryptedLeafKey(), 0600 },
                         { "key.pem.bak", files->otherKey(), 0600 },
                         { "ca.pem", files->caCert(), 0644 } }),
              tlsFiles());
    EXPECT_EQ(Strings(), uploadsLeft());
}

TEST_F(AdminTlsTest, AStoredPasswordThatDoesNotDecryptKeepsTheInstalledFiles)
{
    // The server would not start with it, whatever key is parked.
    startWithTls("<secure_password>bm90IGVuY3J5cHRlZA==</secure_password>");
    auto raw = connect();
    const std::pair<std::string, std::string> uploads[] = {
        { files->cert(), "cert" },
        { files->key(), "key" },
        { files->cert(), "ca" },
    };
    for (const auto& [source, type] : uploads)
    {
        upload(*raw, source);
        EXPECT_FALSE(answers(*raw, "checkSSLFile " + type).empty()) << type;
    }
    const auto parked = tlsFiles();
    EXPECT_EQ(Strings{ "replaceNewSSLFilesMismatch" }, answers(*raw, "replaceNewSSLFiles"));
    EXPECT_EQ(parked, tlsFiles());
}

TEST_F(AdminTlsTest, UnsetPathsAreRefused)
{
    fs::create_directories(tempDir());
    fs::create_directories(kitDir());
    startServer("<ssl><termination>false</termination><cert_file_path></cert_file_path>"
                "<key_file_path></key_file_path><ca_file_path></ca_file_path></ssl>"
                "<storage><filesystem allow=\"true\"/></storage>"
                    + AdminConsole,
                { { "admin-bundle.js", "admin" } }, {}, environment());
    auto raw = connect();
    // An unset path would make the parked names relative to the server's working directory.
    const auto strays = [this]
    {
        Strings found;
        for (const char* name : { ".new", ".password", ".bak" })
            if (fs::exists(dir().path() + '/' + name))
                found.push_back(name);
        return found;
    };

    const std::pair<std::string, std::string> uploads[] = {
        { "cert", files->cert() },
        { "ca", files->caCert() },
        { "key", files->key() },
        { "key", files->encryptedKey() },
    };
    for (const auto& [type, source] : uploads)
    {
        upload(*raw, source);
        EXPECT_EQ(Strings{ "checkSSLFileInvalid" }, answers(*raw, "checkSSLFile " + type)) << type;
        EXPECT_EQ(Strings(), uploadsLeft());
        EXPECT_EQ(Strings(), strays());
    }
    for (const char* command : { "ensureSSLPasswordConfirm x", "cancelSSLPasswordConfirm",
                                 "removeResidualSSLFiles", "replaceNewSSLFiles" })
        EXPECT_EQ(Strings(), answers(*raw, command)) << command;
    EXPECT_EQ(Strings(), strays());
}

TEST_F(AdminTlsTest, ASixtyBytePassPhraseRoundTripsAndTheServerStartsWithIt)
{
    const std::string phrase = "0123456789 abcdefghij+ABCDEFGHIJ%klmnopqrst/KLMNOPQRST=!?*#@";
    ASSERT_EQ(60u, phrase.size());
    const std::string key = files->encryptWith(phrase, dir().path() + "/long-key.pem");
    const std::string security = "<security><encryption_key>a site key of the test</encryption_key>"
                                 "<encryption_iv>0123456789abcdef</encryption_iv></security>";
    startWithTls("", security);
    {
        auto raw = connect();
        upload(*raw, files->cert());
        EXPECT_EQ(Strings{ "checkSSLFileValid" }, answers(*raw, "checkSSLFile cert"));
        upload(*raw, files->cert());
        EXPECT_EQ(Strings{ "checkSSLFileValid" }, answers(*raw, "checkSSLFile ca"));
        upload(*raw, key);
        EXPECT_EQ(Strings{ "checkSSLFileRequestPassword" }, answers(*raw, "checkSSLFile key"));
        // The first 48 bytes are what a cut line would have kept.
        EXPECT_EQ(Strings{ "checkSSLFilePasswordIncorrect" },
                  answers(*raw, "ensureSSLPasswordConfirm " + encode(phrase.substr(0, 48))));
        const Strings confirmed = answers(*raw, "ensureSSLPasswordConfirm " + encode(phrase));
        ASSERT_EQ(2u, confirmed.size());
        EXPECT_EQ("checkSSLFileValid", confirmed[0]);
        // 64 cipher bytes are 88 Base64 characters, on one line.
        const std::string encrypted = encryptedOf(confirmed[1]);
        EXPECT_EQ(88u, encrypted.size()) << encrypted;

        EXPECT_EQ(Strings(), answers(*raw, "setSSLSecurePassword " + encrypted));
        EXPECT_EQ(encrypted, storedConfig()->getString("ssl.secure_password"));
        // The parked key opens with the stored password, so the set is put in place.
        EXPECT_EQ(Strings(), answers(*raw, "replaceNewSSLFiles"));
        EXPECT_EQ(readFile(key), readFile(tls("key.pem")));
        EXPECT_EQ(readFile(files->cert()), readFile(tls("cert.pem")));
    }
    _daemon->signal(SIGTERM);
    ASSERT_EQ(0, _daemon->waitExit(std::chrono::seconds(20))) << _daemon->stderrText();
    _daemon.reset();

    _port = daemon_test::freePort();
    _daemon = start(arguments(configFile(), { "--port=" + std::to_string(_port) }), environment());
    ASSERT_TRUE(
        _daemon->waitForStderr("Ready to accept connections on port " + std::to_string(_port)))
        << _daemon->stderrText();
    EXPECT_NE(std::string::npos, log().find("SSL support: SSL is enabled.")) << log();

    const CommandResult handshake = runCommand(
        "openssl s_client -connect 127.0.0.1:" + std::to_string(_port) + " -servername localhost");
    EXPECT_NE(std::string::npos, handshake.output.find("CN = localhost")) << handshake.output;
    EXPECT_EQ(std::string::npos, handshake.output.find("other.example")) << handshake.output;
    EXPECT_EQ(std::string::npos, log().find(phrase));
}
