// A view's clipboard over HTTP: its keys, its URL, the requests its broker hands it and the
// broker's answers from the saved clipboards, and the origin marked in copied HTML.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <sys/socket.h>
#include <unistd.h>

#include "../support/LogCapture.hpp"
#include "../support/NullHandler.hpp"
#include "../support/ReadAll.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/SessionFrames.hpp"
#include "OwnedSessionsFixture.hpp"

#include "ClientSession.hpp"
#include "Clipboard.hpp"
#include "DocumentBroker.hpp"
#include "Message.hpp"
#include "RequestDetails.hpp"
#include "StreamSocket.hpp"
#include "VersionInfo.hpp"
#include "WopiFileInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
using State = ClientSession::SessionState;
using Kind = DocumentBroker::ClipboardRequest;

// Parses the JSON text a test gives and wraps it with a fixed owner and file name, so a test
// spells out just the setting it needs, such as DisableCopy. Text that is not valid JSON, or whose
// top level is not an object, throws and fails the test.
std::unique_ptr<WopiFileInfo> wopiInfo(const std::string& json)
{
    Poco::JSON::Parser parser;
    const auto object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    return std::make_unique<WopiFileInfo>("owner", "doc.odt", 0.0, object);
}

/// One end of an HTTP connection whose other end the test reads.
struct HttpPeer
{
    // Makes a connected pair of Unix sockets: one end becomes the StreamSocket the broker answers
    // on, the other stays a plain descriptor that the test reads. Both ends are non-blocking, so a
    // read with nothing pending returns instead of hanging the test.
    HttpPeer()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        socket = StreamSocket::create(fds[0], false, std::make_shared<NullHandler>());
        peer = fds[1];
    }
    // Closes just the test's end, as the other descriptor was handed to the StreamSocket.
    ~HttpPeer() { ::close(peer); }

    /// What the server wrote since the last call.
    std::string answer() { return readWhileAny(peer); }

    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
};

/// The status line of an answer.
std::string status(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

/// The body of an answer.
std::string body(const std::string& answer)
{
    // The head ends at the first blank line, and the 4 skips its two line breaks. The marker text
    // keeps an answer without a complete head apart from one with an empty body, so an unanswered
    // socket cannot pass for an empty reply.
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "<no head end>" : answer.substr(end + 4);
}

/// Sessions of a broker whose thread never starts (the test's thread acts as its owner), and
/// saved clipboards of the test's own.
class ClientSessionClipboardTest : public OwnedSessionsFixture
{
protected:
    void SetUp() override
    {
        // The public URI carries a query with a token, which lets a test check that the query does
        // not leak into the clipboard URL.
        broker = std::make_shared<DocumentBroker>(
            DocumentBroker::ChildType::Interactive, "https://wopi.example/wopi/files/7",
            Poco::URI("https://wopi.example/wopi/files/7?access_token=SECRET&x=1"), "docKey");
        // The saved clipboards are global to the server, so the existing cache is put aside and
        // each test starts with an empty one. The checks that the cache size is 0 depend on this.
        _saved = std::move(ZORVWSD::SavedClipboards);
        ZORVWSD::SavedClipboards = std::make_unique<ClipboardCache>();
    }

    void TearDown() override
    {
        // The base class tears down first, while the test's own cache is still in place. The
        // assignment after it destroys that cache and puts the earlier one back.
        OwnedSessionsFixture::TearDown();
        ZORVWSD::SavedClipboards = std::move(_saved);
    }

    std::shared_ptr<ClientSession> makeSession(const std::string& id = "0a1",
                                               const std::string& host = "example.com:9980")
    {
        return newSession(false, true, id, host, broker->getPublicUri());
    }

    // Feeds the session a message as though its kit had sent it and returns the handler's result.
    // The text may hold a first line, a newline and a payload, so the length is passed along with
    // the pointer.
    bool kitSays(const std::shared_ptr<ClientSession>& to, const std::string& text)
    {
        return to->handleKitToClientMessage(text.data(), static_cast<int>(text.size()));
    }

private:
    std::unique_ptr<ClipboardCache> _saved;
};
} // namespace

