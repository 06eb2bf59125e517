// What every WOPI request carries, as the test WOPI host received it: the agent, the
// credentials (header and query), the reuse cookies and the proof, and to whom they go.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/SSLException.h>
#include <Poco/Path.h>

#include "../support/LogCapture.hpp"
#include "../support/RsaKeyFile.hpp"
#include "../support/ScopedEnv.hpp"
#include "../support/Subprocess.hpp"
#include "../support/TestCertificate.hpp"
#include "WopiStorageFixture.hpp"

namespace
{
/// The token as the storage URL carries it.
constexpr const char* EncodedToken = "access_token=tok%2Ben%2F1";

/// Every kind of WOPI request once, on the file "r" (with the given query).
void runEveryRequest(std::unique_ptr<WopiStorage>& storage,
                     const Authorization& auth, const std::string& cookies, LockContext& lock,
                     const TempDir& jail)
{
    // The caller compares the recorded order with its own list, so a call moved or added here must
    // be changed there too. The lock brackets the saves: taken before the first, released after
    // the last.
    storage->getWOPIFileInfo(auth, cookies, lock);
    storage->loadStorageFileToLocal(auth, cookies, lock, "");
    EXPECT_TRUE(storage->updateLockState(auth, cookies, lock, true));
    // The arguments choose the operation: this plain save is recorded as PUT, a copied file with a
    // name as PUT_RELATIVE, and a name with the last flag set as RENAME_FILE.
    EXPECT_EQ(StorageBase::SaveResult::OK,
              storage->saveLocalFileToStorage(auth, cookies, lock, "", "", false).getResult());
    const std::string copy = jail.write("copy.odt", "copy");
    EXPECT_EQ(StorageBase::SaveResult::OK,
              storage->saveLocalFileToStorage(auth, cookies, lock, copy, "copy.odt", false)
                  .getResult());
    EXPECT_EQ(StorageBase::SaveResult::OK,
              storage->saveLocalFileToStorage(auth, cookies, lock, "", "renamed", true)
                  .getResult());
    EXPECT_TRUE(storage->updateLockState(auth, cookies, lock, false));
}
} // namespace

TEST_F(WopiStorageTest, EveryRequestCarriesTheAgentTheTokenAndTheReuseCookies)
{
    Poco::JSON::Object fileInfo = info("r.odt");
    fileInfo.set("SupportsLocks", true);
    host->setFileInfo("r", fileInfo);
    host->setContents("r", "document");
    // Colons part the pieces, and a piece must hold exactly one equals sign to be sent: "b" has
    // none and "c=3=4" has two, so the Cookie header is "a=1; d=5".
    cookies = "a=1:b:c=3=4:d=5";

    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("r") + "?x=1");
    runEveryRequest(storage, token, cookies, lock, jail);

    const auto records = host->requests();
    std::vector<std::string> operations;
    for (const auto& record : records)
    {
        const std::string operation = text(record, "operation");
        operations.push_back(operation);
        SCOPED_TRACE(operation);
        EXPECT_EQ("ZORVWSD WOPI Agent 3.1.0", WopiHost::header(record, "User-Agent").value_or(""));
        // The header carries the token as it is; in the query plus and slash are escaped, so
        // "tok+en/1" becomes "tok%2Ben%2F1".
        EXPECT_EQ("Bearer tok+en/1", WopiHost::header(record, "Authorization").value_or(""));
        // The document's own query first, the token once at its end.
        EXPECT_EQ(std::string("x=1&") + EncodedToken, text(record, "query"));
        EXPECT_EQ("a=1; d=5", WopiHost::header(record, "Cookie").value_or(""));
    }
    // Comparing the whole list also proves that the loop ran: an empty, short or reordered
    // recording fails here.
    EXPECT_EQ((std::vector<std::string>{ "CheckFileInfo", "GetFile", "LOCK", "PUT",
                                         "PUT_RELATIVE", "RENAME_FILE", "UNLOCK" }),
              operations);
}

