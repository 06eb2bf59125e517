// The development forkit and its kits, seen from the server's side of their connections.
#include "KitServer.hpp"

#include "../support/FdTarget.hpp"
#include "../support/IgnoredSignals.hpp"

#include <csignal>
#include <filesystem>
#include <sstream>

#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include "Kit.hpp"
#include "TileDesc.hpp"

using namespace kittest;

namespace
{
// Each test plays the server: _server listens, the spawned forkit connects to it by name, and the
// kits connect after that. Tests that look at the forkit's own request create _forKit themselves;
// the others use startForKit.
class DevForKitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(_server.name().empty());
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char dir[] = "/tmp/sorvane-kit-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        _childRoot = dir;
    }

    void TearDown() override
    {
        // The ForKit object goes before the directory its processes work in. The error_code form
        // of remove_all keeps a failed cleanup from throwing.
        _forKit.reset();
        std::error_code ec;
        std::filesystem::remove_all(_childRoot, ec);
    }

    /// The server's command line, with an argument this forkit does not know.
    std::vector<std::string> arguments() const
    {
        // The test server's name is passed as the master port, which is what makes the forkit
        // connect here. The stack limit of 8000 kB is the value KitsTakeTheLimitsInForceWhenForked
        // expects of the first kit.
        return { "--cvsubpath=cv",
                 "--systemplate=/nowhere/sys",
                 "--cvtemplate=/nowhere/cv",
                 "--childroot=" + _childRoot + '/',
                 "--clientport=9980",
                 "--masterport=" + _server.name(),
                 "--rlimits=limit_virt_mem_mb:0;limit_stack_mem_kb:8000;limit_file_size_mb:0;"
                 "limit_num_open_files:0",
                 "--version",
                 "--ui=classic",
                 "--pdfdpi=96",
                 "--some-future-option=1" };
    }

    /// Starts the forkit and accepts its upgrade, answered at once.
    std::unique_ptr<Connection> startForKit(const std::vector<std::string>& env = {})
    {
        _forKit = std::make_unique<ForKit>(arguments(), env);
        EXPECT_GT(_forKit->pid(), 0);
        std::unique_ptr<Connection> conn = _server.accept();
        // An ASSERT can't be used in a function that returns a value, so a failed accept is
        // recorded and null is returned. Callers have to check the pointer before using it.
        EXPECT_TRUE(conn);
        if (conn)
        {
            EXPECT_TRUE(conn->sendRaw(Connection::upgradeAnswer()));
        }
        return conn;
    }

    /// The next kit's connection, its upgrade answered.
    std::unique_ptr<Connection> acceptKit()
    {
        // Connections are told apart only by their order, so the forkit's must have been accepted
        // before this is called.
        std::unique_ptr<Connection> kit = _server.accept();
        EXPECT_TRUE(kit);
        if (kit)
        {
            EXPECT_TRUE(kit->sendRaw(Connection::upgradeAnswer()));
        }
        return kit;
    }

    /// Puts a document with those bytes in the kit's jail, where a load names it
    /// "jail=file:///tmp/user/docs/J/doc.txt"; returns its path.
    std::string jailDocument(const Connection& kit, const std::string& bytes) const
    {
        // The jail's directory is named by the jailid the kit sent in its request; at() throws if
        // there was none.
        const std::string dir = _childRoot + '/' + query(kit).at("jailid") + "/tmp/user/docs/J";
        std::filesystem::create_directories(dir);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before a load can name it.
        std::ofstream(dir + "/doc.txt") << bytes;
        return dir + "/doc.txt";
    }

    // Poco undoes the percent-encoding of names and values. If a name comes twice, the last value
    // stays.
    std::map<std::string, std::string> query(const Connection& conn) const
    {
        std::map<std::string, std::string> params;
        for (const auto& param : Poco::URI(conn.path()).getQueryParameters())
            params[param.first] = param.second;
        return params;
    }

    // Declared before _forKit, so it is destroyed after it.
    KitServer _server;
    std::unique_ptr<ForKit> _forKit;
    std::string _childRoot;
};

