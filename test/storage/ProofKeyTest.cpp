#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/LogCapture.hpp"
#include "../support/RsaKeyFile.hpp"
#include "../support/TempDir.hpp"
#include "Exceptions.hpp"
#include "ProofKey.hpp"

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hexOf(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char byte : bytes)
    {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

std::string valueOf(const VecOfStringPairs& pairs, const std::string& name)
{
    for (const auto& pair : pairs)
        if (pair.first == name)
            return pair.second;
    return std::string();
}

/// One key file for the suite, with its public half.
class ProofKeyFileTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Dir = new TempDir();
        ASSERT_TRUE(makeRsaKeyFile(*Dir / "proof_key"));
        ASSERT_TRUE(makePublicKeyFile(*Dir / "proof_key", *Dir / "proof_key.pub"));
    }

    static void TearDownTestSuite()
    {
        delete Dir;
        Dir = nullptr;
    }

    static std::string keyPath() { return *Dir / "proof_key"; }
    static std::string publicKeyPath() { return *Dir / "proof_key.pub"; }

    /// Whether openssl finds the signature (Base64) good for the bytes with the public key.
    static bool opensslVerifies(const Bytes& data, const std::string& signature)
    {
        TempDir scratch;
        const Bytes raw = Proof::Base64ToBytes(signature);
        writeFile(scratch / "data", std::string(data.begin(), data.end()));
        writeFile(scratch / "sig", std::string(raw.begin(), raw.end()));
        const CommandResult result = runCommand("openssl dgst -sha256 -verify '" + publicKeyPath()
                                                + "' -signature '" + (scratch / "sig") + "' '"
                                                + (scratch / "data") + "'");
        return result.status == 0 && result.output.find("Verified OK") != std::string::npos;
    }

    static TempDir* Dir;
};

TempDir* ProofKeyFileTest::Dir = nullptr;
} // namespace

TEST(ProofKeyTest, DotNetTicks)
{
    using namespace std::chrono;
    struct Case
    {
        const char* what;
        system_clock::time_point time;
        std::int64_t ticks;
    };
    const system_clock::time_point epoch;
    const Case cases[] = {
        { "the Unix epoch", epoch, 621355968000000000 },
        { "one second later", epoch + seconds(1), 621355968010000000 },
        { "whole 100 ns only", epoch + nanoseconds(199), 621355968000000001 },
        { "2000-01-01T00:00:00Z", epoch + seconds(946684800), 630822816000000000 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ticks, Proof::DotNetTicks(c.time)) << c.what;
}

TEST(ProofKeyTest, ProofBlobLayout)
{
    struct Case
    {
        const char* token;
        const char* url;
        const char* signedUrl;
    };
    const Case cases[] = {
        { "tok", "https://h/wopi/files/1?access_token=tok",
          "HTTPS://H/WOPI/FILES/1?ACCESS_TOKEN=TOK" },
        // Only a to z: digits, punctuation, escapes' digits and bytes above 127 as they are,
        // but lower-case hexadecimal digits of an escape become upper-case letters.
        { "", "http://x:9/a%2fb?q=\xc3\xa9&Z=1_", "HTTP://X:9/A%2FB?Q=\xc3\xa9&Z=1_" },
    };
    const std::int64_t ticks = 0x0123456789ABCDEF;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const std::string token = c.token;
        const std::string url = c.url;
        const Bytes blob = Proof::GetProof(token, url, ticks);
        ASSERT_EQ(token.size() + url.size() + 20, blob.size());

        Bytes expected{ 0, 0, 0, static_cast<unsigned char>(token.size()) };
        expected.insert(expected.end(), token.begin(), token.end());
        expected.insert(expected.end(), { 0, 0, 0, static_cast<unsigned char>(url.size()) });
        const Bytes signedUrl = bytesOf(c.signedUrl);
        expected.insert(expected.end(), signedUrl.begin(), signedUrl.end());
        expected.insert(expected.end(),
                        { 0, 0, 0, 8, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF });
        EXPECT_EQ(hexOf(expected), hexOf(blob));
    }
}

TEST(ProofKeyTest, CapiBlob)
{
    struct Case
    {
        Bytes modulus;
        Bytes exponent;
        const char* blob;
    };
    const Case cases[] = {
        { { 0x01, 0x02, 0x03 }, { 0x01, 0x00, 0x01 },
          "0602000000A40000525341311800000001000100030201" },
        { { 0xFF }, { 0x03 }, "0602000000A400005253413108000000030000 00FF" },
        { { 0x10, 0x20 }, { 0x12, 0x34, 0x56, 0x78 },
          "0602000000A4000052534131100000007856341220 10" },
    };
    for (const Case& c : cases)
    {
        std::string blob = c.blob;
        blob.erase(std::remove(blob.begin(), blob.end(), ' '), blob.end());
        EXPECT_EQ(blob, hexOf(Proof::RSA2CapiBlob(c.modulus, c.exponent)));
    }

    try
    {
        Proof::RSA2CapiBlob({ 0x01 }, { 0x01, 0x00, 0x00, 0x00, 0x01 });
        FAIL() << "no throw";
    }
    catch (const ParseError& ex)
    {
        EXPECT_STREQ("Proof key public exponent is longer than 4 bytes.", ex.what());
    }
}