TEST_F(WopiStorageTest, CookiesAreReusedOnlyWhenConfigured)
{
    // The fixture has already started with reuse on, so the set-up is rebuilt with it off before
    // the storage is made.
    restart({ { "storage.wopi.reuse_cookies", "false" } });
    host->setContents("r", "document");
    cookies = "a=1";
    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    EXPECT_FALSE(storage->getReuseCookies());
    EXPECT_FALSE(WopiHost::header(only("CheckFileInfo"), "Cookie"));
}

TEST_F(WopiStorageTest, HeaderCredentialsGoInHeadersAndNotInTheQuery)
{
    host->setContents("r", "document");
    // One credential string holds two headers, split at the CRLF; each must arrive under its own
    // name, with no Bearer header beside them.
    const Authorization headers(Authorization::Type::HEADER, "X-Api-Key: k1\r\nX-Other: two");
    std::unique_ptr<WopiStorage> storage = loadedInfo("r", headers);
    storage->loadStorageFileToLocal(headers, cookies, lock, "");

    for (const auto& record : host->requests())
    {
        EXPECT_EQ("k1", WopiHost::header(record, "X-Api-Key").value_or(""));
        EXPECT_EQ("two", WopiHost::header(record, "X-Other").value_or(""));
        EXPECT_FALSE(WopiHost::header(record, "Authorization"));
        EXPECT_EQ("", text(record, "query"));
    }
    EXPECT_EQ(2u, host->requests().size());
}

// A second host plays the foreign download server. Both the document's FileUrl and an explicit
// template address lead to it, and neither the token nor the cookies may reach it.
TEST_F(WopiStorageTest, FileUrlAndTemplateOnAnotherHostGetNoCredentials)
{
    WopiHost downloads;
    downloads.setDownload("doc.odt", "from the download host");
    downloads.setDownload("tpl.ott", "template");
    Poco::JSON::Object fileInfo = info("doc.odt");
    fileInfo.set("FileUrl", downloads.downloadUrl("doc.odt") + "?sig=abc");
    host->setFileInfo("r", fileInfo);
    // A cookie has to be set, with reuse on, or its absence at the download host would prove
    // nothing.
    cookies = "session=c1";

    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    // The first call fetches the document, through FileUrl; the second names a template and
    // fetches that. Their order fixes which record is fetched[0] and which fetched[1].
    storage->loadStorageFileToLocal(token, cookies, lock, "");
    storage->loadStorageFileToLocal(token, cookies, lock, downloads.downloadUrl("tpl.ott"));

    const auto fetched = downloads.requests("Download");
    ASSERT_EQ(2u, fetched.size());
    EXPECT_EQ("sig=abc", text(fetched[0], "query"));
    EXPECT_EQ("", text(fetched[1], "query"));
    for (const auto& record : fetched)
    {
        EXPECT_EQ("ZORVWSD WOPI Agent 3.1.0", WopiHost::header(record, "User-Agent").value_or(""));
        EXPECT_FALSE(WopiHost::header(record, "Authorization"));
        EXPECT_FALSE(WopiHost::header(record, "Cookie"));
        EXPECT_FALSE(WopiHost::header(record, "X-WOPI-Proof"));
        EXPECT_FALSE(WopiHost::header(record, "X-WOPI-TimeStamp"));
    }
    EXPECT_TRUE(host->requests("GetFile").empty());
}

// The middle case: the address is on the WOPI host, so the bearer header goes along, but no
// access_token is added to the query, which stays exactly "sig=abc".
TEST_F(WopiStorageTest, FileUrlOnTheWopiHostGetsTheHeaderButKeepsItsQuery)
{
    host->setDownload("doc.odt", "direct");
    Poco::JSON::Object fileInfo = info("doc.odt");
    fileInfo.set("FileUrl", host->downloadUrl("doc.odt") + "?sig=abc");
    host->setFileInfo("r", fileInfo);

    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    storage->loadStorageFileToLocal(token, cookies, lock, "");

    const auto record = only("Download");
    EXPECT_EQ("sig=abc", text(record, "query"));
    EXPECT_EQ("Bearer tok+en/1", WopiHost::header(record, "Authorization").value_or(""));
}

