/*
 * Checks certificate and key files one at a time by the code they give, then certificate, key,
 * password and CA together by the text that says why they do not fit. Code 0 accepts a file, 2 is
 * a key that its password does not open, and 1 is any other refusal tested here. The files come
 * from one TlsKeyMaterial that the whole suite shares. Some tests also look at OpenSSL's error
 * queue, which outlives a call: an error left there could be taken for the failure of a later,
 * unrelated operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include <openssl/err.h>

#include "../support/TlsKeyMaterial.hpp"

#include "TlsFileCheck.hpp"

namespace
{
class TlsFileCheckTest : public ::testing::Test
{
protected:
    // Made once for the suite, so a test must leave the files it finds unchanged. A test that
    // needs another key adds it under a name of its own.
    static void SetUpTestSuite() { files = std::make_unique<TlsKeyMaterial>(); }
    static void TearDownTestSuite() { files.reset(); }

    static inline std::unique_ptr<TlsKeyMaterial> files;
};
} // namespace

TEST_F(TlsFileCheckTest, CertificatesArePemX509Only)
{
    // Being PEM is not enough: the private key gives 1 as well. A directory is refused like a
    // missing file.
    const struct
    {
        std::string path;
        int code;
    } cases[] = {
        { files->cert(), 0 },       { files->caCert(), 0 }, { files->leafCert(), 0 },
        { files->key(), 1 },        { files->text(), 1 },   { files->missing(), 1 },
        { files->dir().path(), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, TlsFileCheck::certFileValid(c.path)) << c.path;
}

TEST_F(TlsFileCheckTest, PrivateKeysAreRsaAndOpenWithTheirPassword)
{
    const std::string right = TlsKeyMaterial::Password;
    // An encrypted EC key gives 1 even with the right password, so 2 is left to keys that stay
    // closed. The right password with one more character must fail too, which a comparison of
    // beginnings would miss.
    const struct
    {
        std::string path;
        std::string password;
        int code;
    } cases[] = {
        { files->key(), "", 0 },
        // A password offered to a plain key is never asked for.
        { files->key(), "whatever", 0 },
        { files->leafKey(), "", 0 },
        { files->encryptedKey(), "", 2 },
        { files->encryptedKey(), "wrong", 2 },
        { files->encryptedKey(), right, 0 },
        { files->encryptedPkcs8Key(), "", 2 },
        { files->encryptedPkcs8Key(), right + "x", 2 },
        { files->encryptedPkcs8Key(), right, 0 },
        { files->ecKey(), "", 1 },
        { files->encryptedEcKey(), right, 1 },
        { files->cert(), "", 1 },
        { files->text(), "", 1 },
        { files->missing(), "", 1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.code, TlsFileCheck::privateKeyValid(c.path, c.password))
            << c.path << " with '" << c.password << "'";
        // Peeking does not remove the error, so one left by an early case shows up in the later
        // ones too. The first failure names the file that caused it.
        EXPECT_EQ(0u, ERR_peek_error()) << "an error left queued by " << c.path;
    }
}

TEST_F(TlsFileCheckTest, SixtyBytePassPhraseOpensItsKey)
{
    const std::string phrase = "0123456789 abcdefghij+ABCDEFGHIJ%klmnopqrst/KLMNOPQRST=!?*#@";
    ASSERT_EQ(60u, phrase.size());
    // The key is encrypted with all 60 bytes, so a check that shortened the phrase on its way
    // would fail the first expectation. The second shows that the first 48 bytes alone do not open
    // it.
    const std::string key = files->encryptWith(phrase, files->dir() / "long.pem");
    EXPECT_EQ(0, TlsFileCheck::privateKeyValid(key, phrase));
    EXPECT_EQ(2, TlsFileCheck::privateKeyValid(key, phrase.substr(0, 48)));
}

TEST_F(TlsFileCheckTest, PasswordCallbackCopiesWithinTheBufferAndTerminates)
{
    const std::string tried = "abcdef";
    // The size includes the terminating zero and the returned length does not: 7 just holds
    // "abcdef", 4 leaves room for "abc", and 1 for the zero alone.
    const struct
    {
        int size;
        int length;
        const char* copied;
    } cases[] = { { 64, 6, "abcdef" }, { 7, 6, "abcdef" }, { 4, 3, "abc" }, { 1, 0, "" } };
    for (const auto& c : cases)
    {
        TlsFileCheck::KeyPassword password{ tried, false };
        // One byte more than the largest size, so that buffer[c.size] exists for 64 too. The fill
        // shows whether that byte was written.
        char buffer[65];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(c.length, TlsFileCheck::passwordCB(buffer, c.size, 0, &password)) << c.size;
        EXPECT_STREQ(c.copied, buffer) << c.size;
        EXPECT_EQ('x', buffer[c.size]) << "written past the buffer of " << c.size;
        EXPECT_TRUE(password.asked);
    }
}

TEST_F(TlsFileCheckTest, SetsThatBelongTogether)
{
    const std::string password = TlsKeyMaterial::Password;
    // An empty mismatch means that the files work together. A CA file that is missing and one
    // without a certificate give the same text.
    const struct
    {
        std::string cert;
        std::string key;
        std::string password;
        std::string ca;
        std::string mismatch;
    } cases[] = {
        { files->cert(), files->key(), "", "", "" },
        { files->cert(), files->encryptedKey(), password, "", "" },
        // A self-signed certificate configured as its own CA.
        { files->cert(), files->key(), "", files->cert(), "" },
        { files->leafCert(), files->leafKey(), "", files->caCert(), "" },
        { files->cert(), files->otherKey(), "", "",
          "the certificate does not belong to the private key" },
        { files->otherCert(), files->key(), "", "",
          "the certificate does not belong to the private key" },
        { files->cert(), files->encryptedKey(), "wrong", "",
          "the private key does not open with the configured password" },
        { files->cert(), files->ecKey(), "", "", "the private key is no RSA key in PEM form" },
        { files->text(), files->key(), "", "", "the certificate cannot be read" },
        { files->cert(), files->key(), "", files->text(), "the CA file holds no certificate" },
        { files->cert(), files->key(), "", files->missing(), "the CA file holds no certificate" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.mismatch, TlsFileCheck::setMismatch(c.cert, c.key, c.password, c.ca))
            << c.cert << ' ' << c.key << ' ' << c.ca;

    // The message goes on after the colon with a reason that is not fixed here, so only its
    // beginning is compared: find() gives 0 for a prefix and npos when the text is absent.
    const std::string foreign
        = TlsFileCheck::setMismatch(files->cert(), files->key(), "", files->caCert());
    EXPECT_EQ(0u, foreign.find("the CA does not verify the certificate: ")) << foreign;
    EXPECT_EQ(0u, ERR_peek_error());
}
