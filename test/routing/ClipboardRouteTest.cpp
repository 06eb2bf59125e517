// Clipboard requests no broker here takes: answered from the saved clipboards of closed views,
// or refused with the reason; the tag never reaches the log.
#include "DispatcherHarness.hpp"

#include <array>
#include <memory>
#include <string>

#include "../support/LogCapture.hpp"
#include "Clipboard.hpp"
#include "VersionInfo.hpp"

namespace
{
std::string request(const std::string& method, const std::string& query,
                    const std::string& extra = std::string())
{
    return method + " /zorv/clipboard?WOPISrc=https%3A%2F%2Fh%2Fwopi%2Ffiles%2Fnone" + query
           + " HTTP/1.1\r\nHost: office.example:9980\r\n" + extra + "\r\n";
}

std::string refusal(const std::string& reason)
{
    return "HTTP/1.1 400\r\nDate: DATE\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: "
           + std::to_string(reason.size()) + "\r\n\r\n" + reason;
}

class ClipboardRouteTest : public DispatcherTest
{
protected:
    void SetUp() override
    {
        DispatcherTest::SetUp();
        _saved = std::move(ZORVWSD::SavedClipboards);
        ZORVWSD::SavedClipboards = std::make_unique<ClipboardCache>();
        const std::string data = "saved bytes";
        ZORVWSD::SavedClipboards->insertClipboard(
            std::array<std::string, 2>{ "savedtag00000001", "savedtag00000002" }, data.data(),
            data.size());
    }

    void TearDown() override
    {
        DispatcherTest::TearDown();
        ZORVWSD::SavedClipboards = std::move(_saved);
    }

private:
    std::unique_ptr<ClipboardCache> _saved;
};
} // namespace

TEST_F(ClipboardRouteTest, WithoutABrokerHereTheSavedClipboardOrTheReasonAnswers)
{
    const std::string us = Util::getProcessIdentifier();
    const std::string other = us == "00000000" ? "11111111" : "00000000";
    const std::string saved = "HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\n"
                              "User-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 11\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "X-Content-Type-Options: nosniff\r\n\r\nsaved bytes";
    const std::string post = "Content-Length: 0\r\n";
    struct Case
    {
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        { request("GET", "&ServerId=" + other + "&ViewId=0&Tag=unknown"),
          refusal("Cluster configuration error: mis-matching serverid " + other + " vs. " + us) },
        { request("GET", "&Tag=unknown"),
          refusal("Cluster configuration error: mis-matching serverid  vs. " + us) },
        { request("GET", "&ServerId=" + us + "&ViewId=0&Tag=unknown"),
          refusal("Empty clipboard item / session tag unknown") },
        { request("POST", "&ServerId=" + us + "&Tag=", post),
          refusal("Empty clipboard item / session tag ") },
        // Keys are exact: another letter case is no tag.
        { request("GET", "&ServerId=" + us + "&tag=savedtag00000001"),
          refusal("Empty clipboard item / session tag ") },
        // A saved clipboard answers whatever the method and the server named.
        { request("GET", "&ServerId=" + us + "&ViewId=0&Tag=savedtag00000001"), saved },
        { request("GET", "&ServerId=" + other + "&Tag=savedtag00000002"), saved },
        { request("POST", "&ServerId=" + us + "&Tag=savedtag00000002", post), saved },
        { request("DELETE", "&Tag=savedtag00000001"), saved },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, withoutDates(connect()->exchange(c.request))) << c.request;
}

TEST_F(ClipboardRouteTest, TheTagStaysOutOfTheLog)
{
    LogCapture log;
    connect()->exchange(request("GET", "&ServerId=x&Tag=savedtag00000001"));
    connect()->exchange(request("GET", "&ServerId=x&Tag=secrettag0000009"));
    EXPECT_TRUE(log.contains("Clipboard GET request: ")) << log.all();
    EXPECT_TRUE(log.contains("Found and queued clipboard response for send of size 11"));
    EXPECT_FALSE(log.contains("savedtag")) << log.all();
    EXPECT_FALSE(log.contains("secrettag")) << log.all();
}
