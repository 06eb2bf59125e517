// The kit's save-as results: an interactive session hands the broker only a file of its
// document's jail and answers a bad form or any other path with an error; a conversion answers
// on its save-as socket (the file, or the error with its kind) and ends itself and its broker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <sys/socket.h>
#include <unistd.h>

#include "../support/LogCapture.hpp"
#include "../support/NullHandler.hpp"
#include "../support/ReadAll.hpp"
#include "../support/RecordingProtocol.hpp"
#include "../support/TempDir.hpp"
#include "../support/SessionFrames.hpp"
#include "OwnedSessionsFixture.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// The broker's jail is a temporary directory with the kit's output, a link out of it and a
/// file beside it. The session is not in the broker's map, so nothing is uploaded for it.
class KitToClientSaveAsTest : public OwnedSessionsFixture
{
protected:
    void SetUp() override
    {
        _childRoot = ZORVWSD::ChildRoot;
        ZORVWSD::ChildRoot = dir / "jails";
        jail = broker->getJailRoot();
        dir.write("jails/tmp/out.pdf", "converted bytes");
        dir.write("jails/tmp/with \"quote\".pdf", "quoted");
        dir.write("secret.txt", "secret bytes");
        ASSERT_EQ(0, ::symlink((dir / "secret.txt").c_str(), (dir / "jails/tmp/escape.pdf").c_str()));
    }

    void TearDown() override
    {
        ZORVWSD::ChildRoot = _childRoot;
        OwnedSessionsFixture::TearDown();
        if (peer >= 0)
            ::close(peer);
    }

    std::shared_ptr<ClientSession> makeSession() { return newSession(false, false); }

    /// A conversion session of a fresh broker, in that broker's map; the test reads peer.
    void makeConversion()
    {
        broker = testsupport::makeBroker("convert");
        session = makeSession();
        broker->getSessionsForTest()[session->getId()] = session;
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        session->setSaveAsSocket(StreamSocket::create(fds[0], false, std::make_shared<NullHandler>()));
        if (peer >= 0)
            ::close(peer);
        peer = fds[1];
    }

    bool kitSays(const std::string& text)
    {
        return session->handleKitToClientMessage(text.data(), static_cast<int>(text.size()));
    }

    std::vector<std::string> sent() { return testsupport::drainFrames(*session, *protocol, _seen); }

    TempDir dir;
    std::string jail;
    std::shared_ptr<ClientSession> session;
    int peer = -1;

private:
    std::string _childRoot;
    std::size_t _seen = 0;
};
} // namespace

