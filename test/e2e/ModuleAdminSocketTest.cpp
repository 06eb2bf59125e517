// The module admin WebSocket against the daemon: a test module's admin socket at
// /zorv/adminws/<name>, the admin login's token, and what the server logs of it.
#include <sstream>


#include "../support/Frames.hpp"
#include "../support/RefusalFrames.hpp"
#include "../support/LoopbackServer.hpp"
#include "ModuleFixture.hpp"

using routing_e2e::header;

namespace
{
// WebSocket opcodes as RFC 6455 numbers them: 1 is a text frame, 8 a close frame.
constexpr unsigned Text = 1;
constexpr unsigned Close = 8;

// With PAM off the login is checked against the name and password given here, so the password must
// match the one passed to adminToken.
const std::string AdminConsole = "<admin_console><enable>true</enable><enable_pam>false"
                                 "</enable_pam><username>admin</username><password>secret"
                                 "</password></admin_console>";

// The answer is compared as a whole text, so the order of the keys matters. The version, author,
// icon and item repeat what startWith describes; a change there needs the same change here.
const std::string ModuleInfo
    = "moduleInfo {\"adminIcon\":\"sock.svg\",\"adminItem\":\"Sockets\","
      "\"adminPrivilege\":false,\"adminServiceURI\":\"/vistrel/dist/admin/module/"
      "adminsock/\",\"author\":\"Tester\",\"description\":\"\",\"license\":\"\","
      "\"name\":\"adminsock\",\"serviceURI\":\"/adminsock/\",\"summary\":\"\","
      "\"version\":\"2.0\"}";


class ModuleAdminSocket : public ModuleServer
{
protected:
    void startWith(const std::string& adminConsole)
    {
        // The description, the library and the admin files are put in place before
        // startWithModules, so the server finds them when it starts.
        describe("adminsock.xml",
                 description("adminsock", "/adminsock/", "adminsock.so",
                             "<version>2.0</version><author>Tester</author>"
                             "<adminIcon>sock.svg</adminIcon><adminItem>Sockets</adminItem>"));
        installLibrary("e2e_adminsock.so", "adminsock.so");
        writeModuleFile("adminsock", "admin/admin.html", "<p>sockets</p>");
        writeModuleFile("adminsock", "admin/admin.js", "let socket;");
        startWithModules(adminConsole, { { "admin-bundle.js", "admin" } });
    }