// The proof key is the process's, read once from beside the configuration file: the signing
// side runs in a fresh copy of this program, started by the test below.
TEST_F(WopiStorageTest, DISABLED_SignsItsRequestsWithTheKeyBesideTheConfiguration)
{
    const char* config = std::getenv("WOPI_PROOF_CONFIG");
    const char* uri = std::getenv("WOPI_PROOF_URI");
    // Run without its parent, the test stops here, before a null pointer reaches a std::string.
    ASSERT_TRUE(config && uri) << "started by ProofHeadersVerifyWithThePublicKey...";
    // Has to come before the first request, since the key is looked up beside this path and read
    // once.
    ZORVWSD::ConfigFile = config;

    std::unique_ptr<WopiStorage> storage = makeStorage(uri);
    // These requests go to the parent's host through the URI, not to the host this process's own
    // fixture started; the parent then examines what arrived.
    storage->getWOPIFileInfo(token, cookies, lock);
    storage->loadStorageFileToLocal(token, cookies, lock, "");
    EXPECT_EQ(StorageBase::SaveResult::OK,
              storage->saveLocalFileToStorage(token, cookies, lock, "", "", false).getResult());
}

TEST_F(WopiStorageTest, ProofHeadersVerifyWithThePublicKeyAndStayWithTheWopiHost)
{
    TempDir config;
    const std::string keyFile = config / "proof_key";
    ASSERT_TRUE(makeRsaKeyFile(keyFile));
    host->setProofKeyPem(readFile(keyFile));
    WopiHost downloads;
    // This host gets the key as well, so "absent" below means that no proof was sent, not that it
    // could not be checked.
    downloads.setProofKeyPem(readFile(keyFile));
    downloads.setDownload("doc.odt", "elsewhere");
    Poco::JSON::Object fileInfo = info("doc.odt");
    fileInfo.set("FileUrl", downloads.downloadUrl("doc.odt"));
    host->setFileInfo("r", fileInfo);
    host->setContents("r", "document");

    {
        // Both variables must be set before the child starts, which inherits them. The path lies
        // in the directory of proof_key, which is how the child finds the key.
        ScopedEnv configEnv("WOPI_PROOF_CONFIG", config / "sorvane.xml");
        // The escape shows whether the signed URL is the one sent, byte for byte: a decoded
        // "%C3%A9" would not match proofUrl.
        ScopedEnv uriEnv("WOPI_PROOF_URI", host->fileUri("r") + "?x=%C3%A9");
        // /proc/self/exe is the running test binary itself; the extra flag lets the DISABLED_ test
        // run, and the filter picks it alone.
        Subprocess child({ "/proc/self/exe", "--gtest_also_run_disabled_tests",
                           "--gtest_filter=WopiStorageTest.DISABLED_SignsItsRequestsWithTheKey*" });
        ASSERT_TRUE(child.waitExit(std::chrono::seconds(60)));
        // A failed expectation in the child gives a non-zero exit code. A filter that matches
        // nothing may still exit with 0; the record count below catches that.
        ASSERT_EQ(0, child.exitCode()) << child.out() << child.err();
    }

    const auto records = host->requests();
    // CheckFileInfo and PUT; the document itself came through FileUrl from the other host.
    ASSERT_EQ(2u, records.size());
    for (const auto& record : records)
    {
        SCOPED_TRACE(text(record, "operation"));
        EXPECT_EQ("valid", text(record, "proof"));
        EXPECT_EQ("valid", text(record, "proofOld"));
        // Signed as sent: with the token in the query.
        EXPECT_EQ(host->fileUri("r") + (text(record, "operation") == "PUT" ? "/contents" : "")
                      + "?x=%C3%A9&" + EncodedToken,
                  text(record, "proofUrl"));
    }
    const auto elsewhere = downloads.requests("Download");
    ASSERT_EQ(1u, elsewhere.size());
    EXPECT_EQ("absent", text(elsewhere[0], "proof"));
}