/// The soft limit column of a process's limits line.
std::string limitOf(pid_t pid, const std::string& name)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
    {
        if (line.rfind(name, 0) == 0)
        {
            // Limit names contain spaces, so the line can't simply be split into words. Linux pads
            // the name to 25 characters and adds a space, so the soft limit starts at offset 26.
            // It stays a string because it can also be "unlimited".
            std::istringstream fields(line.substr(26));
            std::string soft;
            fields >> soft;
            return soft;
        }
    }
    // Reached when the process is gone or has no limit of that name.
    return std::string();
}

// The test's own limit, which the forkit and its kits inherit as long as nobody changes it.
std::string openFilesNow()
{
    return limitOf(::getpid(), "Max open files");
}

/// A process's name, as the process list shows it.
std::string commOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // Leaves the name empty when the process no longer exists, so a wait on a name simply goes on.
    std::getline(comm, name);
    return name;
}
} // namespace

TEST_F(DevForKitTest, ConnectsBackAndForksOneKitWithItsSmaps)
{
    // Started by hand and not with startForKit, so that the request can be examined before it is
    // answered.
    _forKit = std::make_unique<ForKit>(arguments());
    std::unique_ptr<Connection> forKit = _server.accept();
    ASSERT_TRUE(forKit);
    EXPECT_EQ(forKit->path(), "/zorvws/forkit");
    EXPECT_EQ(forKit->pid, _forKit->pid()) << "the spawned process itself connects";
    EXPECT_NE(forKit->head.find("Upgrade: websocket"), std::string::npos);
    EXPECT_TRUE(forKit->passedFds.empty());
    ASSERT_TRUE(forKit->sendRaw(Connection::upgradeAnswer()));

    std::unique_ptr<Connection> kit = _server.accept();
    ASSERT_TRUE(kit);
    EXPECT_EQ(Poco::URI(kit->path()).getPath(), "/zorvws/newchild");
    // The kit must be the forkit's direct child, as only a parent can reap it and learn how it
    // ended.
    EXPECT_EQ(ForKit::parentOf(kit->pid), _forKit->pid());

    // Exactly one descriptor, with the request's first bytes: the kit's own smaps.
    ASSERT_EQ(kit->passedFds.size(), 1u);
    EXPECT_EQ(kit->laterFds, 0);
    // The link must carry the kit's own pid. A file opened through /proc/self before the fork
    // would show the forkit's memory instead.
    EXPECT_EQ(testsupport::fdTarget(kit->passedFds[0]), "/proc/" + std::to_string(kit->pid) + "/smaps");

    const auto params = query(*kit);
    const std::string jailId = params.at("jailid");
    EXPECT_FALSE(jailId.empty());
    // The id becomes a directory name right under the child root, so a slash in it would lead
    // elsewhere.
    EXPECT_EQ(jailId.find('/'), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(_childRoot + '/' + jailId + "/cv"));
    Poco::JSON::Parser parser;
    // Covers two failures: parse throws on text that isn't JSON, and extract throws on JSON that
    // isn't an object.
    EXPECT_NO_THROW(parser.parse(params.at("version")).extract<Poco::JSON::Object::Ptr>());
}

TEST_F(DevForKitTest, FramesRightAfterASplitUpgradeAnswerAreHandled)
{
    // Without an initial kit, every connection after the forkit's has to come from the spawn line.
    _forKit = std::make_unique<ForKit>(arguments(),
                                       std::vector<std::string>{ "SORVANE_DEVKIT_NO_INITIAL_KIT=1" });
    std::unique_ptr<Connection> forKit = _server.accept();
    ASSERT_TRUE(forKit);
    const std::string answer = Connection::upgradeAnswer();
    ASSERT_TRUE(forKit->sendRaw(answer.substr(0, 20)));
    // Gives the forkit time to read the first 20 bytes on their own; without the pause both writes
    // could arrive in one read.
    std::this_thread::sleep_for(50ms);
    // The rest of the head and a frame in one write.
    ASSERT_TRUE(forKit->sendRaw(answer.substr(20) + Connection::textFrame("spawn 2\n")));

    std::unique_ptr<Connection> first = _server.accept();
    // Two kits can only appear if the bytes behind the end of the head were kept and read as a
    // frame.
    std::unique_ptr<Connection> second = _server.accept();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(query(*first).at("jailid"), query(*second).at("jailid"));
    // Waits a little for a third connection: the initial kit's would show up here.
    EXPECT_FALSE(_server.accept(200ms)) << "no kit at start with the switch set";
}