TEST_F(ClientSessionClipboardTest, ThePreviousKeyStaysValidForOneRotation)
{
    const std::shared_ptr<ClientSession> session = makeSession();
    // Slot 0 holds the current key and slot 1 the previous one. If the pair is {A, B} here, the
    // rotation makes it {C, A}: A is still accepted and B no longer is.
    const std::array<std::string, 2> first = session->getClipboardKeys();
    session->rotateClipboardKey(false);
    const std::array<std::string, 2> second = session->getClipboardKeys();
    EXPECT_EQ(first[0], second[1]);
    EXPECT_EQ(16u, second[0].size());

    struct Case
    {
        std::string tag;
        bool matches;
    };
    // The last two cases cut the current key to 15 characters and extend it to 17, so a comparison
    // by prefix in either direction would fail. The empty tag is refused as well, and it alone
    // logs the message about an empty tag.
    const Case cases[] = {
        { second[0], true },
        { second[1], true },
        { first[1], false },
        { "", false },
        { second[0].substr(0, 15), false },
        { second[0] + "0", false },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(c.matches, session->matchesClipboardKeys("0", c.tag)) << c.tag;
        EXPECT_EQ(c.tag.empty(), log.contains("Invalid, empty clipboard tag")) << c.tag;
    }

    // The broker's rotation leaves a disconnecting view's keys alone.
    session->setState(State::WAIT_DISCONNECT);
    session->rotateClipboardKey(true);
    EXPECT_EQ(second, session->getClipboardKeys());
}

TEST_F(ClientSessionClipboardTest, TheUrlNamesDocumentServerViewAndCurrentKey)
{
    const std::shared_ptr<ClientSession> session = makeSession("0a1", "office.example:9980");
    // The session learns its view number from the kit's status message; the 3 here is the ViewId
    // expected in the URL below.
    kitSays(session, "status: type=text parts=1 current=0 viewid=3");
    const std::string key = session->getClipboardKeys()[0];

    const std::string expected = "http://office.example:9980/zorv/clipboard?WOPISrc="
                                 "https%3A%2F%2Fwopi.example%2Fwopi%2Ffiles%2F7&ServerId="
                                 + Util::getProcessIdentifier() + "&ViewId=3&Tag=" + key;
    EXPECT_EQ(expected, session->getClipboardURI(false));
    std::string encoded;
    Poco::URI::encode(expected, ",/?:@&=+$#", encoded);
    EXPECT_EQ(encoded, session->getClipboardURI(true));
    EXPECT_EQ(std::string::npos, session->getClipboardURI(false).find("SECRET"))
        << "the document's query stays out";

    // The scheme is the one the client reached the server with.
    ZORVWSD::SSLEnabled.set(true);
    const std::shared_ptr<ClientSession> secure = makeSession("0a2", "office.example:9980");
    // The flag is switched back before the URL is asked for. The https expected below therefore
    // has to come from what the session took in when it was made, not from the flag's present
    // value.
    ZORVWSD::SSLEnabled.set(false);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(0u, secure->getClipboardURI(false).rfind("https://office.example:9980/zorv/", 0))
        << secure->getClipboardURI(false);

    // With copying disabled there is nothing to fetch, so both forms of the URL come back empty.
    session->setWopiFileInfo(wopiInfo(R"({"DisableCopy": true})"));
    EXPECT_EQ("", session->getClipboardURI(false));
    EXPECT_EQ("", session->getClipboardURI(true));
}