TEST(ProofKeyTest, Base64)
{
    struct Case
    {
        Bytes bytes;
        const char* text;
    };
    const Case cases[] = {
        { {}, "" },
        { { 0x01, 0x00, 0x01 }, "AQAB" },
        { { 0xfb, 0xff }, "+/8=" },
        { { 'a' }, "YQ==" },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.text, Proof::BytesToBase64(c.bytes));
        EXPECT_EQ(c.bytes, Proof::Base64ToBytes(c.text));
    }
    // A key's worth of bytes stays on one line.
    const std::string long64 = Proof::BytesToBase64(Bytes(300, 0xAB));
    EXPECT_EQ(400u, long64.size());
    EXPECT_EQ(std::string::npos, long64.find('\n'));
    EXPECT_EQ(Bytes(300, 0xAB), Proof::Base64ToBytes(long64));
}

TEST(ProofKeyTest, DefaultKeyPathIsBesideTheDefaultConfigFile)
{
    EXPECT_EQ("/etc/sorvane/proof_key", Proof::ProofKeyPath());
}

TEST(ProofKeyTest, NoKeyFileMeansNoProofs)
{
    TempDir dir;
    const std::string path = dir / "proof_key";
    LogCapture capture;
    const Proof proof(path);
    EXPECT_TRUE(proof.GetProofKeyAttributes().empty());
    EXPECT_TRUE(proof.GetProofHeaders("tok", "https://h/wopi/files/1").empty());
    EXPECT_TRUE(proof.GetProofHeaders("", "").empty());

    const std::string advice
        = "\nNo proof-key will be present in discovery."
          "\nIf you need to use WOPI security, generate an RSA key using this command:"
          "\n    sorvane-generate-proof-key"
          "\nor if your config dir is not /etc, you can run ssh-keygen manually:"
          "\n    ssh-keygen -t rsa -N \"\" -m PEM -f \""
          + path + "\"\nNote: the proof_key file must be readable by the sorvane process.";
    const auto messages = capture.messages();
    ASSERT_EQ(1u, messages.size()) << capture.all();
    EXPECT_EQ(Poco::Message::PRIO_WARNING, messages[0].first);
    // The error's own text, naming the file, then the advice.
    const std::string& text = messages[0].second;
    const std::size_t at = text.find(advice);
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_NE(std::string::npos, text.substr(0, at).find("not found: Private key file: " + path))
        << text;
}

