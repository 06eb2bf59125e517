/*
 * Drives the proxy protocol handler over real socket pairs and checks what each request leaves on
 * the socket, in the handler and in the session. The fixture links the handler to a fake session
 * in both directions. A test opens a connection, puts record bytes into its input buffer if the
 * client is to send something, and passes the socket to handleRequest: false delivers the client's
 * records, true waits for output. Text from the session goes back through the handler, which
 * numbers it and queues it until a waiting request can carry it. The time is passed in as an
 * argument, so the timeout test need not sleep.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/NullHandler.hpp"
#include "../support/ReadAll.hpp"
#include "ProxyProtocolHandler.hpp"
#include "StreamSocket.hpp"

namespace
{
/// A session that records what its client sent and hands the handler its queued texts.
class FakeSession : public MessageHandlerInterface
{
public:
    bool hasQueuedMessages() const override { return !queued.empty(); }
    // Gives up one text per call, so a caller that wants more has to call again. The text returns
    // to the handler through getProtocol(), which works only after the fixture's setProtocol.
    void writeQueuedMessages() override
    {
        if (queued.empty())
            return;
        const std::string text = queued.front();
        queued.pop_front();
        getProtocol()->sendTextMessage(text.data(), text.size(), false);
    }
    void handleMessage(const std::vector<char>& data) override
    {
        received.emplace_back(data.begin(), data.end());
    }
    void onDisconnect() override { ++disconnects; }
    void dumpState(std::ostream&) override {}

    std::deque<std::string> queued;
    std::vector<std::string> received;
    int disconnects = 0;
};

/// One client connection: the server's socket and the client's end.
struct Connection
{
    Connection()
    {
        int fds[2];
        // The flags apply to both ends. A non-blocking peer lets a test look for output that was
        // not sent without hanging on the read.
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        socket = StreamSocket::create(fds[0], false, std::make_shared<NullHandler>());
        peer = fds[1];
    }
    // Closes the client's end only; the other descriptor was handed to the StreamSocket in the
    // constructor.
    ~Connection() { ::close(peer); }

    /// What the connection has sent or holds to send, since the last call.
    std::string output()
    {
        // A reply may be partly written to the descriptor and partly still buffered, so the peer's
        // bytes come first and the buffered ones follow. Reading the peer consumes its bytes,
        // while the buffer is only copied.
        const std::vector<char>& out = socket->getOutBuffer();
        return readWhileAny(peer) + std::string(out.begin(), out.end());
    }
    /// The reply without its head.
    std::string body()
    {
        // Goes through output(), so it uses up the reply: take either the body or the whole text,
        // not one after the other. A reply without a blank line gives the same empty string as an
        // empty body.
        const std::string text = output();
        const std::size_t end = text.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : text.substr(end + 4);
    }
    void input(const std::string& bytes)
    {
        // Fills the input buffer directly, as if the bytes had already been read from the
        // descriptor, so no polling is needed before handleRequest.
        socket->getInBuffer().insert(socket->getInBuffer().end(), bytes.begin(), bytes.end());
    }

    std::shared_ptr<StreamSocket> socket;
    int peer = -1;
};

class ProxyProtocolHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        proxy = std::make_shared<ProxyProtocolHandler>();
        session = std::make_shared<FakeSession>();
        // Both links are needed: the session sends through the handler, and the handler delivers
        // records to the session and pulls queued texts from it.
        session->setProtocol(proxy);
        proxy->setMessageHandler(session);
    }
    // The close test has already disposed the session when this runs, so dispose has to accept a
    // second call.
    void TearDown() override { session->dispose(); }

    std::shared_ptr<ProxyProtocolHandler> proxy;
    std::shared_ptr<FakeSession> session;
};

// A text record as it travels in either direction: record(1, "a") is "T0x1\n0x1\na\n".
std::string record(std::uint64_t serial, const std::string& text)
{
    return ProxyRecord::encode(serial, true, text.data(), text.size());
}
} // namespace

TEST_F(ProxyProtocolHandlerTest, RespondDeliversTheRecordsAndIsAnsweredEmpty)
{
    Connection respond;
    respond.input(record(1, "zorvclient 0.1") + record(2, "load url=x"));
    proxy->handleRequest(false, respond.socket);
    EXPECT_EQ(session->received, (std::vector<std::string>{ "zorvclient 0.1", "load url=x" }));
    EXPECT_TRUE(respond.socket->getInBuffer().empty());
    const std::string reply = respond.output();
    // Position 0 means that the reply starts with this text.
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\nLast-Modified: ")) << reply;
    EXPECT_NE(std::string::npos,
              reply.find("\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(std::string::npos, reply.find("Content-Type"));
    EXPECT_TRUE(respond.socket->isShutdownSignalled());
    EXPECT_EQ(proxy->lastReceivedSerial(), 2u);
}

TEST_F(ProxyProtocolHandlerTest, ABadBodyIsStillAnsweredAndKeepsWhatCameBeforeIt)
{
    Connection respond;
    // X is no record type, so decoding stops there, after record 1 has reached the session.
    respond.input(record(1, "a") + "X");
    proxy->handleRequest(false, respond.socket);
    EXPECT_EQ(session->received, std::vector<std::string>{ "a" });
    EXPECT_TRUE(respond.socket->isShutdownSignalled());
    EXPECT_NE(std::string::npos, respond.output().find("Content-Length: 0\r\n\r\n"));
}

TEST_F(ProxyProtocolHandlerTest, QueuedRecordsLeaveWithTheNextWaitAndSerialsGoOn)
{
    const std::string ready = "statusindicator: ready";
    // No request is waiting yet, so the record stays queued and takes serial 0.
    proxy->sendTextMessage(ready.data(), ready.size(), false);
    Connection first;
    proxy->handleRequest(true, first.socket);
    const std::string reply = first.output();
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "T0x0\n0x16\n" + ready + "\n");
    // The 33 bytes are 5 for the type and serial line, 5 for the length line, 22 for the text and
    // 1 for the final newline.
    EXPECT_NE(std::string::npos, reply.find("Content-Length: 33\r\nContent-Type: application/json; "
                                            "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"));
    EXPECT_TRUE(first.socket->isShutdownSignalled());

    // Nothing queued: the wait is parked until the session has something.
    Connection second;
    proxy->handleRequest(true, second.socket);
    EXPECT_EQ(proxy->parkedCount(), 1u);
    EXPECT_EQ(second.output(), "");
    session->queued.push_back("zorvserver x");
    // Pulls the text from the session and answers the parked wait with it. The serial is 1 because
    // counting runs on across connections.
    proxy->performWrites();
    EXPECT_EQ(second.body(), record(1, "zorvserver x"));
    EXPECT_TRUE(second.socket->isShutdownSignalled());
    EXPECT_EQ(proxy->parkedCount(), 0u);
}

TEST_F(ProxyProtocolHandlerTest, ParkedWaitsAreBoundedAndAnsweredEmptyWhenTheirTimeIsUp)
{
    std::vector<std::unique_ptr<Connection>> waits;
    // The <= opens one connection more than may be parked.
    for (std::size_t i = 0; i <= ProxyProtocolHandler::MaxParked; ++i)
    {
        waits.push_back(std::make_unique<Connection>());
        proxy->handleRequest(true, waits.back()->socket);
    }
    // The seventeenth sends the oldest off without a reply.
    EXPECT_EQ(proxy->parkedCount(), ProxyProtocolHandler::MaxParked);
    EXPECT_TRUE(waits[0]->socket->isShutdownSignalled());
    EXPECT_EQ(waits[0]->output(), "");
    EXPECT_FALSE(waits[1]->socket->isShutdownSignalled());

    proxy->checkTimeout(ProxyProtocolHandler::Clock::now());
    EXPECT_EQ(proxy->parkedCount(), ProxyProtocolHandler::MaxParked);
    // The waits were parked before this moment, so now plus the limit lies past the end of each of
    // them.
    proxy->checkTimeout(ProxyProtocolHandler::Clock::now() + ProxyProtocolHandler::WaitLimit);
    EXPECT_EQ(proxy->parkedCount(), 0u);
    // Starts at 1 because connection 0 was already dropped without a reply.
    for (std::size_t i = 1; i < waits.size(); ++i)
    {
        EXPECT_TRUE(waits[i]->socket->isShutdownSignalled());
        EXPECT_NE(std::string::npos, waits[i]->output().find("Content-Length: 0\r\n\r\n"));
    }
}

TEST_F(ProxyProtocolHandlerTest, AFullWriteQueueLeavesTheRestWithTheSession)
{
    // This one text fills the queue, so the second performWrites must leave "next" with the
    // session.
    const std::string big(ProxyProtocolHandler::MaxQueuedBytes, 'z');
    session->queued.push_back(big);
    session->queued.push_back("next");
    int64_t timeout = 1000000;
    EXPECT_NE(0, proxy->getPollEvents(ProxyProtocolHandler::Clock::now(), timeout) & POLLOUT);
    proxy->performWrites();
    proxy->performWrites();
    EXPECT_EQ(proxy->queuedCount(), 1u);
    EXPECT_EQ(session->queued.size(), 1u);

    // A wait takes what is queued; the session's next message follows on the next one.
    Connection wait;
    proxy->handleRequest(true, wait.socket);
    EXPECT_EQ(proxy->queuedCount(), 0u);
    // Answering a wait empties the handler's queue but does not itself pull from the session.
    EXPECT_EQ(session->queued.size(), 1u);
}

TEST_F(ProxyProtocolHandlerTest, CloseTellsTheSessionItsClientHasGone)
{
    proxy->notifyDisconnected();
    EXPECT_EQ(session->disconnects, 1);
    // Once the session is disposed, a further disconnect must not reach it, so the count stays at
    // 1.
    session->dispose();
    proxy->notifyDisconnected();
    EXPECT_EQ(session->disconnects, 1);
}

TEST_F(ProxyProtocolHandlerTest, StateDumpListsParkedSocketsAndQueuedRecords)
{
    Connection wait;
    proxy->handleRequest(true, wait.socket);
    // Sending by itself does not answer the parked wait, so the dump shows one socket and one
    // queued record.
    proxy->sendTextMessage("ab", 2, false);
    std::ostringstream dump;
    proxy->dumpProxyState(dump);
    const std::string text = dump.str();
    EXPECT_EQ(0u, text.find("proxy protocol sockets: 1 writeQueue: 1:\n\t#"
                            + std::to_string(wait.socket->getFD()) + " \n\twrite queue entry:"))
        << text;
}