// Adds TLS to the fixture. Tests build their own secure hosts, then call trust(), which rebuilds
// the storage client with the chosen CA; the inherited SetUp puts the next test back on plain
// settings.
class WopiStorageTlsTest : public WopiStorageTest
{
protected:
    static void SetUpTestSuite()
    {
        // This function hides the base one, and googletest calls just the one found here. Without
        // this line host would stay null and SetUp would dereference it.
        WopiStorageTest::SetUpTestSuite();
        certificate = std::make_unique<TestCertificate>();
        stranger = std::make_unique<TestCertificate>();
    }

    static void TearDownTestSuite()
    {
        stranger.reset();
        certificate.reset();
        WopiStorageTest::TearDownTestSuite();
    }

    /// Storage requests over TLS, verified against the CA.
    void trust(const TestCertificate& ca) { trust(ca.cert()); }
    // Takes a path so that a CA that is not a TestCertificate can be used too. It restarts the
    // set-up, so call it before makeStorage.
    void trust(const std::string& caFile)
    {
        restart({ { "storage.ssl.enable", "true" },
                  { "storage.ssl.ca_file_path", caFile },
                  { "storage.ssl.cert_file_path", certificate->cert() },
                  { "storage.ssl.key_file_path", certificate->key() },
                  { "storage.ssl.cipher_list", "HIGH:!aNULL:!MD5" } });
    }

    static inline std::unique_ptr<TestCertificate> certificate;
    // Did not sign the certificate the hosts present, so trusting this one alone must make
    // verification fail.
    static inline std::unique_ptr<TestCertificate> stranger;
};

TEST_F(WopiStorageTlsTest, HttpsRequestsVerifyTheHostAgainstTheConfiguredCa)
{
    WopiHost secure(certificate->cert(), certificate->key());
    secure.setContents("s", "secure document");
    // The certificate the host presents is also the configured CA, so verification succeeds.
    trust(*certificate);

    std::unique_ptr<WopiStorage> storage = makeStorage(secure.fileUri("s"));
    storage->getWOPIFileInfo(token, cookies, lock);
    storage->loadStorageFileToLocal(token, cookies, lock, "");
    EXPECT_EQ("secure document", readFile(storage->getRootFilePath()));
    EXPECT_EQ(StorageBase::SaveResult::OK,
              storage->saveLocalFileToStorage(token, cookies, lock, "", "", false).getResult());

    const auto records = secure.requests();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("Bearer tok+en/1", WopiHost::header(records[0], "Authorization").value_or(""));
    EXPECT_TRUE(secure.failures().empty());
}

TEST_F(WopiStorageTlsTest, AHostTheCaDidNotSignIsRefusedBeforeAnyRequest)
{
    WopiHost secure(certificate->cert(), certificate->key());
    secure.setContents("s", "secure document");
    trust(*stranger);

    std::unique_ptr<WopiStorage> storage = makeStorage(secure.fileUri("s"));
    EXPECT_THROW(storage->getWOPIFileInfo(token, cookies, lock), Poco::Exception);
    // The certificate is checked in the handshake, before the request with its token is written,
    // so the host must have recorded nothing.
    EXPECT_TRUE(secure.requests().empty());
}

