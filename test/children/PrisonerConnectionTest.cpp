// Upgrade requests on the prisoner socket from a hand-made client: what is accepted, what is
// refused (answered 400 and closed), and how a kit's process object ends it.
#include "../support/PrisonerFixture.hpp"

#include <algorithm>
#include <atomic>
#include <set>

#include <Poco/URI.h>

#include "PrisonerRequestDispatcher.hpp"
#include "WebSocketHandler.hpp"

using namespace prisonertest;

namespace
{
// Starts a helper process per kit and reads, line by line, what the server answered it. An
// accepted request also puts a ChildProcess into the shared NewChildren list, from which takeSpare
// moves it to the test. The test then owns it and ends it with close(), terminate() or by dropping
// it, and checks both sides: the object's state here and the helper's output or wait status.
// freshLog() is called before the step whose messages matter. The tests at the end use no server:
// they call the dispatcher's name check or build WSProcess objects directly.
const std::string RawKit = TEST_BIN_DIR "/children_RawKit";

/// No forkit: the tests are the only peers.
class PrisonerConnectionTest : public PrisonerFixture
{
protected:
    bool housekeeping() const override { return false; }

    // Polls, because nothing orders the kit's 101 line against the moment its object appears in
    // the list. If the wait runs out the result is null, so callers assert on it before use. The
    // entry leaves the list, so that later counts of spares do not include it.
    std::shared_ptr<ChildProcess> takeSpare(pid_t pid)
    {
        std::shared_ptr<ChildProcess> found;
        waitFor(
            [&]
            {
                // Held for one pass only, so the server's threads can add to the list between two
                // attempts.
                std::lock_guard<std::mutex> lock(NewChildrenMutex);
                for (auto it = NewChildren.begin(); it != NewChildren.end(); ++it)
                {
                    if ((*it)->getPid() == pid)
                    {
                        // Copied before the erase, which drops the list's own reference. The erase
                        // also invalidates the iterator, hence the immediate return.
                        found = *it;
                        NewChildren.erase(it);
                        return true;
                    }
                }
                return false;
            });
        return found;
    }
};

/// Whether this process still has a descriptor open on a file of that process.
bool holdsFileOf(pid_t pid)
{
    // The closing slash keeps pid 12 from matching the files of pid 123.
    const std::string prefix = "/proc/" + std::to_string(pid) + '/';
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        // A descriptor can vanish between the listing and this read. With an error code that entry
        // is skipped, where the other overload would throw.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (!ec && target.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// One request target and a fragment of the log message that its refusal must leave.
struct RefusalCase
{
    const char* uri;
    const char* logged;
};

// The jail id is judged after decoding: "a%2Fb" becomes "a/b" and is refused for its slash. The
// paths must match exactly, so a trailing slash alone makes "/zorvws/newchild/" unknown although
// its jail id is good.
const RefusalCase RefusalCases[] = {
    { "/zorvws/newchild?jailid=&version=%7B%7D", "Invalid JailId in child URI [" },
    { "/zorvws/newchild?version=%7B%7D", "Invalid JailId in child URI [" },
    { "/zorvws/newchild?jailid=..", "Invalid JailId in child URI [" },
    { "/zorvws/newchild?jailid=.", "Invalid JailId in child URI [" },
    { "/zorvws/newchild?jailid=a%2Fb", "Invalid JailId in child URI [" },
    { "/zorvws/newchild/?jailid=abc", "Invalid incoming URI." },
    { "/zorvws/forkit/", "Invalid incoming URI." },
    { "/zorvws/other", "Invalid incoming URI." },
    { "/zorvws/newchild?jailid=%zz", "Prisoner request not handled: " },
    // The test's helper is not the forkit the server launched.
    { "/zorvws/forkit", "endpoint from unexpected ForKit process. Skipped." },
};
} // namespace

TEST_F(PrisonerConnectionTest, RefusedRequestsAreAnsweredAndClosed)
{
    for (const RefusalCase& refusal : RefusalCases)
    {
        SCOPED_TRACE(refusal.uri);
        LogCapture& log = freshLog();
        // Some of the cases carry version=%7B%7D, which is valid JSON. With this value set first,
        // a version stored ahead of the refusal would show up as "{}" below.
        ZORVWSD::setCVKitVersion("\"old\"");
        Helper kit({ RawKit, MasterLocation, refusal.uri });
        EXPECT_EQ(kit.readLine(), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(kit.readLine(), "EOF");
        // The socket closes it as it goes, just after the peer saw the end.
        EXPECT_TRUE(waitFor([&kit] { return !holdsFileOf(kit.pid()); }))
            << "the passed descriptor was not kept";
        EXPECT_TRUE(log.contains(refusal.logged));
        EXPECT_EQ(ZORVWSD::getCVKitVersion(), "\"old\"") << "a refused kit does not set the version";
        // The refusal must come before any process object is listed as a spare.
        EXPECT_EQ(spareCount(), 0u);
    }
}

TEST_F(PrisonerConnectionTest, VersionIsKeptOnlyWhenItIsJson)
{
    // The query is decoded before the version is stored: %7B%22a%22%3A1%7D is kept as {"a":1}. The
    // second case puts the version ahead of the jail id, so order does not matter.
    const struct
    {
        const char* query;
        const char* expected;
    } cases[] = {
        { "jailid=j1&version=%7B%22a%22%3A1%7D", "{\"a\":1}" },
        { "version=%7B%7D&jailid=j2&version=%5B2%5D", "[2]" },
        { "jailid=j3&version=not%20json", "\"old\"" },
        { "jailid=j4", "\"old\"" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.query);
        // Set again for each case, or the version kept from the case before would hide a missing
        // update.
        ZORVWSD::setCVKitVersion("\"old\"");
        LogCapture& log = freshLog();
        Helper kit({ RawKit, MasterLocation, std::string("/zorvws/newchild?") + test.query });
        // A bad or absent version does not cost the kit its connection; it is still upgraded and
        // listed.
        EXPECT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
        std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
        ASSERT_TRUE(child);
        EXPECT_EQ(ZORVWSD::getCVKitVersion(), test.expected);
        // The message is expected for the text that fails to parse, and not when the version is
        // absent.
        EXPECT_EQ(log.contains("a version that is not JSON; keeping the old one"),
                  std::string(test.query).find("not%20json") != std::string::npos);
        child->close();
    }
}

// The prisoner poll stores each kit's version while other threads (the version route, the state
// dump) read it: every read sees one whole version.
TEST_F(PrisonerConnectionTest, VersionIsReadWholeWhileKitsReportIt)
{
    ZORVWSD::setCVKitVersion("\"old\"");
    std::atomic<bool> reading{ true };
    // Touched by the reader thread alone until the join below, so it needs no lock.
    std::set<std::string> seen;
    std::thread reader(
        [&]
        {
            while (reading)
                seen.insert(ZORVWSD::getCVKitVersion());
        });

    // The lengths differ, so a mix of two values, or a cut one, would equal none of the allowed
    // texts.
    const std::vector<std::string> versions = { "{\"v\":1}", "{\"v\":22}", "{\"v\":333}" };
    for (const std::string& version : versions)
    {
        std::string encoded;
        // The second argument names reserved characters to escape as well, so that braces, quotes
        // and colons travel as %XX within the query.
        Poco::URI::encode(version, "{}\":", encoded);
        Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=v&version=" + encoded });
        ASSERT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
        std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
        ASSERT_TRUE(child);
        EXPECT_EQ(ZORVWSD::getCVKitVersion(), version);
        child->close();
    }
    // The flag has to fall before the join, or the reader would loop for ever. The set may be
    // looked at only after the join.
    reading = false;
    reader.join();
    for (const std::string& value : seen)
        EXPECT_TRUE(value == "\"old\""
                    || std::find(versions.begin(), versions.end(), value) != versions.end())
            << value;
}

// Spare kits wait for a document as long as it takes: the upgrade limit is over for them.
TEST_F(PrisonerConnectionTest, SpareKitHasNoUpgradeTimeOut)
{
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=idle" });
    ASSERT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
    ASSERT_TRUE(child);
    const std::shared_ptr<StreamSocket>& socket = child->getSocket();
    // The clock is passed in, so the test moves ten upgrade limits ahead without waiting. The
    // socket's handler at this point is the one in place after the upgrade.
    socket->getHandler()->checkTimeout(std::chrono::steady_clock::now() +
                                       PrisonerRequestDispatcher::UpgradeTimeout * 10);
    EXPECT_FALSE(socket->isShutdownSignalled());
    child->close();
}

// A kit answers with what a client sent it, and more: its link is not bound by the client's limit.
TEST_F(PrisonerConnectionTest, KitMessagesAreBoundByTheKitLink)
{
    // The limit is static and shared by the whole process, so it is put back afterwards.
    const uint64_t saved = ChildProcess::MaxMessageSize;
    ChildProcess::fitLargestClientMessage(uint64_t(512) * 1024 * 1024);
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=linked" });
    ASSERT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
    // Restored only once the kit is listed, as its link takes the limit while it is set up, and
    // ahead of the checks on the child, so that a failure in those does not leave the raised value
    // behind.
    ChildProcess::MaxMessageSize = saved;
    ASSERT_TRUE(child);
    const auto reader
        = std::dynamic_pointer_cast<WebSocketHandler>(child->getSocket()->getHandler());
    ASSERT_TRUE(reader);
    // A client limit of 512 MiB gives the kit link 513 MiB, one more for what the kit adds around
    // the client's data.
    EXPECT_EQ(reader->getMaxMessageSize(), uint64_t(513) * 1024 * 1024);
    EXPECT_GT(reader->getMaxMessageSize(), WebSocketHandler::MaxMessageSize);
    child->close();
}

TEST_F(PrisonerConnectionTest, KitWithoutDescriptorHasNoSmaps)
{
    // The last argument makes the helper pass no descriptor. The jail id checked below comes from
    // the query and merely has the same spelling.
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=nofd", "nofd" });
    EXPECT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->getSMapsFD(), -1);
    EXPECT_EQ(child->getJailId(), "nofd");
    child->close();
}

TEST_F(PrisonerConnectionTest, RequestInPiecesIsHandledOnceComplete)
{
    // The helper sends half of the request, pauses for 100 ms and sends the rest, so the server
    // has to keep both the text and the descriptor in between.
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=pieces", "split" });
    EXPECT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
    ASSERT_TRUE(child);
    EXPECT_GE(child->getSMapsFD(), 0) << "the descriptor came with the first piece";
    child->close();
}

TEST_F(PrisonerConnectionTest, CloseSendsExitThenNormalClose)
{
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=closing" });
    ASSERT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->isAlive());