TEST(ProofKeyTest, MalformedKeyFileMeansNoProofs)
{
    TempDir dir;
    const std::string path = dir.write("proof_key", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n");
    LogCapture capture;
    const Proof proof(path);
    EXPECT_TRUE(proof.GetProofKeyAttributes().empty());
    EXPECT_TRUE(proof.GetProofHeaders("tok", "https://h/").empty());
    EXPECT_EQ(1u, capture.countLevel("ERR", "Could not open proof RSA key, Poco exception: "))
        << capture.all();
}

TEST_F(ProofKeyFileTest, DiscoveryAttributesOfTheKey)
{
    const Proof proof(keyPath());
    const VecOfStringPairs& attributes = proof.GetProofKeyAttributes();
    std::vector<std::string> names;
    for (const auto& attribute : attributes)
        names.push_back(attribute.first);
    EXPECT_EQ((std::vector<std::string>{ "value", "modulus", "exponent", "oldvalue", "oldmodulus",
                                          "oldexponent" }),
              names);
    EXPECT_EQ("AQAB", valueOf(attributes, "exponent"));
    EXPECT_EQ(valueOf(attributes, "value"), valueOf(attributes, "oldvalue"));
    EXPECT_EQ(valueOf(attributes, "modulus"), valueOf(attributes, "oldmodulus"));
    EXPECT_EQ(valueOf(attributes, "exponent"), valueOf(attributes, "oldexponent"));

    const Bytes modulus = Proof::Base64ToBytes(valueOf(attributes, "modulus"));
    ASSERT_EQ(256u, modulus.size());
    EXPECT_EQ(rsaModulusHex(keyPath()), hexOf(modulus));

    const Bytes blob = Proof::Base64ToBytes(valueOf(attributes, "value"));
    ASSERT_EQ(20u + 256u, blob.size());
    EXPECT_EQ("0602000000A4000052534131", hexOf(Bytes(blob.begin(), blob.begin() + 12)));
    EXPECT_EQ("00080000", hexOf(Bytes(blob.begin() + 12, blob.begin() + 16)));
    EXPECT_EQ("01000100", hexOf(Bytes(blob.begin() + 16, blob.begin() + 20)));
    EXPECT_TRUE(std::equal(modulus.rbegin(), modulus.rend(), blob.begin() + 20));
}

TEST_F(ProofKeyFileTest, ProofHeadersVerifyWithThePublicKey)
{
    const Proof proof(keyPath());
    const std::string token = "tok/+=";
    const std::string url = "https://h/wopi/files/1?access_token=tok%2F%2B%3D";
    const auto before = Proof::DotNetTicks(std::chrono::system_clock::now());
    const VecOfStringPairs headers = proof.GetProofHeaders(token, url);
    const auto after = Proof::DotNetTicks(std::chrono::system_clock::now());

    ASSERT_EQ(3u, headers.size());
    EXPECT_EQ("X-WOPI-TimeStamp", headers[0].first);
    EXPECT_EQ("X-WOPI-Proof", headers[1].first);
    EXPECT_EQ("X-WOPI-ProofOld", headers[2].first);
    EXPECT_EQ(headers[1].second, headers[2].second);

    const std::int64_t ticks = std::stoll(headers[0].second);
    EXPECT_LE(before, ticks);
    EXPECT_GE(after, ticks);
    EXPECT_EQ(256u, Proof::Base64ToBytes(headers[1].second).size());
    EXPECT_TRUE(opensslVerifies(Proof::GetProof(token, url, ticks), headers[1].second));
    // Not any signature passes: the same with other ticks does not.
    EXPECT_FALSE(opensslVerifies(Proof::GetProof(token, url, ticks + 1), headers[1].second));
}

TEST_F(ProofKeyFileTest, EveryThreadSignsAlike)
{
    const Proof proof(keyPath());
    const Bytes first = Proof::GetProof("a", "https://h/1", 1);
    const Bytes second = Proof::GetProof("b", "https://h/2", 2);
    const std::string expectedFirst = proof.SignProof(first);
    const std::string expectedSecond = proof.SignProof(second);
    ASSERT_NE(expectedFirst, expectedSecond);
    // Each signature starts afresh: signing again gives the same deterministic signature.
    EXPECT_EQ(expectedFirst, proof.SignProof(first));
    EXPECT_TRUE(opensslVerifies(second, expectedSecond));

    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        threads.emplace_back(
            [&, i]()
            {
                std::string all;
                for (int round = 0; round < 5; ++round)
                    all += proof.SignProof(i % 2 ? second : first);
                results[i] = all;
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        const std::string& one = i % 2 ? expectedSecond : expectedFirst;
        EXPECT_EQ(one + one + one + one + one, results[i]) << i;
    }
}

TEST_F(ProofKeyFileTest, EachKeySignsWithItself)
{
    const Proof fromFile(keyPath());
    const Proof fresh(Proof::Type::CreateKey);
    ASSERT_EQ(6u, fresh.GetProofKeyAttributes().size());
    EXPECT_EQ("AQAB", valueOf(fresh.GetProofKeyAttributes(), "exponent"));
    EXPECT_NE(valueOf(fromFile.GetProofKeyAttributes(), "modulus"),
              valueOf(fresh.GetProofKeyAttributes(), "modulus"));

    const Bytes blob = Proof::GetProof("t", "https://h/", 7);
    // Interleaved on one thread: neither signs with the other's engine.
    const std::string a = fromFile.SignProof(blob);
    const std::string b = fresh.SignProof(blob);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, fromFile.SignProof(blob));
    EXPECT_TRUE(opensslVerifies(blob, a));
    EXPECT_FALSE(opensslVerifies(blob, b));
}

TEST_F(ProofKeyFileTest, NeitherKeyNorSignatureIsLogged)
{
    LogCapture capture;
    const Proof proof(keyPath());
    const VecOfStringPairs headers = proof.GetProofHeaders("SECRET-TOKEN", "https://h/");
    ASSERT_EQ(3u, headers.size());
    const std::string pem = readFile(keyPath());
    const std::string keyLine = pem.substr(pem.find('\n') + 1, 40);
    for (const std::string& line : capture.lines())
    {
        EXPECT_EQ(std::string::npos, line.find(headers[1].second.substr(0, 40))) << line;
        EXPECT_EQ(std::string::npos, line.find(keyLine)) << line;
        EXPECT_EQ(std::string::npos, line.find("SECRET-TOKEN")) << line;
    }
}