TEST_F(ClientSessionClipboardTest, TheOriginMetaGoesBeforeTheGeneratorOrTheContentType)
{
    const std::string generator = "<meta name=\"generator\" content=\"kit\"/>";
    const std::string contentType
        = "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>";
    // The inserted tag ends with a newline, so the tag it is placed before starts on a line of its
    // own.
    const std::string origin = "<meta name=\"origin\" content=\"URL\"/>\n";
    struct Case
    {
        const char* name;
        std::string payload;
        std::string expected;
    };
    // In the "both" case the content type comes first in the payload, yet the origin goes before
    // the generator, so the choice is by kind of tag and not by position. In "neither" the
    // generator tag has no content attribute and does not count as one; likewise a content type
    // other than text/html is left alone.
    const Case cases[] = {
        { "generator", "head\n<html>" + generator + "</html>",
          "head\n<html>" + origin + generator + "</html>" },
        { "content type", "head\n<html>" + contentType + "</html>",
          "head\n<html>" + origin + contentType + "</html>" },
        { "both: the generator wins", "head\n" + contentType + generator,
          "head\n" + contentType + origin + generator },
        { "only the first generator", "head\n" + generator + generator,
          "head\n" + origin + generator + generator },
        { "neither", "head\n<html><meta name=\"generator\"/></html>",
          "head\n<html><meta name=\"generator\"/></html>" },
        { "the content type of another kind", "head\n<meta http-equiv=\"content-type\" "
                                              "content=\"text/plain;\"/>",
          "head\n<meta http-equiv=\"content-type\" content=\"text/plain;\"/>" },
    };
    for (const Case& c : cases)
    {
        // The payload is edited in place, so each case works on its own copy.
        std::vector<char> payload(c.payload.begin(), c.payload.end());
        // The result must be true exactly when the payload was changed, which the expected text
        // already tells.
        EXPECT_EQ(c.expected != c.payload, ClientSession::insertOriginMeta(payload, "URL"))
            << c.name;
        EXPECT_EQ(c.expected, std::string(payload.begin(), payload.end())) << c.name;
    }
}

TEST_F(ClientSessionClipboardTest, CopiedHtmlIsMarkedWithTheEncodedUrlAndNoKeyIsLogged)
{
    const std::shared_ptr<ClientSession> session = makeSession();
    std::size_t seen = 0;
    // The capture starts after the session exists and lasts to the end, so it covers both the
    // kit's message and the URL built for the comparison below.
    LogCapture log;
    EXPECT_TRUE(kitSays(session, "textselectioncontent: text/html\n"
                                 "<meta name=\"generator\" content=\"kit\"/>"));
    const std::vector<std::string> frames = testsupport::drainFrames(*session, *protocol, seen);
    ASSERT_EQ(1u, frames.size());
    // The message's first line stays first and the origin goes into the HTML after it. The URL is
    // the encoded form, since it stands inside an attribute value.
    EXPECT_EQ("textselectioncontent: text/html\n<meta name=\"origin\" content=\""
                  + session->getClipboardURI(true)
                  + "\"/>\n<meta name=\"generator\" content=\"kit\"/>",
              frames[0]);
    EXPECT_TRUE(log.contains("Inject clipboard meta origin of '"));
    EXPECT_FALSE(log.contains(session->getClipboardKeys()[0])) << log.all();
}