    // The kit is told to exit in a text message first and the link is closed after it; the
    // helper's lines prove that order.
    child->close();
    EXPECT_EQ(kit.readLine(), "MSG exit");
    EXPECT_EQ(kit.readLine(), "CLOSE 1000");
    EXPECT_EQ(kit.readLine(), "EOF");
    // close() gives up the pid, which is what makes the object dead and keeps the destructor below
    // from killing.
    EXPECT_EQ(child->getPid(), -1);
    EXPECT_FALSE(child->isAlive());
    EXPECT_FALSE(child->sendTextFrame("after close")) << "nothing can be sent any more";

    // Destroying a closed object kills nothing.
    LogCapture& log = freshLog();
    child.reset();
    EXPECT_FALSE(log.contains("Killing child ["));
    EXPECT_EQ(kit.wait(), 0) << "the helper ended on its own";
}

TEST_F(PrisonerConnectionTest, TerminateKillsOnce)
{
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=killed" });
    ASSERT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    std::shared_ptr<ChildProcess> child = takeSpare(kit.pid());
    ASSERT_TRUE(child);

    LogCapture& log = freshLog();
    // There are three chances to kill: two calls and the destructor. The first one uses up the
    // pid, so the log may hold the message just once.
    child->terminate();
    child->terminate();
    child.reset();
    EXPECT_EQ(log.count("Killing child [" + std::to_string(kit.pid()) + "]."), 1u);
    const int status = kit.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(PrisonerConnectionTest, SpareDroppedWhileBoundIsKilled)
{
    Helper kit({ RawKit, MasterLocation, "/zorvws/newchild?jailid=dropped" });
    ASSERT_EQ(kit.readLine(), "HTTP/1.1 101 Switching Protocols");
    // takeSpare has removed the list's entry, so this drops the reference the test was given.
    // Unlike in the closing test, close() was not called, and the destructor kills the kit.
    takeSpare(kit.pid()).reset();
    const int status = kit.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(PrisonerRequestDispatcherTest, JailIdMustBeAPlainName)
{
    // Only the exact names "." and ".." are refused for their dots; "..." and "a.b" are ordinary
    // names.
    const struct
    {
        const char* jailId;
        bool valid;
    } cases[] = { { "abc", true }, { "a.b", true }, { "...", true }, { "", false },
                  { ".", false },  { "..", false }, { "a/b", false }, { "/", false } };
    for (const auto& test : cases)
        EXPECT_EQ(PrisonerRequestDispatcher::isValidJailId(test.jailId), test.valid) << test.jailId;
}

TEST(WSProcessTest, AliveOnlyWithARealPidAndAHandler)
{
    // A live process of our own, so that the pid is real and a wrong kill would be noticed at the
    // end.
    Helper sleeper({ "/bin/sleep", "10" });
    auto handler = std::make_shared<WebSocketHandler>(false, false);
    // Pids up to 1 never count as a kit, even with a handler, and a real pid does not count
    // without one.
    const struct
    {
        int pid;
        bool withHandler;
        bool alive;
    } cases[] = { { -1, true, false },
                  { 0, true, false },
                  { 1, true, false },
                  { sleeper.pid(), false, false },
                  { sleeper.pid(), true, true } };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.pid);
        WSProcess process("ChildProcess", test.pid, nullptr, test.withHandler ? handler : nullptr);
        EXPECT_EQ(process.isAlive(), test.alive);
        // No socket behind the handler: nothing is sent.
        EXPECT_FALSE(process.sendTextFrame("hello"));
        process.close();
    }
    // Here -1 means the sleeper was still running after 100 ms.
    EXPECT_EQ(sleeper.wait(100ms), -1) << "close() asks; it never kills";
}

TEST(WSProcessTest, TerminateOfAnEndedProcessSendsNothing)
{
    Helper quick({ "/bin/true" });
    // Waiting collects the child, so its number no longer stands for it and must not be signalled.
    ASSERT_EQ(quick.wait(), 0);
    LogCapture log;
    WSProcess process("ChildProcess", quick.pid(), nullptr, nullptr);
    process.terminate();
    EXPECT_EQ(process.getPid(), -1);
    EXPECT_FALSE(log.contains("Killing child ["));
}
