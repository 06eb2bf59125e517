// Clipboard requests: those no broker here takes are answered from the saved clipboards of
// closed views or refused with the reason; the others reach their view on the broker's thread.
// The tag never reaches the log.
#include "DispatcherHarness.hpp"

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/KitlessBroker.hpp"

#include "../support/LogCapture.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/WaitFor.hpp"
#include "ClientSession.hpp"
#include "Clipboard.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "VersionInfo.hpp"

namespace
{
// Builds the raw text of a request for a document that has no broker in these tests. The query is
// appended to an existing parameter, so it must start with '&', and each extra header line must
// bring its own line break because the blank line that ends the headers follows directly.
std::string request(const std::string& method, const std::string& query,
                    const std::string& extra = std::string())
{
    return method + " /zorv/clipboard?WOPISrc=https%3A%2F%2Fh%2Fwopi%2Ffiles%2Fnone" + query
           + " HTTP/1.1\r\nHost: office.example:9980\r\n" + extra + "\r\n";
}

// The expected answer to a refused request: a status line without a reason phrase, and the reason
// as the body. Content-Length is computed from the reason, and DATE matches the text that
// withoutDates() leaves.
std::string refusal(const std::string& reason)
{
    return "HTTP/1.1 400\r\nDate: DATE\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: "
           + std::to_string(reason.size()) + "\r\n\r\n" + reason;
}

// Swaps the global cache of saved clipboards for one with a single known entry, stored under two
// tags, so that either tag must find the same bytes.
class ClipboardRouteTest : public DispatcherTest
{
protected:
    void SetUp() override
    {
        DispatcherTest::SetUp();
        // The earlier cache is kept aside here and handed back in TearDown().
        _saved = std::move(ZORVWSD::SavedClipboards);
        ZORVWSD::SavedClipboards = std::make_unique<ClipboardCache>();
        const std::string data = "saved bytes";
        ZORVWSD::SavedClipboards->insertClipboard(
            std::array<std::string, 2>{ "savedtag00000001", "savedtag00000002" }, data.data(),
            data.size());
    }

    void TearDown() override
    {
        // The base fixture is taken down while the test's cache is still in place; restoring the
        // old pointer afterwards destroys that cache.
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
    // Picks an id that surely differs from this process's own, even if that one happens to be all
    // zeros.
    const std::string other = us == "00000000" ? "11111111" : "00000000";
    // The length of 11 is the size of "saved bytes" as inserted in SetUp().
    const std::string saved = "HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\n"
                              "User-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 11\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "X-Content-Type-Options: nosniff\r\n\r\nsaved bytes";
    // Declares an empty body, so the server has nothing more to wait for after the headers.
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
    // Has to exist before the requests are sent, or their log lines would be missed.
    LogCapture log;
    connect()->exchange(request("GET", "&ServerId=x&Tag=savedtag00000001"));
    // This tag is unknown, so the request is refused; the first one is answered from the cache.
    // Both paths must keep the tag out of the log.
    connect()->exchange(request("GET", "&ServerId=x&Tag=secrettag0000009"));
    // These two positive checks show that the capture saw the route at work, so the absence of the
    // tags below is not just the result of an empty log.
    EXPECT_TRUE(log.contains("Clipboard GET request: ")) << log.all();
    EXPECT_TRUE(log.contains("Found and queued clipboard response for send of size 11"));
    EXPECT_FALSE(log.contains("savedtag")) << log.all();
    EXPECT_FALSE(log.contains("secrettag")) << log.all();
}

namespace
{

/// A running broker of a local document in the registry, with one view made on its thread.
class ClipboardBrokerRouteTest : public ClipboardRouteTest
{
protected:
    // Registers the broker, starts its thread and then builds the view on that thread, in this
    // order, because onBroker() needs a running thread to carry out its callback.
    void SetUp() override
    {
        ClipboardRouteTest::SetUp();
        const Poco::URI uriPublic = DocumentBroker::sanitizeURI(DocumentUri);
        // The key is derived from the sanitized URI; the broker must be registered under the key
        // that a request's WOPISrc leads to, or the request would be handled as one without a
        // broker.
        _docKey = DocumentBroker::getDocKey(uriPublic);
        broker = std::make_shared<KitlessBroker>(DocumentBroker::ChildType::Interactive,
                                                 DocumentUri, uriPublic, _docKey);
        {
            // The lock covers just the insertion and is released before the thread starts.
            std::lock_guard<std::mutex> lock(DocBrokersMutex);
            DocBrokers[_docKey] = broker;
        }
        // Stops the set-up at once on failure, since onBroker() would otherwise wait for a
        // callback that no thread runs.
        ASSERT_TRUE(broker->startThread());
        onBroker(
            [this]()
            {
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
                request.setHost("office.example:9980");
                const RequestDetails details(request, "");
                session = std::make_shared<ClientSession>(protocol, "0c1", broker,
                                                          broker->getPublicUri(), false, details);
                session->construct();
                session->setState(ClientSession::SessionState::LIVE);
                // Enters the view under its own id, without the usual connection set-up, so that
                // the broker can find it by its clipboard key.
                broker->getSessionsForTest()[session->getId()] = session;
                // Copied into the fixture so that tests can send it as the Tag without touching
                // the session from their own thread.
                key = session->getClipboardKeys()[0];
            });
    }