TEST_F(DevForKitTest, KitExitsOnRequestAndIsReapedAtOnce)
{
    std::unique_ptr<Connection> forKit = startForKit();
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = acceptKit();
    ASSERT_TRUE(kit);
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("exit")));
    EXPECT_TRUE(kit->waitEof(10000ms));
    // A zombie would still accept signal 0.
    const pid_t pid = kit->pid;
    // The forkit has to collect the exit status for this to succeed, so the check covers the
    // parent as well as the kit.
    EXPECT_TRUE(waitFor([pid] { return ::kill(pid, 0) != 0; }));
}

TEST_F(DevForKitTest, JailGoesOnceItsKitEndedAndTheServerReleasedItInEitherOrder)
{
    std::unique_ptr<Connection> forKit
        = startForKit({ "SORVANE_DEVKIT_NO_INITIAL_KIT=1" });
    ASSERT_TRUE(forKit);
    ASSERT_TRUE(forKit->sendRaw(Connection::textFrame("spawn 2\n")));
    // The two kits are interchangeable; their names here say which event comes first for each. The
    // jail ids are in the requests, so they can be read before the upgrades are answered.
    std::unique_ptr<Connection> released = _server.accept();
    std::unique_ptr<Connection> ended = _server.accept();
    ASSERT_TRUE(released && ended);
    const std::string releasedJail = _childRoot + '/' + query(*released).at("jailid");
    const std::string endedJail = _childRoot + '/' + query(*ended).at("jailid");
    // Not a kit's: a released name the forkit did not fork is left alone.
    std::filesystem::create_directories(_childRoot + "/notakit/cv");
    for (const auto* kit : { &released, &ended })
        ASSERT_TRUE((*kit)->sendRaw(Connection::upgradeAnswer()));

    // Released while its kit runs: the jail stays until the kit is gone.
    ASSERT_TRUE(forKit->sendRaw(
        Connection::textFrame("releasejail " + query(*released).at("jailid") + '\n')));
    EXPECT_TRUE(std::filesystem::exists(releasedJail + "/cv"));
    ASSERT_TRUE(released->sendRaw(Connection::textFrame("exit")));
    // The jail is removed some time after the exit, when the forkit notices it, so this has to
    // poll.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(releasedJail); }));

    // Its kit gone first: the jail stays until the server releases it.
    const pid_t pid = ended->pid;
    ASSERT_TRUE(ended->sendRaw(Connection::textFrame("exit")));
    // Once the pid is gone the forkit has reaped the kit, so a jail that still exists is waiting
    // for its release and not for the kit's end.
    ASSERT_TRUE(waitFor([pid] { return ::kill(pid, 0) != 0; }));
    EXPECT_TRUE(std::filesystem::exists(endedJail + "/cv"));
    // The two names to be left alone come before the valid one. With the lines taken in order, the
    // disappearance of endedJail shows that both were already handled, so the last check needs no
    // wait of its own.
    ASSERT_TRUE(forKit->sendRaw(Connection::textFrame(
        "releasejail notakit\nreleasejail ../notakit\nreleasejail "
        + query(*ended).at("jailid") + '\n')));
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(endedJail); }));
    EXPECT_TRUE(std::filesystem::exists(_childRoot + "/notakit/cv"));
}

TEST_F(DevForKitTest, ForKitAndKitsIgnoreBrokenPipes)
{
    // Started with every signal at its default: the forkit ignores SIGPIPE itself.
    std::unique_ptr<Connection> forKit = startForKit();
    ASSERT_TRUE(forKit);
    // The upgrade is left unanswered on purpose: the signal must already be ignored when the kit
    // connects.
    std::unique_ptr<Connection> kit = _server.accept();
    ASSERT_TRUE(kit);
    EXPECT_TRUE(testsupport::ignoresSignal(_forKit->pid(), SIGPIPE));
    EXPECT_TRUE(testsupport::ignoresSignal(kit->pid, SIGPIPE));
}

