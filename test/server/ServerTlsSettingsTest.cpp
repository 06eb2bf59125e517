/*
 * Checks how the TLS settings of the server become the installed SslContext. Each test builds a
 * configuration from the defaults plus its own overrides, passes it to initializeSSL, and then
 * looks at the log, the exception or SslContext::Instance. That instance, the SSLEnabled switch
 * and the key password are shared by the process, so the fixture puts them into a known state
 * before each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>

#include "../support/LogCapture.hpp"
#include "ConfigLayers.hpp"
#include "SslContext.hpp"
#include "../support/CertificateSuite.hpp"
#include "ZORVWSD.hpp"

namespace
{
class ServerTlsSettingsTest : public CertificateSuite
{
protected:
    void SetUp() override
    {
        SslContext::uninitialize();
        ZORVWSD::SSLEnabled.set(true);
        ZORVWSD::SSLPrivateKeyPassword.clear();
    }
    void TearDown() override
    {
        // Removes the context and the password so that later tests in the process don't inherit
        // them.
        SslContext::uninitialize();
        ZORVWSD::SSLPrivateKeyPassword.clear();
    }

    static Poco::AutoPtr<Poco::Util::LayeredConfiguration>
    config(std::map<std::string, std::string> settings)
    {
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> conf(new Poco::Util::LayeredConfiguration);
        // Defaults and overrides are separate layers, and the override wins where both have a key.
        // A key missing from the map therefore falls back to its default.
        ConfigLayers::addDefaults(*conf);
        ConfigLayers::addOverrides(*conf, settings);
        return conf;
    }

    static std::map<std::string, std::string> validFiles()
    {
        // One certificate serves as both the server certificate and the CA file.
        return { { "ssl.cert_file_path", certificate->cert() },
                 { "ssl.key_file_path", certificate->key() },
                 { "ssl.ca_file_path", certificate->cert() } };
    }
};
} // namespace

TEST_F(ServerTlsSettingsTest, LogsTheFilesAndDefaultCipherList)
{
    for (const char* cipherSetting : { "absent", "" })
    {
        // The word absent is never passed on: it leaves ssl.cipher_list out of the overrides. Both
        // rounds must log the default list.
        std::map<std::string, std::string> settings = validFiles();
        if (std::string(cipherSetting) != "absent")
            settings["ssl.cipher_list"] = cipherSetting;

        LogCapture log;
        ZORVWSD::initializeSSL(*config(settings));
        EXPECT_NE(nullptr, SslContext::Instance.get());
        EXPECT_TRUE(log.contains("SSL Cert file: " + certificate->cert()));
        EXPECT_TRUE(log.contains("SSL Key file: " + certificate->key()));
        EXPECT_TRUE(log.contains("SSL CA file: " + certificate->cert()));
        EXPECT_TRUE(log.contains("SSL Cipher list: ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
    }
}

TEST_F(ServerTlsSettingsTest, DisabledLogsNothingAndMakesNoContext)
{
    ZORVWSD::SSLEnabled.set(false);
    LogCapture log;
    ZORVWSD::initializeSSL(*config(validFiles()));
    EXPECT_EQ(nullptr, SslContext::Instance.get());
    // The messages about files and ciphers start with this text, so one search rules them out
    // together.
    EXPECT_FALSE(log.contains("SSL "));
}

TEST_F(ServerTlsSettingsTest, KeyPasswordMustMatch)
{
    std::map<std::string, std::string> settings = validFiles();
    settings["ssl.key_file_path"] = certificate->encryptedKey();

    // The password isn't part of the configuration; initializeSSL takes it from this static, so it
    // has to be set before the call.
    ZORVWSD::SSLPrivateKeyPassword = "not the phrase";
    EXPECT_THROW(ZORVWSD::initializeSSL(*config(settings)), std::runtime_error);
    EXPECT_EQ(nullptr, SslContext::Instance.get());

    ZORVWSD::SSLPrivateKeyPassword = TestCertificate::KeyPassword;
    ZORVWSD::initializeSSL(*config(settings));
    EXPECT_NE(nullptr, SslContext::Instance.get());
}

TEST_F(ServerTlsSettingsTest, FailureKeepsTheInstalledContextAndRetryReplacesIt)
{
    ZORVWSD::initializeSSL(*config(validFiles()));
    // Kept for comparing addresses; the instance still owns the context.
    const SslContext* first = SslContext::Instance.get();
    ASSERT_NE(nullptr, first);

    struct Case
    {
        const char* key;
        std::string value;
        std::string error;
    };
    const Case cases[] = {
        { "ssl.cert_file_path", certificate->missing(), "Error loading certificate from file " },
        { "ssl.key_file_path", certificate->missing(), "Error loading private key from file " },
        { "ssl.cert_file_path", "", "SSL is enabled but no certificate file is configured" },
        { "ssl.key_file_path", "", "SSL is enabled but no private key file is configured" },
        { "ssl.cipher_list", "NOTHING-AT-ALL", "Cipher list 'NOTHING-AT-ALL' selects no cipher" },
    };
    for (const Case& c : cases)
    {
        // Starts from valid settings each time, so a case differs from a working set-up in one
        // key.
        std::map<std::string, std::string> settings = validFiles();
        settings[c.key] = c.value;
        try
        {
            ZORVWSD::initializeSSL(*config(settings));
            ADD_FAILURE() << c.key << '=' << c.value << " was accepted";
        }
        catch (const std::runtime_error& exc)
        {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix and leaves room for the file name after it.
            EXPECT_EQ(0u, std::string(exc.what()).rfind(c.error, 0)) << exc.what();
        }
        // The same address shows that the failed attempt left the earlier context installed.
        EXPECT_EQ(first, SslContext::Instance.get());
    }

    // After the failures, valid settings must still be accepted while a context is in place.
    ZORVWSD::initializeSSL(*config(validFiles()));
    EXPECT_NE(nullptr, SslContext::Instance.get());
}