    // First the broker leaves the registry, so that new requests cannot find it. Then its thread
    // is stopped and joined, and only after that are the sessions cleared and disposed from the
    // test's thread, when nothing else runs on them.
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(DocBrokersMutex);
            DocBrokers.erase(_docKey);
        }
        broker->stop("test over");
        broker->joinThread();
        broker->getSessionsForTest().clear();
        session->dispose();
        session.reset();
        ClipboardRouteTest::TearDown();
    }

    /// Runs the function on the broker's thread and waits for it.
    void onBroker(const std::function<void()>& fn)
    {
        // The wait below keeps this frame alive until the callback has run, which is why the
        // callback may capture by reference. Calling this from the broker's own thread would block
        // forever, as that thread would be waiting for itself.
        std::promise<void> done;
        broker->addCallback(
            [&]()
            {
                fn();
                done.set_value();
            });
        done.get_future().wait();
    }

    // Names this process as the server, so the server id never causes the refusal and only the tag
    // decides.
    std::string clipboardRequest(const std::string& method, const std::string& tag,
                                 const std::string& extra = std::string())
    {
        std::string wopiSrc;
        Poco::URI::encode(DocumentUri, ",/?:@&=+$#", wopiSrc);
        return method + " /zorv/clipboard?WOPISrc=" + wopiSrc
               + "&ServerId=" + Util::getProcessIdentifier() + "&ViewId=0&Tag=" + tag
               + " HTTP/1.1\r\nHost: office.example:9980\r\n" + extra + "\r\n";
    }

    static constexpr const char* DocumentUri = "file:///tmp/clipboard-route/doc.odt";
    std::shared_ptr<KitlessBroker> broker;
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();
    std::shared_ptr<ClientSession> session;
    std::string key;

private:
    std::string _docKey;
};
} // namespace

TEST_F(ClipboardBrokerRouteTest, AViewServesItsRequestsOnTheBrokerThread)
{
    // A get waits for the kit's content, which answers it.
    LogCapture log;
    // The connection is kept in a variable because its answer arrives only after the kit's message
    // further down.
    auto get = connect();
    get->send(clipboardRequest("GET", key));
    std::size_t waiting = 0;
    // The request reaches the view asynchronously, so the count of waiting sockets is polled until
    // it is 1. Feeding the content earlier would find no socket to answer.
    EXPECT_TRUE(testsupport::waitFor(
        [&]()
        {
            // The count is read on the broker's thread, the one that changes it, so there is no
            // data race.
            onBroker([&]() { waiting = session->getClipSocketCount(); });
            return waiting == 1;
        }));
    EXPECT_TRUE(log.contains("forwarding to the kit: getclipboard"));
    onBroker(
        [this]()
        {
            // The first line names the message and the bytes after the line break are the content:
            // "the view's data" is 15 bytes, the Content-Length expected below.
            const std::string content = "clipboardcontent: content\nthe view's data";
            session->handleKitToClientMessage(content.data(), static_cast<int>(content.size()));
        });
    const std::string answer = withoutDates(get->receiveAll());
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\n"
              "Content-Length: 15\r\nContent-Type: application/octet-stream\r\n"
              "X-Content-Type-Options: nosniff\r\n\r\nthe view's data",
              answer);

    // A set with a file part is passed on and answered at once; one without data is refused.
    const std::string form = "--XB\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c\""
                             "\r\n\r\nnew data\r\n--XB--\r\n";
    // The length must match the form exactly, since the form is sent right behind the headers as
    // the body.
    const std::string multipart = "Content-Type: multipart/form-data; boundary=XB\r\n"
                                  "Content-Length: "
                                  + std::to_string(form.size()) + "\r\n";
    EXPECT_EQ("HTTP/1.1 200 OK\r\nDate: DATE\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\n"
              "Content-Length: 0\r\n\r\n",
              withoutDates(connect()->exchange(clipboardRequest("POST", key, multipart) + form)));
    EXPECT_TRUE(log.contains("forwarding to the kit: setclipboard"));
    // With an empty body there is no file part and so no data. This refusal has a reason phrase
    // and an empty body, unlike the ones refusal() describes.
    EXPECT_EQ("HTTP/1.1 400 Bad Request\r\nDate: DATE\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\n"
              "Content-Length: 0\r\n\r\n",
              withoutDates(connect()->exchange(
                  clipboardRequest("POST", key, "Content-Length: 0\r\n"))));
    EXPECT_TRUE(log.contains("Invalid zero size set clipboard content"));

    // A tag no view holds, and no saved clipboard.
    EXPECT_EQ(refusal("Failed to find this clipboard"),
              withoutDates(connect()->exchange(clipboardRequest("GET", "0000000000000000"))));
    // The capture began before the first request, so this covers the get, both sets and the failed
    // lookup.
    EXPECT_FALSE(log.contains(key)) << "the key stays out of the log";
}