TEST_F(ClientSessionClipboardTest, GetsWaitForTheKitAndSetsAreAnsweredAtOnce)
{
    const std::shared_ptr<ClientSession> session = makeSession();
    session->setState(State::LIVE);
    const std::string tag = session->getClipboardKeys()[0];

    HttpPeer get;
    HttpPeer html;
    LogCapture log;
    broker->handleClipboardRequest(Kind::Get, get.socket, "0", tag, nullptr);
    broker->handleClipboardRequest(Kind::GetHtmlOnly, html.socket, "0", tag, nullptr);
    // The same socket again waits once.
    session->handleClipboardRequest(Kind::Get, get.socket, tag, nullptr);
    // The kit is asked three times, as the repeated request is forwarded too, but just two sockets
    // are left waiting.
    EXPECT_EQ((std::vector<std::string>{ "getclipboard", "getclipboard", "getclipboard" }),
              testsupport::forwardedToKit(log));
    EXPECT_TRUE(log.contains("sending getclipboard text/html"));
    EXPECT_EQ(2u, session->getClipSocketCount());
    EXPECT_EQ("", get.answer());

    // One answer from the kit serves both waiting sockets and empties the list. Had the repeated
    // socket been queued twice, its body would hold a second response after "the data" and the
    // comparison below would fail.
    EXPECT_TRUE(kitSays(session, "clipboardcontent: content\nthe data"));
    EXPECT_EQ(0u, session->getClipSocketCount());
    // Pointers are used because a copied HttpPeer would close the same descriptor a second time.
    for (HttpPeer* peer : { &get, &html })
    {
        const std::string answer = peer->answer();
        EXPECT_EQ("HTTP/1.1 200 OK", status(answer));
        // The length counts the 8 characters of "the data"; the message's first line is not part
        // of the body.
        EXPECT_NE(std::string::npos, answer.find("\r\nContent-Length: 8\r\n")) << answer;
        EXPECT_EQ("the data", body(answer));
    }
    EXPECT_EQ(0u, ZORVWSD::SavedClipboards->size()) << "a live view keeps its own clipboard";

    struct Case
    {
        const char* name;
        std::shared_ptr<std::string> data;
        const char* status;
        bool toKit;
    };
    // A missing string and an empty one are both refused with 400 and do not reach the kit. The
    // set with data gets its 200 without any reply from the kit.
    const Case cases[] = {
        { "with data", std::make_shared<std::string>("new data"), "HTTP/1.1 200 OK", true },
        { "without data", nullptr, "HTTP/1.1 400 Bad Request", false },
        { "empty data", std::make_shared<std::string>(), "HTTP/1.1 400 Bad Request", false },
    };
    for (const Case& c : cases)
    {
        HttpPeer set;
        LogCapture setLog;
        broker->handleClipboardRequest(Kind::Set, set.socket, "0", tag, c.data);
        const std::string answer = set.answer();
        EXPECT_EQ(c.status, status(answer)) << c.name;
        EXPECT_NE(std::string::npos, answer.find("\r\nContent-Length: 0\r\n\r\n")) << c.name;
        EXPECT_EQ(c.toKit ? std::vector<std::string>{ "setclipboard" } : std::vector<std::string>{},
                  testsupport::forwardedToKit(setLog))
            << c.name;
        EXPECT_FALSE(setLog.contains("new data")) << "the clipboard stays out of the log";
    }
}

TEST_F(ClientSessionClipboardTest, DisabledCopyRefusesGetsButTakesSets)
{
    const std::shared_ptr<ClientSession> session = makeSession();
    session->setState(State::LIVE);
    session->setWopiFileInfo(wopiInfo(R"({"DisableCopy": true})"));
    const std::string tag = session->getClipboardKeys()[0];

    for (const Kind kind : { Kind::Get, Kind::GetHtmlOnly })
    {
        HttpPeer get;
        LogCapture log;
        // The refusal is written at once: the kit is not asked and the socket does not join the
        // waiting ones.
        broker->handleClipboardRequest(kind, get.socket, "0", tag, nullptr);
        EXPECT_EQ("HTTP/1.1 403 Forbidden", status(get.answer()));
        EXPECT_TRUE(testsupport::forwardedToKit(log).empty());
        EXPECT_TRUE(log.contains("Unsupported Clipboard Request from socket #"));
    }
    EXPECT_EQ(0u, session->getClipSocketCount());

    HttpPeer set;
    // DisableCopy stops content from leaving the document, while pasting into it still works.
    broker->handleClipboardRequest(Kind::Set, set.socket, "0", tag,
                                   std::make_shared<std::string>("x"));
    EXPECT_EQ("HTTP/1.1 200 OK", status(set.answer()));

    // The view's final clipboard is not kept either.
    session->setState(State::WAIT_DISCONNECT);
    EXPECT_TRUE(kitSays(session, "clipboardcontent: content\nnot to keep"));
    EXPECT_EQ(0u, ZORVWSD::SavedClipboards->size());
}