TEST_F(DevForKitTest, CrashedKitIsReported)
{
    std::unique_ptr<Connection> forKit = startForKit({ "SORVANE_DEVKIT_KIT_SEGV=1" });
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = acceptKit();
    ASSERT_TRUE(kit);
    // The count comes over the forkit's connection, since a crashed kit can't report its own end.
    EXPECT_EQ(forKit->readText(10000ms), "segfaultcount 1");
}

TEST_F(DevForKitTest, MalformedLineSwitch)
{
    std::unique_ptr<Connection> forKit = startForKit({ "SORVANE_DEVKIT_BAD_LINE=1" });
    ASSERT_TRUE(forKit);
    // The switch puts a word where CrashedKitIsReported gets a number, which gives a server a line
    // it can't parse.
    EXPECT_EQ(forKit->readText(10000ms), "segfaultcount many");
}

TEST_F(DevForKitTest, RefusedKitEnds)
{
    std::unique_ptr<Connection> forKit = startForKit();
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = _server.accept();
    ASSERT_TRUE(kit);
    // A complete HTTP answer, but not a switch of protocols: the kit has to give up, close and
    // exit, and the forkit has to reap it.
    ASSERT_TRUE(kit->sendRaw("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_TRUE(kit->waitEof(10000ms));
    const pid_t pid = kit->pid;
    EXPECT_TRUE(waitFor([pid] { return ::kill(pid, 0) != 0; }));
}

TEST_F(DevForKitTest, ForKitExitsWhenItsConnectionCloses)
{
    std::unique_ptr<Connection> forKit = startForKit({ "SORVANE_DEVKIT_NO_INITIAL_KIT=1" });
    ASSERT_TRUE(forKit);
    // setconfig lines are taken without an answer.
    ASSERT_TRUE(forKit->sendRaw(Connection::textFrame(
        "setconfig limit_virt_mem_mb 100\nsetconfig limit_stack_mem_kb 8000\n")));
    ::shutdown(forKit->fd, SHUT_RDWR);
    // shutdown ends the connection in both directions while the Connection object still owns the
    // descriptor. The forkit is expected to leave by itself with status 0; WEXITSTATUS means
    // something only after WIFEXITED has held.
    const int status = _forKit->wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DevForKitTest, SwitchedRequestsAreSentAsGiven)
{
    std::unique_ptr<Connection> forKit =
        startForKit({ "SORVANE_DEVKIT_JAILID=../evil", "SORVANE_DEVKIT_PATH=/zorvws/elsewhere",
                      "SORVANE_DEVKIT_VERSION=not json" });
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = _server.accept();
    ASSERT_TRUE(kit);
    EXPECT_EQ(Poco::URI(kit->path()).getPath(), "/zorvws/elsewhere");
    EXPECT_EQ(query(*kit).at("jailid"), "../evil");
    EXPECT_EQ(query(*kit).at("version"), "not json");
    // With a child root of /tmp/sorvane-kit-XXXXXX this path is /tmp/evil, so the switched id may
    // change the request but must not be used to create a directory.
    EXPECT_FALSE(std::filesystem::exists(_childRoot + "/../evil")) << "nothing made outside";
}

TEST_F(DevForKitTest, KitsTakeTheLimitsInForceWhenForked)
{
    std::unique_ptr<Connection> forKit = startForKit();
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> first = _server.accept();
    ASSERT_TRUE(first);
    // From the command line: no limit but the stack of 8000 kB.
    EXPECT_EQ(limitOf(first->pid, "Max stack size"), std::to_string(8000 * 1024));
    EXPECT_EQ(limitOf(first->pid, "Max open files"), openFilesNow());

    ASSERT_TRUE(forKit->sendRaw(Connection::textFrame(
        "setconfig limit_num_open_files 48\nsetconfig limit_stack_mem_kb 4000\n")));
    // Sent after the setconfig lines on the same connection, so the new limits are known before
    // the fork. The wrong order would give the second kit the old stack size.
    ASSERT_TRUE(forKit->sendRaw(Connection::textFrame("spawn 1\n")));
    std::unique_ptr<Connection> second = _server.accept();
    ASSERT_TRUE(second);
    // The open-files limit is only logged, never applied.
    EXPECT_EQ(limitOf(second->pid, "Max open files"), openFilesNow());
    // 4000 kB is 4096000 bytes, half of what the first kit was given.
    EXPECT_EQ(limitOf(second->pid, "Max stack size"), std::to_string(4000 * 1024));
}

TEST_F(DevForKitTest, ProcessesAreNamedForkitSpareKitAndKitOfADocument)
{
    std::unique_ptr<Connection> forKit = startForKit();
    ASSERT_TRUE(forKit);
    EXPECT_EQ(commOf(_forKit->pid()), "forkit");
    std::unique_ptr<Connection> first = acceptKit();
    ASSERT_TRUE(first);
    EXPECT_EQ(commOf(first->pid), "kit_spare_1");
    ASSERT_TRUE(forKit->sendRaw(Connection::textFrame("spawn 1\n")));
    std::unique_ptr<Connection> second = acceptKit();
    ASSERT_TRUE(second);
    // The number counts the kits as they are forked, so the initial one has 1 and this one 2.
    EXPECT_EQ(commOf(second->pid), "kit_spare_2");

    // The second kit takes a document; the first stays spare.
    ASSERT_TRUE(second->sendRaw(Connection::textFrame("session 002 file:%2F%2F%2Fdoc.txt 00f")));
    const pid_t pid = second->pid;
    // The kit renames itself after reading the session line, hence the wait. It keeps its number
    // and only loses the "spare" part.
    EXPECT_TRUE(waitFor([pid] { return commOf(pid) == "kit_2"; })) << commOf(pid);
    EXPECT_EQ(commOf(first->pid), "kit_spare_1");
    EXPECT_EQ(commOf(_forKit->pid()), "forkit");
}

TEST(DevKitNamesTest, NamesKeepWithinTheKernelsFifteenBytes)
{
    EXPECT_EQ(Kit::spareName(1), "kit_spare_1");
    EXPECT_EQ(Kit::documentName(1), "kit_1");
    // Ten characters and five digits make 15 bytes, all that the kernel keeps of a name beside its
    // closing null.
    EXPECT_EQ(Kit::spareName(99999), "kit_spare_99999");
    // Beyond five digits the number wraps rather than losing its last digits.
    EXPECT_EQ(Kit::spareName(100007), "kit_spare_7");
    EXPECT_EQ(Kit::documentName(100007), "kit_7");
}

TEST_F(DevForKitTest, MissingMasterPortIsAnError)
{
    // Without a master port there is nothing to connect to, so the test accepts nothing and only
    // waits for the process to end.
    ForKit forKit({ "--childroot=" + _childRoot });
    const int status = forKit.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST_F(DevForKitTest, KitServesAViewOfItsJailedDocumentAndRecordsWhatItGot)
{
    std::unique_ptr<Connection> forKit = startForKit({ "SORVANE_DEVKIT_RECEIVED_DIR=" + _childRoot });
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = acceptKit();
    ASSERT_TRUE(kit);
    // Four bytes, which the status line below reports as size=4. The file must be there before the
    // load is sent.
    const std::string document = jailDocument(*kit, "four");

    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("session 004 file:%2F%2F%2Fdoc.txt 00f")));
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame(
        "child-004 load url=file:///doc.txt jail=file:///tmp/user/docs/J/doc.txt xjail=x ")));
    EXPECT_EQ(kit->readText(10000ms),
              "client-004 status: type=text parts=1 current=0 width=12240 height=15840 viewid=0 "
              "size=4");
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("child-004 disconnect")));
    EXPECT_EQ(kit->readText(10000ms), "client-004 disconnected:");
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("exit")));
    // As the server ends a kit: "exit", then a normal close.
    ASSERT_TRUE(kit->sendRaw(Connection::closeFrame(1000)));
    // The log is read only after the kit has closed its connection, so that its last lines are in
    // the file.
    EXPECT_TRUE(kit->waitEof(10000ms));

    std::ifstream log(_childRoot + "/kit-" + std::to_string(kit->pid) + ".log");
    // Stream iterators of this kind keep white space, which matters as the text is compared
    // exactly. The extra parentheses stop the line from being read as a function declaration.
    const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // One line for each message in order of arrival, with the close frame's code as the last. The
    // space after "xjail=x" shows that messages are recorded untrimmed.
    EXPECT_EQ(lines, "session 004 file:%2F%2F%2Fdoc.txt 00f\n"
                     "child-004 load url=file:///doc.txt jail=file:///tmp/user/docs/J/doc.txt "
                     "xjail=x \nchild-004 disconnect\nexit\nclose 1000\n");
}

