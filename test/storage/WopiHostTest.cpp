// The test WOPI host and its fixture: what is set or scripted is what a client gets, every
// request is recorded as sent, HTTPS verifies against the test CA, and proofs are checked.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/RSADigestEngine.h>
#include <Poco/Crypto/RSAKey.h>
#include <Poco/DigestEngine.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>

#include "../support/CertificateSuite.hpp"
#include "../support/WopiHost.hpp"

namespace
{
struct Exchange
{
    // Held as a plain number beside the response, so that tests can compare codes the library has
    // no name for, such as 551.
    int status = 0;
    Poco::Net::HTTPResponse response;
    std::string body;
};

/// One request to the host as a storage client would send it; an absent context for HTTPS
/// means the test CA is not trusted at all.
Exchange send(const WopiHost& host, const std::string& method, const std::string& pathAndQuery,
              const WopiHost::Headers& headers = {}, const std::string& body = std::string(),
              Poco::Net::Context::Ptr context = nullptr)
{
    // The HTTPS session derives from the plain one, so everything after the choice is shared. The
    // session must live until the body has been read, because the response stream belongs to it.
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (host.tls())
        session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", host.port(),
                                                                  context);
    else
        session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", host.port());
    Poco::Net::HTTPRequest request(method, pathAndQuery, Poco::Net::HTTPMessage::HTTP_1_1);
    // add() appends where set() would replace, so a header given twice goes out twice.
    for (const auto& header : headers)
        request.add(header.first, header.second);
    // The length must be set before sendRequest(), which writes the headers; afterwards it could
    // no longer tell the host where the body ends.
    if (method == "POST")
        request.setContentLength(body.size());
    // Connects on first use, so a failed TLS handshake throws from here and no Exchange is
    // returned.
    std::ostream& out = session->sendRequest(request);
    if (method == "POST")
        out << body;
    Exchange exchange;
    std::istream& in = session->receiveResponse(exchange.response);
    Poco::StreamCopier::copyToString(in, exchange.body);
    exchange.status = WopiHost::statusOf(exchange.response);
    return exchange;
}

std::string sha256(const std::string& bytes)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(bytes);
    // Hex text, the form in which the host records its digests, so the two can be compared as
    // strings.
    return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string base64(const std::vector<unsigned char>& bytes)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Zero turns off the line breaks that the encoder inserts by default. A signature from a
    // 2048-bit key has 256 bytes and becomes 344 characters, and a break among them would end up
    // inside a header value.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Writes the last group and its padding; without it the text read from the stream below could
    // lack its end.
    encoder.close();
    return out.str();
}

// One host serves the whole suite, which saves starting a server for each test. SetUp() resets it,
// so no test sees the files, scripts or records of the one before.
class WopiHostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { host = std::make_unique<WopiHost>(); }
    static void TearDownTestSuite() { host.reset(); }
    void SetUp() override { host->reset(); }

    // Static because the suite-level methods have no object to work on. Derived fixtures use the
    // same pointer, which works because suites run one after another and each clears it at its
    // end.
    static inline std::unique_ptr<WopiHost> host;
};

