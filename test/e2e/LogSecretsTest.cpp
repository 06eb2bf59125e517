// What reaches the server's log of outside text: no credential of a WOPI load or of a proxy
// session at any level, client commands and host answers cut and escaped, a client's error
// lines limited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/URI.h>

#include "DocumentLoadFixture.hpp"
#include "HttpExchange.hpp"
#include "ProxyRecord.hpp"

namespace
{
using document_e2e::uriEncoded;

/// Distinctive cores of the secrets: every encoding of a value keeps its core whole.
const std::string TokenCore = "Tk7tokenSECRETa";
const std::string HeaderCore = "Hd8headerSECRETb";
const std::string CookieCore = "Ck9cookieSECRETc";

class LogSecrets : public DocumentLoadFixture
{
protected:
    /// The secrets' cores, and the values around them in the forms they travel.
    static std::string token() { return TokenCore + "+/x"; }
    static std::string header() { return "Authorization: Bearer " + HeaderCore; }
    static std::string cookies() { return "sid=" + CookieCore + ":lang=en"; }

    std::string secretQuery() const
    {
        return "access_token=" + uriEncoded(token(), "+/&=") + "&access_header="
               + uriEncoded(header(), ":&=") + "&reuse_cookies=" + uriEncoded(cookies(), ":&=");
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }

    /// One request of the proxy transport for the document.
    std::string proxy(const std::string& docUri, const std::string& access,
                      const std::string& command, const std::string& content = std::string())
    {
        const std::string path = "/zorv/" + uriEncoded(docUri, ":/?#[]@!$&'()*+,;=%") + "/ws/"
                                 + access + '/' + command + '/' + std::to_string(++_serial);
        return routing_e2e::exchange(
            _port, "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nProxyPrefix: http://"
                       + host() + "/\r\nContent-Length: " + std::to_string(content.size())
                       + "\r\n\r\n" + content);
    }

    void proxyWrite(const std::string& docUri, const std::string& access, const std::string& text)
    {
        collect(proxy(docUri, access, "write",
                      ProxyRecord::encode(++_clientSerial, true, text.data(), text.size())));
    }

    void collect(const std::string& reply)
    {
        const std::string records = routing_e2e::body(reply);
        ProxyRecord::Decoder decoder(1 << 24);
        for (const auto& record : decoder.decode(records.data(), records.size()).records)
            _proxied.push_back(record.payload);
    }

    bool proxyWaitFor(const std::string& docUri, const std::string& access,
                      const std::string& prefix)
    {
        for (int i = 0; i < 20; ++i)
        {
            for (const std::string& text : _proxied)
                if (text.rfind(prefix, 0) == 0)
                    return true;
            collect(proxy(docUri, access, "wait"));
        }
        return false;
    }

    /// A WebSocket view and a proxy-transport view load, edit and save the document, and
    /// both leave; the access id of the proxy session.
    std::string loadEditAndLeave()
    {
        const std::string docUri = wopiDocument("secret.odt", writer(), "wopi bytes", secretQuery());
        auto client = admitted(docUri);
        client->send("load url=" + docUri);
        EXPECT_FALSE(client->waitText("status: ").empty()) << tail();

        const std::string access = routing_e2e::body(proxy(docUri, "x", "open"));
        EXPECT_EQ(access.size(), 32u) << access;
        collect(proxy(docUri, access, "wait"));
        proxyWrite(docUri, access, "zorvclient 0.1");
        EXPECT_TRUE(proxyWaitFor(docUri, access, "zorvserver ")) << tail();
        proxyWrite(docUri, access, "load url=" + docUri);
        EXPECT_TRUE(proxyWaitFor(docUri, access, "status: ")) << tail();
        proxyWrite(docUri, access, "textinput id=0 text=x");
        collect(proxy(docUri, access, "wait"));

        client->send("textinput id=0 text=typed");
        client->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
        EXPECT_FALSE(client->waitText("unocommandresult: ").empty()) << tail();
        EXPECT_TRUE(daemon_test::waitFor([&] { return !wopi().requests("PUT").empty(); }));

        proxy(docUri, access, "close");
        client->leave();
        client->waitClose();
        return access;
    }

    int _serial = 0;
    std::uint64_t _clientSerial = 0;
    std::vector<std::string> _proxied;
};
} // namespace

class LogSecretsAtLevel : public LogSecrets, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(LogSecretsAtLevel, NoCredentialOfAWopiLoadOrAProxySessionIsLogged)
{
    startLoadServer("<net><proxy_prefix>true</proxy_prefix></net>", false, GetParam(), {},
                    { "--override=storage.wopi.reuse_cookies=true" });
    const std::string access = loadEditAndLeave();

    // The host got every credential: the test did send them.
    const auto infos = wopi().requests("CheckFileInfo");
    ASSERT_FALSE(infos.empty());
    EXPECT_NE(WopiHost::header(infos[0], "Cookie").value_or("").find(CookieCore), std::string::npos);

    const std::string log = _daemon->stderrText();
    ASSERT_NE(log.find("Client HTTP Request"), std::string::npos) << "the lines are logged";
    for (const std::string& secret : { TokenCore, HeaderCore, CookieCore, access })
    {
        for (std::size_t at = log.find(secret); at != std::string::npos;
             at = log.find(secret, at + 1))
        {
            const std::size_t begin = log.rfind('\n', at) + 1;
            ADD_FAILURE() << secret << " in: " << log.substr(begin, log.find('\n', at) - begin);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TraceAndInformation, LogSecretsAtLevel,
                         ::testing::Values("trace", "information"));