TEST_F(KitToClientSaveAsTest, AnInteractiveSaveAsUploadsOnlyAFileOfTheJail)
{
    session = makeSession();
    const std::string syntax = "error: cmd=saveas kind=syntax";
    const std::string failed = "error: cmd=storage kind=savefailed";
    struct Case
    {
        const char* text;
        bool result;
        /// The client's answer, empty for none.
        std::string answer;
        /// The path handed to the broker (below the jail), or null for none.
        const char* uploaded;
    };
    const Case cases[] = {
        { "saveas: url=file:///tmp/out.pdf filename=new.pdf", true, "", "tmp/out.pdf" },
        { "saveas: url=file:///tmp/%6Fut.pdf filename=new%20name.pdf", true, "", "tmp/out.pdf" },
        { "saveas: url=file:///tmp/missing.pdf filename=new.pdf", true, failed, nullptr },
        { "saveas: url=file:///tmp/escape.pdf filename=new.pdf", true, failed, nullptr },
        { "saveas: url=file:///tmp/../../secret.txt filename=new.pdf", true, failed, nullptr },
        { "saveas: url=file:///tmp/%2e%2e/%2e%2e/secret.txt filename=new.pdf", true, failed, nullptr },
        { "saveas: url=file:///tmp filename=new.pdf", true, failed, nullptr },
        { "saveas: url=http://host/tmp/out.pdf filename=new.pdf", true, failed, nullptr },
        { "saveas: url= filename=new.pdf", true, failed, nullptr },
        { "saveas: file:///tmp/out.pdf filename=new.pdf", false, syntax, nullptr },
        { "saveas: url=file:///tmp/out.pdf new.pdf", false, syntax, nullptr },
        { "saveas: url=file:///tmp/%zz.pdf filename=new.pdf", false, syntax, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        LogCapture log;
        EXPECT_EQ(c.result, kitSays(c.text));
        EXPECT_EQ(c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{ c.answer },
                  sent());
        const std::string handed = log.find("Save-as path: ");
        if (c.uploaded)
        {
            EXPECT_NE(std::string::npos, handed.find(c.uploaded)) << log.all();
        }
        else
        {
            EXPECT_TRUE(handed.empty()) << handed;
        }
    }
}

TEST_F(KitToClientSaveAsTest, AConversionErrorIsAnsweredOnTheSaveAsSocketWithItsKind)
{
    struct Case
    {
        const char* text;
        const char* status;
        const char* kind;
    };
    const Case cases[] = {
        { "error: cmd=load kind=wrongpassword", "HTTP/1.1 401", "X-ERROR-KIND: wrongpassword" },
        { "error: cmd=load kind=passwordrequired:to-view", "HTTP/1.1 401",
          "X-ERROR-KIND: passwordrequired:to-view" },
        // A failed save or load is a failure, never "204 No Content".
        { "error: cmd=saveas kind=savefailed", "HTTP/1.1 500", "X-ERROR-KIND: savefailed" },
        { "error: cmd=saveas kind=a\rInjected:\"x\"", "HTTP/1.1 500", "X-ERROR-KIND: aInjected:x\r\n" },
        { "error: cmd=load kind=faileddocloading", "HTTP/1.1 500",
          "X-ERROR-KIND: faileddocloading" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        makeConversion();
        EXPECT_FALSE(kitSays(c.text));
        const std::string answer = readWhileAny(peer);
        EXPECT_EQ(0u, answer.rfind(c.status, 0)) << answer;
        EXPECT_NE(std::string::npos, answer.find(c.kind)) << answer;
        EXPECT_TRUE(sent().empty()) << "a conversion has no client to tell";
        EXPECT_TRUE(broker->isStopped());
        EXPECT_EQ("Aborting saveas handler.", broker->getCloseReason());
        EXPECT_EQ(0u, broker->getSessionsForTest().size());
        EXPECT_NE(std::string::npos, answer.find("Content-Length: 0\r\n")) << answer;
        // The connection closes after the answer, and a second error answers nothing.
        EXPECT_TRUE(session->getSaveAsSocket()->isShutdownSignalled());
        EXPECT_TRUE(session->isConversionAnswered());
        EXPECT_FALSE(kitSays("error: cmd=saveas kind=again"));
        EXPECT_EQ("", readWhileAny(peer));
    }
}

TEST_F(KitToClientSaveAsTest, AConversionSendsOnlyAFileOfTheJail)
{
    struct Case
    {
        const char* text;
        /// What the answer holds, or null for no file.
        const char* body;
        const char* disposition;
    };
    const Case cases[] = {
        { "saveas: url=file:///tmp/out.pdf xfilename=out.pdf", "converted bytes",
          "Content-Disposition: attachment; filename=\"out.pdf\"" },
        { "saveas: url=file:///tmp/with%20%22quote%22.pdf x", "quoted",
          "Content-Disposition: attachment; filename=\"with quote.pdf\"" },
        { "saveas: url=file:///tmp/escape.pdf x", nullptr, nullptr },
        { "saveas: url=file:///tmp/../../secret.txt x", nullptr, nullptr },
        { "saveas: url=http://host/secret.txt x", nullptr, nullptr },
        { "saveas: url=file:///tmp/missing.pdf x", nullptr, nullptr },
        { "saveas: nourl x", nullptr, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        makeConversion();
        EXPECT_TRUE(kitSays(c.text));
        const std::string answer = readWhileAny(peer);
        if (c.body)
        {
            EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
            EXPECT_NE(std::string::npos, answer.find(c.disposition)) << answer;
            EXPECT_EQ(c.body, answer.substr(answer.find("\r\n\r\n") + 4));
        }
        else
        {
            // No output in the jail is a failed conversion, not an empty success.
            EXPECT_EQ(0u, answer.rfind("HTTP/1.1 500", 0)) << answer;
            EXPECT_NE(std::string::npos, answer.find("X-ERROR-KIND: nooutput")) << answer;
        }
        EXPECT_EQ(std::string::npos, answer.find("secret bytes"));
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(broker->isStopped());
        EXPECT_EQ(c.body ? "Finished saveas handler." : "Aborting saveas handler.",
                  broker->getCloseReason());
    }
}