TEST_F(WopiHostTest, CheckFileInfoIsSentByteForByteAndTheRequestRecorded)
{
    // A byte-order mark and keys in another case: what tolerant readers must cope with.
    const std::string info = "\xEF\xBB\xBF{\"basefilename\":\"a.odt\",\"SupportsLocks\":true}";
    host->setFileInfo("7", info);

    const Exchange got = send(*host, "GET", "/wopi/files/7?access_token=t%2Bk&x=1",
                              { { "X-Custom", "one" }, { "X-Custom", "two" } });
    EXPECT_EQ(200, got.status);
    EXPECT_EQ(info, got.body);

    const auto records = host->requests();
    ASSERT_EQ(1u, records.size());
    const auto& record = records[0];
    EXPECT_EQ("GET", record->getValue<std::string>("method"));
    EXPECT_EQ("/wopi/files/7", record->getValue<std::string>("path"));
    // The query is recorded undecoded: %2B stays as it was sent.
    EXPECT_EQ("access_token=t%2Bk&x=1", record->getValue<std::string>("query"));
    EXPECT_EQ("CheckFileInfo", record->getValue<std::string>("operation"));
    EXPECT_EQ("7", record->getValue<std::string>("file"));
    EXPECT_EQ("absent", record->getValue<std::string>("proof"));
    EXPECT_EQ(200, record->getValue<int>("status"));
    // Repeated headers stay apart and in order.
    std::vector<std::string> custom;
    for (const auto& header : WopiHost::headers(record))
        if (header.first == "X-Custom")
            custom.push_back(header.second);
    EXPECT_EQ((std::vector<std::string>{ "one", "two" }), custom);
    // The lookup by name ignores case and returns the first of the repeated headers.
    EXPECT_EQ("one", WopiHost::header(record, "x-custom").value_or(""));
    EXPECT_FALSE(WopiHost::header(record, "Authorization"));
}

TEST_F(WopiHostTest, PutFileStoresTheBodyThatGetFileThenServes)
{
    host->setContents("d", "first");
    EXPECT_EQ("first", send(*host, "GET", "/wopi/files/d/contents").body);

    // The explicit length keeps the zero byte: three letters, the zero and five letters make 9.
    // Built from the literal alone, the string would end after "new".
    const std::string document("new\0bytes", 9);
    const Exchange put = send(*host, "POST", "/wopi/files/d/contents",
                              { { "X-WOPI-Override", "PUT" } }, document);
    EXPECT_EQ(200, put.status);
    EXPECT_NE(std::string::npos, put.body.find("\"LastModifiedTime\""));
    EXPECT_EQ(document, host->contents("d").value_or(""));
    EXPECT_EQ(document, send(*host, "GET", "/wopi/files/d/contents").body);

    const auto puts = host->requests("PUT");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ(document.size(), puts[0]->getValue<std::size_t>("bodyLength"));
    EXPECT_EQ(sha256(document), puts[0]->getValue<std::string>("bodySha256"));
    // The stored file has the same digest as the recorded body, so nothing was changed between
    // receiving and storing.
    EXPECT_EQ(sha256(document), host->fileState("d")->getValue<std::string>("sha256"));

    // Asking for an unknown file gives 404 and does not create it.
    EXPECT_EQ(404, send(*host, "GET", "/wopi/files/none/contents").status);
    EXPECT_FALSE(host->contents("none"));
}

