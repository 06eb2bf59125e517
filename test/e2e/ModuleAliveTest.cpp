#include "ModuleFixture.hpp"

using routing_e2e::body;
using webclient_e2e::headWithoutDates;

namespace
{
const std::string Agent = std::string("User-Agent: ZORVWSD HTTP Agent ") + SORVANE_VERSION + "\r\n";
const std::string Ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; "
                       "charset=utf-8\r\n"
                       + Agent + "Date: DATE\r\n\r\nOK";
const std::string OkWithoutBody = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n" + Agent
                                  + "Date: DATE\r\n\r\n";
const std::string UnknownResource = std::string("HTTP/1.1 400\r\nDate: DATE\r\nUser-Agent: ZORVWSD "
                                                "WOPI Agent ")
                                    + SORVANE_VERSION + "\r\nContent-Length: 0\r\n\r\n";

/// The whole answer with its dates masked.
std::string masked(const std::string& answer)
{
    return headWithoutDates(answer) + body(answer);
}

/// The installed plug-in with the description the build installs beside it.
class AliveModule : public ModuleServer
{
protected:
    void SetUp() override
    {
        installLibrary("alive.so", "alive.so");
        ASSERT_FALSE(HasFatalFailure());
        describe("alive.xml",
                 daemon_test::slurp(std::string(TEST_SRC_DIR) + "/../alive/alive.xml"));
        startWithModules();
    }
};
} // namespace

TEST_F(AliveModule, EveryMethodOnItsAddressGetsOk)
{
    struct Case
    {
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        { get("/alive"), Ok },
        { get("/alive?probe=1"), Ok },
        { post("/alive", "a=1"), Ok },
        { get("/alive", "", "PUT"), Ok },
        // Only the method spelled exactly so has no body.
        { get("/alive", "", "HEAD"), OkWithoutBody },
        { get("/alive", "", "head"), Ok },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(c.answer, masked(ask(c.request)));
    }
}

TEST_F(AliveModule, OtherAddressesAndUpgradesFallThrough)
{
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    for (const std::string& request : { get("/alive/"), get("/alive/x"), get("/alivex"),
                                        post("/alive/x", "a=1"), get("/alive", upgrade) })
    {
        SCOPED_TRACE(request);
        EXPECT_EQ(UnknownResource, masked(ask(request)));
    }
}
