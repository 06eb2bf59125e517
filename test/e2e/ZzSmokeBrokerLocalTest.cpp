/*
 * Drives a running server through the life of a document session: load and leave, a load that
 * times out, an idle close and a SIGTERM. A test starts the server, opens a document as a
 * WebSocket client and waits for the session line, which fills in the session id and the kit's
 * process id, before it sends the load. The last steps check the close code and reason the client
 * sees, or that the kit process is gone.
 */
#include <gtest/gtest.h>
#include "DocumentOpenFixture.hpp"

class SmokeBroker : public DocumentOpenFixture {};

TEST_F(SmokeBroker, OpenLoadLeave)
{
    // A fatal assertion inside a helper only returns from that helper; this macro is what ends the
    // test when the server does not start.
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string doc = document("a.txt");
    auto client = open(doc);
    ASSERT_EQ(client->status(), 101);
    EXPECT_EQ(client->nextText(), "statusindicator: find");
    EXPECT_EQ(client->nextText(), "statusindicator: connect");
    EXPECT_EQ(client->nextText(), "statusindicator: ready");
    std::string sid; int kit = 0;
    const std::string line = waitSessionLine(sid, kit);
    std::cerr << "SESSION LINE: " << line << "\n";
    EXPECT_TRUE(threadNames().count("docbroker_000"));
    client->send("load url=" + doc);
    std::cerr << "GOT: " << client->waitText("status:") << "\n";
    for (auto& t : client->received()) std::cerr << "  rx: " << t << "\n";
    client->leave();
    EXPECT_TRUE(waitKitLog(kit, "child-" + sid + " disconnect"));
    EXPECT_TRUE(waitKitLog(kit, "exit"));
    EXPECT_TRUE(daemon_test::waitFor([&]{ return processGone(kit); }));
    std::cerr << "KITLOG:\n" << kitLog(kit) << "\n";
}

TEST_F(SmokeBroker, LoadTimeout)
{
    ASSERT_NO_FATAL_FAILURE(
        startServer("<per_document><limit_load_secs>2</limit_load_secs></per_document>",
                    { { "SORVANE_DEVKIT_NO_LOAD_ANSWER", "1" } }));
    const std::string doc = document("a.txt");
    auto client = open(doc);
    std::string sid; int kit = 0;
    waitSessionLine(sid, kit);
    client->send("load url=" + doc);
    std::cerr << "GOT: " << client->waitText("error:") << "\n";
    // 1001 is WebSocket's "going away" code. The load timeout, the idle close and the shutdown
    // share it, so only the reason text tells them apart.
    EXPECT_EQ(client->waitClose(), 1001);
    EXPECT_EQ(client->closeReason(), "Load timed out");
    EXPECT_TRUE(daemon_test::waitFor([&]{ return processGone(kit); }));
}

TEST_F(SmokeBroker, IdleAndRecycling)
{
    ASSERT_NO_FATAL_FAILURE(
        startServer("<per_document><idle_timeout_secs>2</idle_timeout_secs></per_document>"));
    const std::string doc = document("a.txt");
    auto client = open(doc);
    std::string sid; int kit = 0;
    waitSessionLine(sid, kit);
    client->send("load url=" + doc);
    client->waitText("status:");
    EXPECT_EQ(client->waitClose(), 1001);
    EXPECT_EQ(client->closeReason(), "idle");
}

TEST_F(SmokeBroker, Recycling)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string doc = document("a.txt");
    auto client = open(doc);
    // This client never sends a load, so the signal has to close a session that was merely opened
    // as well as one with a loaded document.
    auto client2 = open(document("b.txt"));
    std::string sid; int kit = 0;
    waitSessionLine(sid, kit);
    client->send("load url=" + doc);
    client->waitText("status:");
    _daemon->signal(SIGTERM);
    EXPECT_EQ(client->waitClose(), 1001);
    EXPECT_EQ(client->closeReason(), "recycling");
    EXPECT_EQ(client2->waitClose(), 1001);
    EXPECT_EQ(client2->closeReason(), "recycling");
    EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(60))) << tail();
    _daemon.reset();
}