TEST_F(WopiHostTest, ScriptedAnswersComeOnceAndAsScripted)
{
    struct Case
    {
        const char* name;
        // Holds the operation it applies to, the status, an optional body and extra headers; what
        // is left out keeps its default.
        WopiHost::Answer answer;
        const char* path;
        // A legal member name, since the word is special only after a method's declarator. Null
        // means a GET without the X-WOPI-Override header.
        const char* override;
    };
    const Case cases[] = {
        { "document conflict", { "PUT", 409, std::string("{\"ZORVStatusCode\":1010}") },
          "/wopi/files/f/contents", "PUT" },
        { "plain conflict", { "PUT", 409, std::string() }, "/wopi/files/f/contents", "PUT" },
        { "redirect without Location", { "PUT", 302 }, "/wopi/files/f/contents", "PUT" },
        { "lock refused with a reason",
          { "LOCK", 409, std::string(), { { "X-WOPI-LockFailureReason", "held elsewhere" },
                                          { "X-WOPI-Lock", "other" } } },
          "/wopi/files/f", "LOCK" },
        { "unlock failing", { "UNLOCK", 500, std::string("broken") }, "/wopi/files/f", "UNLOCK" },
        { "save as refused", { "PUT_RELATIVE", 413 }, "/wopi/files/f", "PUT_RELATIVE" },
        { "rename unknown", { "RENAME_FILE", 501 }, "/wopi/files/f", "RENAME_FILE" },
        { "info denied", { "CheckFileInfo", 401 }, "/wopi/files/f", nullptr },
        // Statuses without a reason phrase of their own.
        { "client gone", { "PUT", 499 }, "/wopi/files/f/contents", "PUT" },
        { "storage-specific", { "PUT", 551, std::string("quota") }, "/wopi/files/f/contents",
          "PUT" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the records of the previous case, so that the indexes 0 and 1 below mean this
        // case's two requests.
        host->reset();
        host->setContents("f", "doc");
        host->script(c.answer);
        WopiHost::Headers headers;
        if (c.override)
            headers.emplace_back("X-WOPI-Override", c.override);
        const char* method = c.override ? "POST" : "GET";

        // The body is passed in each case, but send() writes it only for a POST.
        const Exchange got = send(*host, method, c.path, headers, "body");
        EXPECT_EQ(c.answer.status, got.status);
        // A script without a body must give an empty one, not the host's usual answer.
        EXPECT_EQ(c.answer.body.value_or(""), got.body);
        for (const auto& header : c.answer.headers)
            EXPECT_EQ(header.second, got.response.get(header.first, ""));
        if (c.answer.status == 302)
        {
            // A client has to cope with a redirect that names no target, so the host must not add
            // one by itself.
            EXPECT_FALSE(got.response.has("Location"));
        }
        EXPECT_TRUE(host->requests()[0]->getValue<bool>("scripted"));

        // The next request gets the host's own answer again.
        EXPECT_EQ(200, send(*host, method, c.path, headers, "body").status);
        EXPECT_FALSE(host->requests()[1]->getValue<bool>("scripted"));
    }
}

TEST_F(WopiHostTest, ScriptsKeepToTheirFileAndCount)
{
    host->setContents("a", "A");
    host->setContents("b", "B");
    WopiHost::Answer answer{ "GetFile", 404 };
    // The script applies to file b only, and to two of its requests.
    answer.file = "b";
    answer.times = 2;
    host->script(answer);

    // Asked first on purpose: if the script ignored its file, this request would get the 404 and
    // use up one of the two.
    EXPECT_EQ(200, send(*host, "GET", "/wopi/files/a/contents").status);
    EXPECT_EQ(404, send(*host, "GET", "/wopi/files/b/contents").status);
    EXPECT_EQ(404, send(*host, "GET", "/wopi/files/b/contents").status);
    EXPECT_EQ(200, send(*host, "GET", "/wopi/files/b/contents").status);
}

TEST_F(WopiHostTest, LocksAreHeldPerToken)
{
    host->setContents("l", "doc");
    const auto lockCall = [](const char* op, const char* token)
    {
        return send(*host, "POST", "/wopi/files/l",
                    { { "X-WOPI-Override", op }, { "X-WOPI-Lock", token } });
    };

    EXPECT_EQ(200, lockCall("LOCK", "quilix-lock0123abcd").status);
    EXPECT_EQ("quilix-lock0123abcd", host->fileState("l")->getValue<std::string>("lock"));
    // The holder of the lock may refresh it with the same token.
    EXPECT_EQ(200, lockCall("REFRESH_LOCK", "quilix-lock0123abcd").status);

    const Exchange refused = lockCall("LOCK", "quilix-lockffffffff");
    EXPECT_EQ(409, refused.status);
    // The refusal names the token that holds the lock, not the one that was sent, so a client can
    // tell who is in its way.
    EXPECT_EQ("quilix-lock0123abcd", refused.response.get("X-WOPI-Lock", ""));
    // A save is held to the same rule as a lock call: the wrong token is refused although the file
    // exists.
    EXPECT_EQ(409, send(*host, "POST", "/wopi/files/l/contents",
                        { { "X-WOPI-Override", "PUT" }, { "X-WOPI-Lock", "quilix-lockffffffff" } },
                        "x").status);

    EXPECT_EQ(200, lockCall("UNLOCK", "quilix-lock0123abcd").status);
    // After the unlock the state holds an empty text in place of a token.
    EXPECT_EQ("", host->fileState("l")->getValue<std::string>("lock"));
}

TEST_F(WopiHostTest, SaveAsReadsTheUtf7TargetAndRenameTheRequestedName)
{
    host->setContents("s.odt", "doc");
    // In UTF-7, +AOk stands for the character U+00E9: the three letters are the Base64 form of the
    // bytes 00 E9. The dot after them is no Base64 character and so ends the run without a minus
    // sign.
    const Exchange saved = send(*host, "POST", "/wopi/files/s.odt",
                                { { "X-WOPI-Override", "PUT_RELATIVE" },
                                  { "X-WOPI-SuggestedTarget", "+AOk.odt" },
                                  { "X-WOPI-Size", "4" } },
                                "copy");
    EXPECT_EQ(200, saved.status);
    const auto answer = Poco::JSON::Parser().parse(saved.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("\xC3\xA9.odt", answer->getValue<std::string>("Name"));
    const std::string url = answer->getValue<std::string>("Url");
    // The address must begin with that of the host's files; what follows is the id of the new
    // file, which the next line uses to read the copy back.
    ASSERT_EQ(0u, url.find(host->fileUri("")));
    EXPECT_EQ("copy", host->contents(url.substr(host->fileUri("").size())).value_or(""));

    // A target that starts with a dot is only an extension, so the base name of s.odt is kept and
    // the result is s.pdf.
    const Exchange extensionOnly = send(*host, "POST", "/wopi/files/s.odt",
                                        { { "X-WOPI-Override", "PUT_RELATIVE" },
                                          { "X-WOPI-SuggestedTarget", ".pdf" } },
                                        "pdf");
    EXPECT_NE(std::string::npos, extensionOnly.body.find("\"Name\": \"s.pdf\""));

    // Here the minus sign after +APw is needed: the letter c that follows is a Base64 character
    // itself and would otherwise be read as part of the run.
    const Exchange renamed = send(*host, "POST", "/wopi/files/s.odt",
                                  { { "X-WOPI-Override", "RENAME_FILE" },
                                    { "X-WOPI-RequestedName", "B+APw-cher" } });
    // Searched in the raw answer, where the host writes the character as a JSON escape.
    EXPECT_NE(std::string::npos, renamed.body.find("\"Name\": \"B\\u00fccher\""));
}

TEST_F(WopiHostTest, ACutTransferDeclaresMoreThanItSends)
{
    host->setContents("c", "0123456789");
    WopiHost::Answer cut{ "GetFile" };
    cut.contentLength = 1000;
    host->script(cut);

    const Exchange got = send(*host, "GET", "/wopi/files/c/contents");
    EXPECT_EQ(1000, got.response.getContentLength64());
    // Reading stops after ten of the announced 1000 bytes without an exception, so a client
    // notices the cut only by comparing the two lengths.
    EXPECT_EQ("0123456789", got.body);
}

TEST_F(WopiHostTest, DownloadsCookiesAndResetAreTheHosts)
{
    host->setDownload("tpl.ott", "template");
    host->setCookies({ { "session", "abc" } });
    host->setContents("k", "doc");

    // The query plays no part in finding the download, but it is recorded, as checked below.
    const Exchange download = send(*host, "GET", "/download/tpl.ott?sig=1");
    EXPECT_EQ("template", download.body);
    EXPECT_EQ(404, send(*host, "GET", "/download/none").status);
    EXPECT_EQ("session=abc", send(*host, "GET", "/wopi/files/k").response.get("Set-Cookie", ""));
    EXPECT_EQ(host->baseUrl() + "/download/tpl.ott", host->downloadUrl("tpl.ott"));

    const auto downloads = host->requests("Download");
    // The request that ended in 404 is recorded like the one that was served.
    ASSERT_EQ(2u, downloads.size());
    EXPECT_EQ("sig=1", downloads[0]->getValue<std::string>("query"));

    // Files, downloads and records are all dropped, so whatever is needed from the records has to
    // be read before this call.
    host->reset();
    EXPECT_TRUE(host->requests().empty());
    EXPECT_EQ(404, send(*host, "GET", "/wopi/files/k").status);
    EXPECT_EQ(404, send(*host, "GET", "/download/tpl.ott").status);
}

/// The server's proof: the token, the upper-cased URL and the ticks, signed with SHA-256.
std::vector<unsigned char> proofBlob(const std::string& token, std::string url, long long ticks)
{
    // Only ASCII letters change, whatever the locale is. Escapes are changed as well: %c3 is
    // signed as %C3.
    for (char& c : url)
        if (c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
    std::vector<unsigned char> blob;
    // Appends four bytes, the highest first. The token to+ken is thus announced as 00 00 00 06 and
    // then followed by its six bytes; the length in front of each part fixes where it ends.
    const auto put32 = [&](unsigned value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            blob.push_back((value >> shift) & 0xFF);
    };
    put32(token.size());
    blob.insert(blob.end(), token.begin(), token.end());
    put32(url.size());
    blob.insert(blob.end(), url.begin(), url.end());
    // The ticks are a part of their own, with a length of eight bytes.
    put32(8);
    for (int shift = 56; shift >= 0; shift -= 8)
        blob.push_back((static_cast<unsigned long long>(ticks) >> shift) & 0xFF);
    return blob;
}

std::string sign(const Poco::Crypto::RSAKey& key, const std::vector<unsigned char>& blob)
{
    // The engine hashes what update() gets, and signature() signs the digest with the private half
    // of the key. The result is Base64 on one line, ready for a header.
    Poco::Crypto::RSADigestEngine engine(key, "SHA256");
    engine.update(blob.data(), blob.size());
    return base64(engine.signature());
}

class WopiHostProofTest : public WopiHostTest
{
protected:
    static void SetUpTestSuite()
    {
        // Static methods are hidden, not overridden, so the base version has to be called by name;
        // without it there would be no host.
        WopiHostTest::SetUpTestSuite();
        // Both key pairs are made once for the suite, because generating them is slow.
        key = std::make_unique<Poco::Crypto::RSAKey>(Poco::Crypto::RSAKey::KL_2048,
                                                     Poco::Crypto::RSAKey::EXP_LARGE);
        otherKey = std::make_unique<Poco::Crypto::RSAKey>(Poco::Crypto::RSAKey::KL_2048,
                                                          Poco::Crypto::RSAKey::EXP_LARGE);
    }
    static void TearDownTestSuite()
    {
        key.reset();
        otherKey.reset();
        WopiHostTest::TearDownTestSuite();
    }

    // Gives the host the public halves as modulus and exponent. Without an old key its two texts
    // are empty, and the host then checks an old proof with the current key. A reset() drops the
    // keys, so this has to come after it.
    static void publish(const Poco::Crypto::RSAKey& current, const Poco::Crypto::RSAKey* old)
    {
        host->setProofKey(base64(current.modulus()), base64(current.encryptionExponent()),
                          old ? base64(old->modulus()) : std::string(),
                          old ? base64(old->encryptionExponent()) : std::string());
    }

    static inline std::unique_ptr<Poco::Crypto::RSAKey> key;
    static inline std::unique_ptr<Poco::Crypto::RSAKey> otherKey;
};

TEST_F(WopiHostProofTest, AProofVerifiesOnlyAsTheServerSignsIt)
{
    // The token is escaped in the query and the other parameter has lower-case escapes, so the
    // test covers both the decoding of the token and the upper-casing of the URL.
    const std::string pathAndQuery = "/wopi/files/p?access_token=to%2Bken&x=caf%c3%a9";
    const std::string url = host->baseUrl() + pathAndQuery;
    const std::string token = "to+ken";
    const long long ticks = 638400000000000000LL;

    struct Case
    {
        const char* name;
        std::string proof; // empty: no proof headers
        std::string stamp;
        const char* verdict;
    };
    const std::string good = sign(*key, proofBlob(token, url, ticks));
    std::string flipped = good;
    // Exchanges one Base64 letter for another. The text stays well formed and equally long, so it
    // is the signature check that has to refuse it.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        { "as signed", good, std::to_string(ticks), "valid" },
        { "tampered signature", flipped, std::to_string(ticks), "invalid" },
        { "another time stamp", good, std::to_string(ticks + 1), "invalid" },
        { "URL without its query",
          sign(*key, proofBlob(token, host->baseUrl() + "/wopi/files/p", ticks)),
          std::to_string(ticks), "invalid" },
        { "token still escaped", sign(*key, proofBlob("to%2Bken", url, ticks)),
          std::to_string(ticks), "invalid" },
        { "signed by another key", sign(*otherKey, proofBlob(token, url, ticks)),
          std::to_string(ticks), "invalid" },
        { "no proof", "", "", "absent" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->reset();
        host->setContents("p", "doc");
        publish(*key, nullptr);
        WopiHost::Headers headers;
        // An empty proof means that none of the three headers is sent, which is not the same as
        // sending them empty.
        if (!c.proof.empty())
            headers = { { "X-WOPI-TimeStamp", c.stamp },
                        { "X-WOPI-Proof", c.proof },
                        { "X-WOPI-ProofOld", c.proof } };
        // The host answers 200 whatever the proof is worth: it only records the verdict and leaves
        // the judgement to the test.
        EXPECT_EQ(200, send(*host, "GET", pathAndQuery, headers).status);
        const auto record = host->requests()[0];
        EXPECT_EQ(c.verdict, record->getValue<std::string>("proof"));
        // The same proof goes out in both headers and only one key was published, so the two
        // verdicts have to agree.
        EXPECT_EQ(c.verdict, record->getValue<std::string>("proofOld"));
        // The record keeps the URL as requested, before any upper-casing.
        EXPECT_EQ(url, record->getValue<std::string>("proofUrl"));
    }
}

TEST_F(WopiHostProofTest, TheProofIsCheckedOnTheHostNameTheClientUsed)
{
    host->setContents("p", "doc");
    publish(*key, nullptr);
    const std::string url = host->fileUri("p", "localhost");
    // The request has no access token, so an empty one is signed: its length of zero still goes
    // into the signed bytes.
    const std::string proof = sign(*key, proofBlob("", url, 9));

    // A session of its own, because send() connects to 127.0.0.1. The library takes the Host
    // header from the name given here, and the host must build the signed URL from that header.
    Poco::Net::HTTPClientSession session("localhost", host->port());
    Poco::Net::HTTPRequest request("GET", "/wopi/files/p", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-WOPI-TimeStamp", "9");
    request.set("X-WOPI-Proof", proof);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    // Reads the body away, up to 1 MiB, so that the exchange is complete before the record is
    // looked at.
    session.receiveResponse(response).ignore(1 << 20);

    const auto record = host->requests()[0];
    EXPECT_EQ(url, record->getValue<std::string>("proofUrl"));
    EXPECT_EQ("valid", record->getValue<std::string>("proof"));
}

TEST_F(WopiHostProofTest, TheOldProofIsCheckedWithTheOldKey)
{
    const std::string url = host->fileUri("p");
    const auto blob = proofBlob("", url, 1);
    const auto request = [&](const std::string& proof, const std::string& old)
    {
        // The order matters: the reset clears records and keys, so the file and both keys are set
        // after it, and index 0 is then this request.
        host->reset();
        host->setContents("p", "doc");
        publish(*key, otherKey.get());
        send(*host, "GET", "/wopi/files/p",
             { { "X-WOPI-TimeStamp", "1" },
               { "X-WOPI-Proof", proof },
               { "X-WOPI-ProofOld", old } });
        const auto record = host->requests()[0];
        return record->getValue<std::string>("proof") + "/"
               + record->getValue<std::string>("proofOld");
    };
    EXPECT_EQ("valid/valid", request(sign(*key, blob), sign(*otherKey, blob)));
    // With the two proofs exchanged both fail: each header is checked with its own key, and the
    // other key is not tried.
    EXPECT_EQ("invalid/invalid", request(sign(*otherKey, blob), sign(*key, blob)));
}

TEST_F(WopiHostProofTest, APemKeyServesAsWellAndNoKeyChecksNothing)
{
    host->setContents("p", "doc");
    const std::string url = host->fileUri("p");
    const std::string proof = sign(*key, proofBlob("", url, 5));
    const WopiHost::Headers headers{ { "X-WOPI-TimeStamp", "5" }, { "X-WOPI-Proof", proof } };

    // Sent before a key is set; the reset in SetUp() has dropped those of earlier tests.
    send(*host, "GET", "/wopi/files/p", headers);
    EXPECT_EQ("nokey", host->requests()[0]->getValue<std::string>("proof"));

    std::ostringstream pem;
    // With one stream given, save() writes the public key only, which is enough to check a
    // signature.
    key->save(&pem);
    host->setProofKeyPem(pem.str());
    send(*host, "GET", "/wopi/files/p", headers);
    EXPECT_EQ("valid", host->requests()[1]->getValue<std::string>("proof"));
    // The proofs are judged one by one: X-WOPI-ProofOld was not sent, so its verdict is "absent"
    // although the other is "valid".
    EXPECT_EQ("absent", host->requests()[1]->getValue<std::string>("proofOld"));
}

// Takes only the certificate from its base. Each test starts a host of its own, since one needs
// HTTPS and the other plain HTTP.
class WopiHostTlsTest : public CertificateSuite
{
};

TEST_F(WopiHostTlsTest, HttpsVerifiesAgainstTheTestCaAndOnlyThat)
{
    WopiHost host(certificate->cert(), certificate->key());
    ASSERT_EQ(0u, host.baseUrl().find("https://127.0.0.1:"));
    host.setContents("t", "secure");

    // The host's certificate is given as the CA to trust, and the last argument keeps the system's
    // own CAs out, so that nothing else can make the check succeed.
    Poco::Net::Context::Ptr trusting(new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", certificate->cert(),
        Poco::Net::Context::VERIFY_STRICT, 9, false));
    const Exchange got = send(host, "GET", "/wopi/files/t/contents", {}, "", trusting);
    EXPECT_EQ(200, got.status);
    EXPECT_EQ("secure", got.body);
    EXPECT_EQ(host.baseUrl() + "/wopi/files/t/contents",
              host.requests()[0]->getValue<std::string>("proofUrl"));

    // Just as strict but with no CA at all, so no certificate can be verified.
    Poco::Net::Context::Ptr stranger(new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_STRICT, 9,
        false));
    EXPECT_THROW(send(host, "GET", "/wopi/files/t/contents", {}, "", stranger),
                 Poco::Net::SSLException);
    // The refused handshake did not stop the host, and no request came of it.
    EXPECT_EQ(200, send(host, "GET", "/wopi/files/t/contents", {}, "", trusting).status);
    EXPECT_EQ(2u, host.requests().size());
    // The host may note the failed handshake later than the client gets its exception. If the wait
    // runs out, the count below fails.
    testsupport::waitFor([&]() { return !host.failures().empty(); });
    const auto failures = host.failures();
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ("tls", failures[0]->getValue<std::string>("kind"));
}

TEST_F(WopiHostTlsTest, APlainHostRecordsAHandshakeAsNoRequest)
{
    WopiHost host;
    host.setContents("t", "plain");
    // The client checks no certificate, so a failure can only come from the host not speaking TLS.
    Poco::Net::Context::Ptr context(new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE));
    Poco::Net::HTTPSClientSession session("127.0.0.1", host.port(), context);
    Poco::Net::HTTPRequest request("GET", "/wopi/files/t/contents",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    // The kind of exception is left open, because it depends on how the connection breaks off.
    EXPECT_ANY_THROW(session.sendRequest(request));

    EXPECT_TRUE(host.requests().empty());
    testsupport::waitFor([&]() { return !host.failures().empty(); });
    const auto failures = host.failures();
    ASSERT_EQ(1u, failures.size());
    // To a plain host the handshake is a malformed HTTP request, so the kind is "http" here and
    // "tls" in the test above.
    EXPECT_EQ("http", failures[0]->getValue<std::string>("kind"));
}
} // namespace
