// The module admin WebSocket over a loopback connection: its login, its own command, the
// module's commands, and what reaches the log.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../support/Frames.hpp"
#include "../support/RefusalFrames.hpp"
#include "../support/LogCapture.hpp"
#include "../support/LoopbackServer.hpp"
#include "Auth.hpp"
#include "Base.hpp"
#include "ModuleAdminSocketHandler.hpp"

namespace
{
constexpr unsigned Text = 1;
constexpr unsigned Binary = 2;
constexpr unsigned Close = 8;

/// Answers "known" with data that must not be logged; every other command is unknown.
// Thread: the server's poll thread calls it; the test reads after the answers came back.
class RecordingModule : public Quilix::Module::Base
{
public:
    std::string handleAdminMessage(const StringVector& tokens) override
    {
        std::vector<std::string> seen;
        for (const auto& token : tokens)
            seen.push_back(tokens.getParam(token));
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(seen);
        return tokens[0] == "known" ? "knownAnswer payload-of-the-module" : "";
    }

    std::vector<std::vector<std::string>> recorded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
};

std::shared_ptr<RecordingModule> makeModule()
{
    auto module = std::make_shared<RecordingModule>();
    Quilix::Module::Detail detail;
    detail.name = "rec";
    detail.serviceURI = "/rec/";
    detail.version = "1.2";
    detail.summary = "Sum";
    detail.author = "Au";
    detail.license = "Li";
    detail.description = "De";
    detail.adminPrivilege = true;
    detail.adminServiceURI = "/vistrel/dist/admin/module/rec/";
    detail.adminIcon = "ic";
    detail.adminItem = "It";
    module->setDetail(detail);
    return module;
}

/// Hands the upgrade to the module admin handler, as the module manager does.
// Thread: the loopback server's poll thread.
class ModuleAdminDispatcher : public RequestHandler
{
public:
    explicit ModuleAdminDispatcher(std::shared_ptr<Quilix::Module::Base> module)
        : _module(std::move(module))
    {
    }

protected:
    void handleRequest(const std::shared_ptr<StreamSocket>& socket,
                       const Poco::Net::HTTPRequest& request, StreamSocket::MessageMap& map) override
    {
        socket->eraseFirstInputBytes(map);
        auto handler = std::make_shared<Quilix::ModuleAdminSocketHandler>(_module, _socket, request);
        socket->setHandler(handler);
        handler->onConnect(socket);
    }

private:
    std::shared_ptr<Quilix::Module::Base> _module;
};

std::string adminToken() { return JWTAuth("admin", "admin", "admin").getAccessToken(); }

std::string expiredToken()
{
    return JWTAuth("admin", "admin", "admin")
        .getAccessTokenAt(std::time(nullptr) - 2 * JWTAuth::ExpirySeconds);
}

std::string forgedToken()
{
    std::string token = adminToken();
    char& c = token[token.size() - 3];
    c = c == 'A' ? 'B' : 'A';
    return token;
}

const std::string ModuleInfo
    = "moduleInfo {\"adminIcon\":\"ic\",\"adminItem\":\"It\",\"adminPrivilege\":true,"
      "\"adminServiceURI\":\"/vistrel/dist/admin/module/rec/\",\"author\":\"Au\","
      "\"description\":\"De\",\"license\":\"Li\",\"name\":\"rec\",\"serviceURI\":\"/rec/\","
      "\"summary\":\"Sum\",\"version\":\"1.2\"}";

class ModuleAdminSocketTest : public ::testing::Test
{
protected:
    ModuleAdminSocketTest()
        : module(makeModule())
        , server("modadmin_ws",
                 [this]() { return std::make_shared<ModuleAdminDispatcher>(module); })
    {
    }

    std::unique_ptr<RawClient> connect()
    {
        auto raw = std::make_unique<RawClient>(server.port());
        EXPECT_EQ(0u, raw->upgrade().find("HTTP/1.1 101 Switching Protocols\r\n"));
        return raw;
    }

    static Frames::Frame next(RawClient& raw) { return Frames::nextNotPing(raw); }
    static void expectRefusal(RawClient& raw, const std::string& reply, const std::string& what)
    {
        Frames::expectRefusal(raw, reply, what);
    }

    LogCapture log{ "trace" };
    std::shared_ptr<RecordingModule> module;
    LoopbackServer server;
};
} // namespace