TEST_F(ClientSessionClipboardTest, ADisconnectingViewAnswersFromItsSavedClipboard)
{
    const std::shared_ptr<ClientSession> session = makeSession();
    session->setState(State::LIVE);
    // The keys are copied while the view is live, because they are used further down after the
    // broker has dropped its sessions.
    const std::array<std::string, 2> keys = session->getClipboardKeys();
    session->setState(State::WAIT_DISCONNECT);

    // Nothing saved yet: a set is refused once and reaches no kit; a get waits once.
    {
        HttpPeer set;
        LogCapture log;
        broker->handleClipboardRequest(Kind::Set, set.socket, "0", keys[1],
                                       std::make_shared<std::string>("late"));
        const std::string answer = set.answer();
        EXPECT_EQ("HTTP/1.1 400 Bad Request", status(answer));
        // The status check reads just the first line, so a second response written after it would
        // go unnoticed. Counting the status lines proves there was a single answer.
        EXPECT_EQ(1u, [&answer]()
                  {
                      std::size_t count = 0;
                      for (std::size_t at = answer.find("HTTP/1.1"); at != std::string::npos;
                           at = answer.find("HTTP/1.1", at + 1))
                          ++count;
                      return count;
                  }());
        EXPECT_TRUE(testsupport::forwardedToKit(log).empty());
        EXPECT_FALSE(log.contains(keys[1])) << log.all();
    }
    HttpPeer waiting;
    broker->handleClipboardRequest(Kind::Get, waiting.socket, "0", keys[0], nullptr);
    EXPECT_EQ(1u, session->getClipSocketCount());

    // The disconnection's clipboard answers the waiting get and is saved under both keys.
    EXPECT_TRUE(kitSays(session, "clipboardcontent: content\nfinal"));
    EXPECT_EQ("final", body(waiting.answer()));
    ASSERT_NE(nullptr, ZORVWSD::SavedClipboards->getClipboard(keys[0]));
    // Equal pointers show that one stored clipboard is shared by both keys rather than kept twice.
    EXPECT_EQ(ZORVWSD::SavedClipboards->getClipboard(keys[0]).get(),
              ZORVWSD::SavedClipboards->getClipboard(keys[1]).get());

    // From now on the saved clipboard answers, through the session or without it.
    for (const std::string& key : keys)
    {
        HttpPeer again;
        LogCapture log;
        // Even a set is now answered with the saved content. Its "x" is not stored: the second
        // round of the loop, with the other key, still reads "final".
        broker->handleClipboardRequest(Kind::Set, again.socket, "0", key,
                                       std::make_shared<std::string>("x"));
        const std::string answer = again.answer();
        EXPECT_EQ("HTTP/1.1 200 OK", status(answer));
        EXPECT_NE(std::string::npos, answer.find("Content-Type: application/octet-stream"));
        EXPECT_EQ("final", body(answer));
        EXPECT_TRUE(testsupport::forwardedToKit(log).empty());
    }
    // With the sessions gone no view can match the tag, so this answer has to come from the saved
    // clipboards by key alone.
    broker->getSessionsForTest().clear();
    HttpPeer gone;
    broker->handleClipboardRequest(Kind::Get, gone.socket, "0", keys[1], nullptr);
    EXPECT_EQ("final", body(gone.answer()));
}

TEST_F(ClientSessionClipboardTest, AnUnknownTagOnALiveBrokerIsRefused)
{
    makeSession()->setState(State::LIVE);
    HttpPeer peer;
    LogCapture log;
    broker->handleClipboardRequest(Kind::Get, peer.socket, "5", "0000000000000000", nullptr);
    const std::string answer = peer.answer();
    // This refusal has no reason phrase after the code, unlike the "400 Bad Request" a session
    // gives, and it carries a message as its body.
    EXPECT_EQ("HTTP/1.1 400", status(answer));
    EXPECT_EQ("Failed to find this clipboard", body(answer));
    EXPECT_TRUE(log.contains("Could not find matching session to handle clipboard request for 5"));
    // The lookup reports by its result that the tag is unknown. The earlier answer has been read
    // already, so anything found on the socket afterwards would come from this call.
    EXPECT_FALSE(DocumentBroker::lookupSendClipboardTag(peer.socket, "0000000000000000", false));
    EXPECT_EQ("", peer.answer()) << "without the error switch nothing is written";
}
