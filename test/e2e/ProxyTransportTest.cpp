// A client without a WebSocket: it opens a session, sends its records in request bodies and
// collects the server's records with long-polled "wait" requests.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <Poco/URI.h>

#include "DocumentLoadFixture.hpp"
#include "HttpExchange.hpp"
#include "ProxyRecord.hpp"

namespace
{
using routing_e2e::body;
using routing_e2e::header;

class ProxyTransport : public DocumentLoadFixture
{
protected:
    void SetUp() override
    {
        startLoadServer("<net><proxy_prefix>true</proxy_prefix></net>");
        _docUri = document("proxied.odt", "proxied bytes");
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }

    std::string request(const std::string& access, const std::string& command,
                        const std::string& content = std::string())
    {
        std::string encoded;
        Poco::URI::encode(_docUri, ":/?#[]@!$&'()*+,;=%", encoded);
        const std::string path = "/zorv/" + encoded + "/ws/" + access + '/' + command + '/'
                                 + std::to_string(++_serial);
        return routing_e2e::exchange(
            _port, "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nProxyPrefix: http://"
                       + host() + "/\r\nContent-Length: " + std::to_string(content.size())
                       + "\r\n\r\n" + content);
    }

    /// Sends one text record from the client.
    std::string write(const std::string& access, const std::string& text)
    {
        return request(access, "write",
                       ProxyRecord::encode(++_clientSerial, true, text.data(), text.size()));
    }

    /// The records of a reply, appended to what was received; their serials in order.
    void collect(const std::string& reply)
    {
        const std::string records = body(reply);
        ProxyRecord::Decoder decoder(1 << 24);
        const auto result = decoder.decode(records.data(), records.size());
        EXPECT_EQ(result.error, "") << records;
        for (const auto& record : result.records)
        {
            _received.push_back(record.payload);
            _serials.push_back(record.serial);
        }
    }

    /// Waits (one "wait" after another) until a record starts with the prefix.
    bool waitFor(const std::string& access, const std::string& prefix)
    {
        for (int i = 0; i < 20; ++i)
        {
            for (const std::string& text : _received)
                if (text.rfind(prefix, 0) == 0)
                    return true;
            collect(request(access, "wait"));
        }
        return false;
    }

    std::string _docUri;
    int _serial = 0;
    std::uint64_t _clientSerial = 0;
    std::vector<std::string> _received;
    std::vector<std::uint64_t> _serials;
};
} // namespace

TEST_F(ProxyTransport, OpenWaitWriteAndLoadOverPlainRequests)
{
    const std::string opened = request("x", "open");
    EXPECT_EQ(0u, opened.find("HTTP/1.1 200 OK\r\n")) << opened;
    const std::string access = body(opened);
    EXPECT_TRUE(std::regex_match(access, std::regex("[0-9a-f]{32}"))) << access;
    EXPECT_EQ(header(opened, "Content-Length"), "32");
    EXPECT_EQ(header(opened, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(_daemon->stderrText().find(access), std::string::npos) << "the access id is a secret";

    collect(request(access, "wait"));
    ASSERT_FALSE(_received.empty()) << tail();
    EXPECT_EQ(_received[0], "statusindicator: ready");
    EXPECT_EQ(_serials[0], 0u);

    collect(write(access, "zorvclient 0.1"));
    EXPECT_TRUE(waitFor(access, "zorvserver ")) << tail();
    collect(write(access, "load url=" + _docUri));
    EXPECT_TRUE(waitFor(access, "status: ")) << tail();
    std::string sid;
    int kit = 0;
    EXPECT_FALSE(waitSessionLine(sid, kit).empty());

    // Typed and saved over the transport alone: the stored file holds the edit.
    collect(write(access, "textinput id=0 text=%20typed%20by%20proxy"));
    EXPECT_TRUE(waitFor(access, "statechanged: .uno:ModifiedStatus=true")) << tail();
    collect(write(access, "save dontTerminateEdit=1 dontSaveIfUnmodified=1"));
    EXPECT_TRUE(waitFor(access, "unocommandresult: ")) << tail();
    EXPECT_TRUE(daemon_test::waitFor(
        [this] { return daemon_test::slurp(_docUri.substr(7)) == "proxied bytes typed by proxy"; }))
        << daemon_test::slurp(_docUri.substr(7));

    // The serials of successive replies continue one another.
    for (std::size_t i = 0; i < _serials.size(); ++i)
        EXPECT_EQ(_serials[i], i);

    // "close" is answered, and the view leaves the kit.
    const std::string closed = request(access, "close");
    EXPECT_EQ(header(closed, "Content-Length"), "0") << closed;
    EXPECT_TRUE(waitKitLog(kit, "child-" + sid + " disconnect")) << tail();
}

TEST_F(ProxyTransport, AnAccessIdOfNoSessionIsRefused)
{
    const std::string access = body(request("x", "open"));
    ASSERT_EQ(access.size(), 32u);
    for (const std::string& wrong : { std::string(32, '0'), std::string() })
    {
        const std::string answer = request(wrong, "wait");
        EXPECT_TRUE(std::regex_match(answer, std::regex("HTTP/1\\.1 400\r\nDate: [^\r]+\r\n"
                                                        "User-Agent: ZORVWSD WOPI Agent\r\n"
                                                        "Content-Length: 0\r\n\r\n")))
            << answer;
    }
    EXPECT_NE(tail().find("Error while loading : invalid session id"), std::string::npos);
}