    /// An upgrade request for the path; the answer's head is in head.
    std::unique_ptr<RawClient> open(const std::string& path, std::string& head) const
    {
        auto raw = std::make_unique<RawClient>(_port);
        raw->send(get(path,
                      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n"));
        head = raw->receiveUntil("\r\n\r\n");
        return raw;
    }

    // For tests that need the module's socket open. The status line must stand at position 0 of
    // the head.
    std::unique_ptr<RawClient> open() const
    {
        std::string head;
        auto raw = open("/zorv/adminws/adminsock", head);
        EXPECT_EQ(0u, head.find("HTTP/1.1 101 Switching Protocols\r\n")) << head << log();
        return raw;
    }

    // Pings may come between answers at any time; skipping them keeps the next frame the answer to
    // a command.
    static Frames::Frame next(RawClient& raw) { return Frames::nextNotPing(raw); }
    static void expectRefusal(RawClient& raw, const std::string& reply, const std::string& what)
    {
        Frames::expectRefusal(raw, reply, what);
    }
};
} // namespace

TEST_F(ModuleAdminSocket, LoginTokenOpensTheModuleAndNothingElseDoes)
{
    startWith(AdminConsole);
    const std::string token = adminToken("secret");
    std::string forged = token;
    // The last character but one is changed, as the last one of a base64url text may hold bits
    // that no byte uses, and changing it could leave the signature as it was. An "A" becomes "B"
    // and anything else "A", so the token does differ.
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';

    const struct
    {
        std::string name;
        std::vector<std::string> messages;
        std::string reply;
    } refusals[] = {
        { "command before auth", { "getModuleInfo" }, "NotAuthenticated" },
        { "module command before auth", { "echoTokens jwt=" + token }, "NotAuthenticated" },
        { "auth alone", { "auth" }, "InvalidAuthToken" },
        { "forged token", { "auth jwt=" + forged }, "InvalidAuthToken" },
        { "token without its name", { "auth " + token }, "InvalidAuthToken" },
    };
    // Each case gets a connection of its own, so a refusal cannot affect the next case.
    for (const auto& c : refusals)
    {
        auto raw = open();
        for (const std::string& message : c.messages)
            raw->send(Frames::make(Text, message));
        expectRefusal(*raw, c.reply, c.name);
    }

    auto raw = open();
    // Extra blanks and a second line must not spoil the login. No frame is read for it: the first
    // one read answers getModuleInfo.
    raw->send(Frames::make(Text, "  auth   jwt=" + token + "  \nsecond line"));
    raw->send(Frames::make(Text, "getModuleInfo"));
    EXPECT_EQ(ModuleInfo, next(*raw).payload);
    raw->send(Frames::make(Text, " echoTokens  a   b \nc d"));
    raw->send(Frames::make(Text, "notACommand x"));
    raw->send(Frames::make(Text, "moduleData"));
    raw->send(Frames::make(Text, "  getModuleInfo  "));
    // Runs of blanks separate tokens as one blank does, and "c d" behind the line end is dropped.
    EXPECT_EQ("tokens 0:echoTokens 1:a 2:b", next(*raw).payload);
    // The unknown command answered nothing: the next frame answers the command after it.
    EXPECT_EQ("moduleData private-module-data", next(*raw).payload);
    const Frames::Frame info = next(*raw);
    EXPECT_EQ(Text, info.opcode);
    EXPECT_EQ(ModuleInfo, info.payload);

    const std::string text = log();
    EXPECT_NE(std::string::npos,
              text.find("Admin Module [adminsock] received an unknown command: 'notACommand'"))
        << text;
    // Only the part behind the last "." of each token is looked for, the part in which the two
    // differ. The other texts are the module's own reply and the ignored second line of the login.
    for (const std::string& secret : { token.substr(token.rfind('.') + 1),
                                       forged.substr(forged.rfind('.') + 1),
                                       std::string("private-module-data"),
                                       std::string("second line") })
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}

TEST_F(ModuleAdminSocket, UpgradesTheModuleDoesNotTakeGoToTheServersRoute)
{
    startWith(AdminConsole);
    std::string head;
    auto raw = open("/zorv/adminws/nosuchmodule", head);
    // The server's own admin console takes it.
    EXPECT_EQ(0u, head.find("HTTP/1.1 101")) << head;
    // A command before the login draws a refusal, which shows that something answers on this
    // socket after the upgrade.
    raw->send(Frames::make(Text, "documents"));
    expectRefusal(*raw, "NotAuthenticated", "the console before auth");
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("No module named 'nosuchmodule'")) << text;
    EXPECT_NE(std::string::npos, text.find("Admin request: /zorv/adminws/nosuchmodule")) << text;
}

TEST_F(ModuleAdminSocket, ADisabledAdminConsoleTakesNoModuleSocket)
{
    startWith("<admin_console><enable>false</enable></admin_console>");
    std::string head;
    // The form of open that hands back the head is used, since the other one expects a 101.
    auto raw = open("/zorv/adminws/adminsock", head);
    EXPECT_EQ(0u, head.find("HTTP/1.1 403")) << head;
    EXPECT_EQ("0", header(head, "Content-Length")) << head;
    // One answer, then the end of the connection.
    EXPECT_TRUE(raw->atEnd());
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Request for disabled admin console")) << text;
    EXPECT_NE(std::string::npos, text.find("Admin request: /zorv/adminws/adminsock")) << text;
}

TEST_F(ModuleAdminSocket, ARequestWithoutUpgradeGetsOneAnswer)
{
    startWith(AdminConsole);
    const std::string answer = ask(get("/zorv/adminws/adminsock"));
    // The server's own admin socket route refuses it; the module manager adds nothing.
    EXPECT_EQ(0u, answer.find("HTTP/1.1 400")) << answer;
    // The search starts at 1 to pass over the status line at 0, so a hit would be a second answer
    // on the same connection.
    EXPECT_EQ(std::string::npos, answer.find("HTTP/1.", 1)) << answer;
    EXPECT_NE(std::string::npos, log().find("without WebSocket upgrade"));
}