TEST_F(WopiStorageTlsTest, AHostIsTrustedOnlyUnderANameOrAddressItsCertificateNames)
{
    // One CA signs every case and is the one trusted, so the names alone decide the outcome.
    TestCertificateAuthority ca;
    struct Case
    {
        const char* commonName;
        const char* altNames;
        const char* uriHost;
        bool trusted;
    };
    const Case cases[] = {
        { "wrong.example", "DNS:wrong.example", "127.0.0.1", false },
        { "wrong.example", "DNS:wrong.example", "localhost", false },
        { "wrong.example", "", "127.0.0.1", false },
        { "127.0.0.1", "DNS:wrong.example", "127.0.0.1", false },
        { "localhost", "DNS:localhost", "127.0.0.1", false },
        { "wrong.example", "DNS:*.localhost", "localhost", false },
        { "wrong.example", "IP:127.0.0.1", "127.0.0.1", true },
        { "wrong.example", "DNS:localhost", "localhost", true },
        { "localhost", "DNS:wrong.example,IP:127.0.0.1", "127.0.0.1", true },
        // The common name counts only where no DNS name is given.
        { "localhost", "IP:127.0.0.1", "localhost", true },
        { "localhost", "", "localhost", true },
    };
    // Every host first: a host's end also ends the TLS library's use by the storage client,
    // which is set up once, after them.
    std::vector<std::unique_ptr<WopiHost>> hosts;
    for (const Case& c : cases)
    {
        // hosts.size() is the index of the case in hand, so names run host0, host1 and so on, and
        // hosts[i] belongs to cases[i] below.
        const auto issued = ca.issue("host" + std::to_string(hosts.size()), c.commonName,
                                     c.altNames);
        hosts.push_back(std::make_unique<WopiHost>(issued.cert, issued.key));
        hosts.back()->setContents("s", "secure document");
    }
    trust(ca.cert());

    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        WopiHost& secure = *hosts[i];
        SCOPED_TRACE(std::string(c.commonName) + " [" + c.altNames + "] as " + c.uriHost);
        // The same server is reached by name or by address; this part of the URI is what its
        // certificate is compared with.
        std::unique_ptr<WopiStorage> storage = makeStorage(secure.fileUri("s", c.uriHost));
        if (c.trusted)
        {
            storage->getWOPIFileInfo(token, cookies, lock);
            const auto records = secure.requests();
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ("Bearer tok+en/1", WopiHost::header(records[0], "Authorization").value_or(""));
        }
        else
        {
            EXPECT_THROW(storage->getWOPIFileInfo(token, cookies, lock), Poco::Exception);
            EXPECT_TRUE(secure.requests().empty()) << "nothing reaches a host of another name";
        }
    }
}

TEST_F(WopiStorageTlsTest, AnHttpsUriIsNeverContactedOverPlainHttp)
{
    WopiHost secure(certificate->cert(), certificate->key());
    secure.setContents("s", "secure document");
    // The fixture's settings: storage requests plain, no CA of ours.
    std::unique_ptr<WopiStorage> storage = makeStorage(secure.fileUri("s"));
    // The https scheme alone brings TLS, although storage.ssl.enable is false here; the handshake
    // then fails because the host's certificate is not trusted.
    EXPECT_THROW(storage->getWOPIFileInfo(token, cookies, lock), Poco::Exception);

    // A handshake the client gave up on; plain bytes would be an "http" failure or a request.
    EXPECT_TRUE(secure.requests().empty());
    // The host may note the failure after the client has already thrown, so the test waits before
    // reading the list.
    testsupport::waitFor([&]() { return !secure.failures().empty(); });
    const auto failures = secure.failures();
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ("tls", failures[0]->getValue<std::string>("kind"));
}

TEST(WopiStorageWithoutServerTest, SettingsTakeTheirDefaultsWithoutAnApplication)
{
    // Tools and tests make storages outside a running server.
    const WopiStorage storage(Poco::URI("http://127.0.0.1:1/wopi/files/1"), "/tmp", "/jail");
    // The fixture turns this setting on; here no application exists to ask, so the built-in value
    // must come back. The storage is just constructed, and its address is not contacted.
    EXPECT_FALSE(storage.getReuseCookies());
}