TEST_F(DevForKitTest, KitCrashesOnTheNamedCommand)
{
    std::unique_ptr<Connection> forKit = startForKit({ "SORVANE_DEVKIT_CRASH_ON=disconnect" });
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = acceptKit();
    ASSERT_TRUE(kit);
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("session 001 key 00f")));
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("child-001 load url=x")));
    // An ordinary error for a load that can't work: the kit survives the commands the switch does
    // not name.
    EXPECT_EQ(kit->readText(10000ms), "client-001 error: cmd=load kind=faileddocloading");
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("child-001 disconnect")));
    EXPECT_EQ(forKit->readText(10000ms), "segfaultcount 1");
}

TEST_F(DevForKitTest, KitAnswersTypingAndSavingBeforeTheTilesItWasAskedForEarlier)
{
    // Each slice takes 300 ms: six tiles of 2048 square, one slice each, keep it busy.
    std::unique_ptr<Connection> forKit =
        startForKit({ "SORVANE_DEVKIT_SLOW_TILES_MS=300", "SORVANE_DEVKIT_CHEAP_TILES=1" });
    ASSERT_TRUE(forKit);
    std::unique_ptr<Connection> kit = acceptKit();
    ASSERT_TRUE(kit);
    const std::string document = jailDocument(*kit, "four");
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("session 004 file:%2F%2F%2Fdoc.txt 00f")));
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame(
        "child-004 load url=file:///doc.txt jail=file:///tmp/user/docs/J/doc.txt")));
    // Takes the status off the connection, so the loop below sees only what comes after it.
    ASSERT_EQ(0u, kit->readText(10000ms).rfind("client-004 status: ", 0));

    // Six neighbouring tiles: the x positions rise by 3840, the width of one tile. At 300 ms each
    // they need about 1.8 seconds, long enough for the next two messages to arrive meanwhile.
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame(
        "tilecombine nviewid=0 part=0 width=2048 height=2048 "
        "tileposx=0,3840,7680,11520,15360,19200 tileposy=0,0,0,0,0,0 tilewidth=3840 "
        "tileheight=3840 ver=1,2,3,4,5,6")));
    // Character 97 is "a", so saving must turn "four" into "foura".
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("child-004 key type=input char=97 key=0")));
    ASSERT_TRUE(kit->sendRaw(Connection::textFrame("child-004 uno .uno:Save {}")));

    std::size_t tilesBeforeSave = 0;
    bool saved = false;
    while (!saved)
    {
        const std::string text = kit->readText(20000ms);
        // An empty text means that the wait ran out; failing here keeps the loop from running
        // forever.
        ASSERT_FALSE(text.empty()) << "the kit went silent";
        if (text.rfind("tilecombine:", 0) == 0)
            tilesBeforeSave += TileCombined::parse(text.substr(0, text.find('\n'))).getTiles().size();
        saved = text.rfind("client-004 unocommandresult: ", 0) == 0;
    }
    EXPECT_LE(tilesBeforeSave, 1u) << "at most the slice under way goes before the save";
    // The command's result has been received, so the file in the jail must already hold the new
    // text.
    std::ifstream stored(document);
    EXPECT_EQ("foura", std::string((std::istreambuf_iterator<char>(stored)),
                                   std::istreambuf_iterator<char>()));
}
