// The development kit's document protocol: views per session, the load answer read from the
// jail, the end of a view, and the lines a test can read back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "../support/TempDir.hpp"
#include "KitDocument.hpp"
#include "KitMessageHandler.hpp"
#include "ReceivedLog.hpp"

namespace
{
class KitDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _jail.write("tmp/user/docs/J/report.odt", "plain bytes");
    }

    /// A kit with the behaviour, answering into _sent.
    void makeKit(KitDocument::LoadBehaviour behaviour = KitDocument::LoadBehaviour())
    {
        const KitMessageHandler::Sender sender = [this](const std::string& text)
        {
            _sent.push_back(text);
            return true;
        };
        _handler = std::make_unique<KitMessageHandler>(sender);
        _document = std::make_unique<KitDocument>(_jail.path(), sender, behaviour);
        _document->install(*_handler);
    }

    KitMessageHandler::Outcome send(const std::string& line) { return _handler->handle(line); }

    static std::string loadLine(const std::string& sid, const std::string& jailedUri)
    {
        return "child-" + sid + " load url=file%3A%2F%2F%2Fsrv%2Freport.odt jail=" + jailedUri
               + " xjail=file:///tmp/user/docs/J/%23anon%23.odt ";
    }

    TempDir _jail;
    std::vector<std::string> _sent;
    std::unique_ptr<KitMessageHandler> _handler;
    std::unique_ptr<KitDocument> _document;
};

const std::string Jailed = "file:///tmp/user/docs/J/report.odt";
} // namespace

TEST_F(KitDocumentTest, EachSessionGetsItsOwnViewAndStatus)
{
    makeKit();
    send("session 001 file:%2F%2F%2Fsrv%2Freport.odt 00f");
    send("session 002 file:%2F%2F%2Fsrv%2Freport.odt 00f");
    EXPECT_EQ(_document->getViewCount(), 2u);
    EXPECT_TRUE(_sent.empty()) << "a new view answers nothing";

    send(loadLine("001", Jailed));
    send(loadLine("002", Jailed));
    ASSERT_EQ(_sent.size(), 2u);
    EXPECT_EQ(_sent[0],
              "client-001 status: type=text parts=1 current=0 width=12240 height=15840 viewid=0 "
              "size=11");
    EXPECT_EQ(_sent[1].rfind("client-002 status: ", 0), 0u) << _sent[1];
    EXPECT_NE(_sent[1].find(" viewid=1 "), std::string::npos) << _sent[1];
}

TEST_F(KitDocumentTest, ASessionOfAnotherDocumentIsRefused)
{
    makeKit();
    send("session 001 keyA 00f");
    send("session 002 keyB 010");
    EXPECT_EQ(_document->getViewCount(), 1u);
    EXPECT_EQ(_document->getDocKey(), "keyA");
}

TEST_F(KitDocumentTest, CommandsForUnknownViewsAreIgnored)
{
    makeKit();
    EXPECT_EQ(send(loadLine("007", Jailed)), KitMessageHandler::Outcome::Continue);
    EXPECT_EQ(send("child-007 disconnect"), KitMessageHandler::Outcome::Continue);
    EXPECT_TRUE(_sent.empty());
}

TEST_F(KitDocumentTest, DisconnectEndsTheViewAndExitEndsTheKit)
{
    makeKit();
    send("session 001 key 00f");
    send(loadLine("001", Jailed));
    _sent.clear();
    EXPECT_EQ(send("child-001 disconnect"), KitMessageHandler::Outcome::Continue);
    ASSERT_EQ(_sent.size(), 1u);
    EXPECT_EQ(_sent[0], "client-001 disconnected:");
    EXPECT_EQ(_document->getViewCount(), 0u);
    EXPECT_EQ(send("exit"), KitMessageHandler::Outcome::Exit);
}

TEST_F(KitDocumentTest, LoadFailures)
{
    struct Case
    {
        const char* name;
        bool fail;
        std::string jailedUri;
    };
    const std::vector<Case> cases = {
        { "the failure switch", true, Jailed },
        { "a file that is not there", false, "file:///tmp/user/docs/J/missing.odt" },
        { "no jail option", false, "" },
        { "not a file URI", false, "http://127.0.0.1/tmp/user/docs/J/report.odt" },
        { "a directory", false, "file:///tmp/user/docs/J/" },
    };
    for (const Case& test : cases)
    {
        KitDocument::LoadBehaviour behaviour;
        behaviour.fail = test.fail;
        makeKit(behaviour);
        _sent.clear();
        send("session 001 key 00f");
        send(test.jailedUri.empty() ? "child-001 load url=x" : loadLine("001", test.jailedUri));
        ASSERT_EQ(_sent.size(), 1u) << test.name;
        EXPECT_EQ(_sent[0], "client-001 error: cmd=load kind=faileddocloading") << test.name;
    }
}

TEST_F(KitDocumentTest, NoLoadAnswerSwitchKeepsTheKitSilent)
{
    KitDocument::LoadBehaviour behaviour;
    behaviour.answer = false;
    makeKit(behaviour);
    send("session 001 key 00f");
    send(loadLine("001", Jailed));
    EXPECT_TRUE(_sent.empty());
    send("child-001 disconnect");
    EXPECT_EQ(_sent.size(), 1u) << "the view still ends";
}

TEST(KitDocumentPaths, JailedUrisStayInsideTheJail)
{
    const struct
    {
        std::string uri;
        std::string path;
    } cases[] = {
        { "file:///tmp/user/docs/J/report.odt", "/jail/tmp/user/docs/J/report.odt" },
        { "file:///tmp/user/docs/J/a%20b%23c.odt", "/jail/tmp/user/docs/J/a b#c.odt" },
        { "file:///tmp/../../etc/passwd", "/jail/etc/passwd" },
        { "file:///tmp/%2e%2e/%2e%2e/etc/passwd", "/jail/etc/passwd" },
        { "file:///tmp/user/docs/J/", "" },
        { "https://host/tmp/x.odt", "" },
        { "", "" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(KitDocument::jailedPath("/jail", test.uri), test.path) << test.uri;
}

TEST(KitDocumentCommands, TheCommandIsTheWordAfterTheChildPrefix)
{
    EXPECT_EQ(KitDocument::commandOf("child-001 load url=x"), "load");
    EXPECT_EQ(KitDocument::commandOf("child-001 disconnect\nmore"), "disconnect");
    EXPECT_EQ(KitDocument::commandOf("session 001 key 00f"), "session");
    EXPECT_EQ(KitDocument::commandOf("child- load"), "child-");
    EXPECT_EQ(KitDocument::commandOf(""), "");
}

TEST(KitReceivedLog, RecordsFirstLinesWithoutCredentials)
{
    TempDir dir;
    {
        ReceivedLog log(dir.path());
        log.record("session 001 key 00f");
        log.record("child-001 load url=https://host/wopi/files/1?access_token=SECRET jail=x\nrest");
        log.record("exit");
    }
    std::ifstream in(dir / ("kit-" + std::to_string(::getpid()) + ".log"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("rest"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("session 001 key 00f\nchild-001 load url=https://host/wopi/files/1?", 0),
              0u)
        << text;
    EXPECT_NE(text.find(" jail=x\nexit\n"), std::string::npos) << text;
}
