/*
 * Checks the AES-256 helpers of Util against stored ciphertexts, size rules and failing input,
 * then the StartupSettings functions that set the key and vector or read the private key's
 * password. An empty key argument selects the process-wide pair, which is the built-in one until
 * applyStringEncryptionSettings or setAES256Settings replaces it. That state outlives a test, so a
 * test that changes it has to put the built-in pair back.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include "../support/LogCapture.hpp"
#include "ConfigFixture.hpp"
#include "Crypto.hpp"
#include "StartupSettings.hpp"

TEST(CryptoTest, BuiltInKeyMatchesValuesStoredEarlier)
{
    // Made with another AES-256-CBC implementation from the built-in key and vector.
    const std::pair<const char*, const char*> stored[] = {
        { "secret", "3io94rlC5a7XKJVSo6nfBw==" },
        { "", "dhqF7zzf39GmkMbwnekYFw==" },
        { "Pass-Phrase of the TLS key", "+/Z/A4ZP+kzDn6/yW5QO6Zz9dpI5/FcGwPJ7mVvOJN8=" },
    };
    // Both directions are compared with fixed text: a change of key, vector or padding that still
    // round-trips would pass a mere encrypt-and-decrypt check but make stored settings unreadable.
    for (const auto& c : stored)
    {
        EXPECT_EQ(c.second, Util::encryptAES256(c.first, ""));
        EXPECT_EQ(c.first, Util::decryptAES256(c.second, ""));
    }
}

TEST(CryptoTest, SizesKeysAndLineBreaks)
{
    // Padding adds at least one byte, so a full block grows by another: 0 bytes give 16 cipher
    // bytes or 24 Base64 characters, 16 bytes give 32 or 44.
    EXPECT_EQ(24u, Util::encryptAES256("", "").size());
    EXPECT_EQ(44u, Util::encryptAES256(std::string(16, 'p'), "").size());

    // Key bytes after the 32nd do not count.
    const std::string key40(40, 'k');
    EXPECT_EQ(Util::encryptAES256("text", key40), Util::encryptAES256("text", key40.substr(0, 32)));
    EXPECT_EQ(Util::encryptAES256("text", "31769915"), Util::encryptAES256("text", ""));

    // 100 bytes give 112 cipher bytes, 152 Base64 characters on three lines.
    const std::string plain(100, 'z');
    const std::string stored = Util::encryptAES256(plain, "");
    ASSERT_EQ(152u + 4u, stored.size());
    // The 152 characters split into 72, 72 and 8; the second break sits at 72 + 2 + 72 = 146.
    EXPECT_EQ("\r\n", stored.substr(72, 2));
    EXPECT_EQ("\r\n", stored.substr(146, 2));
    EXPECT_EQ(plain, Util::decryptAES256(stored, ""));
}

TEST(CryptoTest, WrongKeyOrGarbageFails)
{
    const std::string stored = Util::encryptAES256("secret", "");
    // A wrong key can yield valid padding by chance, so an exception and a different text both
    // pass.
    try
    {
        EXPECT_NE("secret", Util::decryptAES256(stored, "another key"));
    }
    catch (const Poco::Exception&)
    {
        // The usual outcome: the padding does not check out.
    }
    // Three Base64 characters cannot carry a whole 16-byte cipher block.
    EXPECT_THROW(Util::decryptAES256("abc", ""), Poco::Exception);
}

TEST(CryptoTest, ConfiguredKeyAndVectorReplaceTheBuiltInOnes)
{
    {
        LogCapture log;
        StartupSettings::applyStringEncryptionSettings(*makeConfig(""));
        EXPECT_TRUE(Util::isAES256BuiltInInUse());
        EXPECT_TRUE(log.contains("built-in key or initialization vector")) << log.all();
    }

    const std::string builtIn = Util::encryptAES256("secret", "");
    {
        LogCapture log;
        StartupSettings::applyStringEncryptionSettings(
            *makeConfig("<security><encryption_key>a site key of my own</encryption_key>"
                        "<encryption_iv>0123456789abcdef</encryption_iv></security>"));
        EXPECT_FALSE(Util::isAES256BuiltInInUse());
        EXPECT_FALSE(log.contains("built-in key"));
    }
    const std::string own = Util::encryptAES256("secret", "");
    EXPECT_NE(builtIn, own);
    EXPECT_EQ("secret", Util::decryptAES256(own, ""));

    // Only the vector configured: the built-in key is still in use.
    StartupSettings::applyStringEncryptionSettings(
        *makeConfig("<security><encryption_iv>0123456789abcdef</encryption_iv></security>"));
    EXPECT_TRUE(Util::isAES256BuiltInInUse());
    // Without this reset, BuiltInKeyMatchesValuesStoredEarlier would fail if it ran later in the
    // same process, as in a repeated or shuffled run.
    Util::setAES256Settings("", "");
}

TEST(CryptoTest, PrivateKeyPassword)
{
    const std::string stored = Util::encryptAES256("tls pass", "");
    // A secure_password that is present wins even when empty, so the second case ignores "plain".
    // A plain password is taken literally, with no expansion of ${ain}.
    const struct
    {
        std::string xml;
        std::string password;
    } cases[] = {
        { "<ssl><secure_password>" + stored + "</secure_password></ssl>", "tls pass" },
        { "<ssl><secure_password></secure_password><password>plain</password></ssl>", "" },
        { "<ssl><password>pl${ain}</password></ssl>", "pl${ain}" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.password, StartupSettings::readSslPrivateKeyPassword(*makeConfig(c.xml)))
            << c.xml;
}