TEST_F(ModuleAdminSocketTest, LoginFailuresAnswerOneWordAndCloseNormally)
{
    const struct
    {
        std::string name;
        std::vector<std::string> messages;
        std::string reply;
    } cases[] = {
        { "command before auth", { "getModuleInfo" }, "NotAuthenticated" },
        { "module command before auth", { "known a" }, "NotAuthenticated" },
        { "auth alone", { "auth" }, "InvalidAuthToken" },
        { "auth with blanks only after it", { "auth   " }, "InvalidAuthToken" },
        { "expired token", { "auth jwt=" + expiredToken() }, "InvalidAuthToken" },
        { "forged token", { "auth jwt=" + forgedToken() }, "InvalidAuthToken" },
        { "token under another name", { "auth token=" + adminToken() }, "InvalidAuthToken" },
        { "empty token", { "auth jwt=" }, "InvalidAuthToken" },
        { "token on the second line", { "auth\njwt=" + adminToken() }, "InvalidAuthToken" },
        { "empty messages are skipped", { "", "   ", "\nauth", "getModuleInfo" },
          "NotAuthenticated" },
        { "a failing auth ends a logged-in connection",
          { "auth jwt=" + adminToken(), "auth jwt=" + forgedToken() }, "InvalidAuthToken" },
    };
    for (const auto& c : cases)
    {
        auto raw = connect();
        for (const std::string& message : c.messages)
            raw->send(Frames::make(Text, message));
        expectRefusal(*raw, c.reply, c.name);
    }
    EXPECT_TRUE(module->recorded().empty());
}

TEST_F(ModuleAdminSocketTest, ModuleInfoIsCompactJsonInByteWiseNameOrder)
{
    const struct
    {
        std::string name;
        std::string auth;
        std::string ask;
        unsigned opcode;
    } cases[] = {
        { "plain", "auth jwt=" + adminToken(), "getModuleInfo", Text },
        { "blanks around and between", "  auth   jwt=" + adminToken() + "  ",
          "  getModuleInfo  ", Text },
        { "further lines and arguments ignored", "auth jwt=" + adminToken() + "\nmore",
          "getModuleInfo extra\nknown", Text },
        { "binary frames are texts too", "auth jwt=" + adminToken(), "getModuleInfo", Binary },
    };
    for (const auto& c : cases)
    {
        auto raw = connect();
        raw->send(Frames::make(c.opcode, c.auth));
        raw->send(Frames::make(c.opcode, c.ask));
        const Frames::Frame answer = next(*raw);
        EXPECT_EQ(Text, answer.opcode) << c.name;
        EXPECT_TRUE(answer.fin) << c.name;
        EXPECT_EQ(ModuleInfo, answer.payload) << c.name;
    }
    EXPECT_TRUE(module->recorded().empty());
}

TEST_F(ModuleAdminSocketTest, ModuleCommandsGetFirstLineTokensAndUnknownOnesNoFrame)
{
    auto raw = connect();
    raw->send(Frames::make(Text, "auth jwt=" + adminToken()));
    raw->send(Frames::make(Text, "  known   a b \nsecond line"));
    raw->send(Frames::make(Text, "unknownCommand with-args"));
    raw->send(Frames::make(Text, "getModuleInfo"));

    const Frames::Frame known = next(*raw);
    EXPECT_EQ(Text, known.opcode);
    EXPECT_EQ("knownAnswer payload-of-the-module", known.payload);
    // The unknown command sent nothing: the next frame answers what came after it.
    EXPECT_EQ(ModuleInfo, next(*raw).payload);

    const std::vector<std::vector<std::string>> expected
        = { { "known", "a", "b" }, { "unknownCommand", "with-args" } };
    EXPECT_EQ(expected, module->recorded());
    EXPECT_EQ(1u, log.countLevel("WRN", "received an unknown command")) << log.all();
    EXPECT_NE("", log.find("Admin Module [rec] received an unknown command: 'unknownCommand'"))
        << log.all();
}

TEST_F(ModuleAdminSocketTest, LogLinesCarryCommandWordsOnly)
{
    const std::string token = adminToken();
    const std::string forged = forgedToken();
    const std::string signature = token.substr(token.rfind('.') + 1);
    {
        auto raw = connect();
        raw->send(Frames::make(Text, "auth jwt=" + token));
        raw->send(Frames::make(Text, "known jwt=" + token));
        raw->send(Frames::make(Text, "unknownCommand jwt=" + token));
        raw->send(Frames::make(Text, "getModuleInfo jwt=" + token));
        EXPECT_EQ("knownAnswer payload-of-the-module", next(*raw).payload);
        EXPECT_EQ(ModuleInfo, next(*raw).payload);
    }
    for (const std::string& line : { "auth jwt=" + forged, "known jwt=" + token })
    {
        auto raw = connect();
        raw->send(Frames::make(Text, line));
        next(*raw);
        next(*raw);
        EXPECT_TRUE(raw->atEnd());
    }

    const std::string all = log.all();
    EXPECT_NE("", log.find("Recv: auth tokens 2")) << all;
    EXPECT_NE("", log.find("Not authenticated - message is 'known'")) << all;
    EXPECT_NE("", log.find("Send admin module text frame 'knownAnswer' (33 bytes)")) << all;
    EXPECT_NE("", log.find("Send admin module text frame 'moduleInfo'")) << all;
    for (const std::string& secret :
         { signature, forged.substr(forged.rfind('.') + 1), std::string("jwt="),
           std::string("payload-of-the-module"), std::string("\"adminIcon\"") })
        EXPECT_EQ(std::string::npos, all.find(secret)) << secret << '\n' << all;
}
