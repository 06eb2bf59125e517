// The Sheetrix module against the daemon with our kit: posted HTML tables come back converted
// by a batch kit, every request is a row of <module root>/log.db, the admin connection reads
// the rows, and each conversion leaves nothing behind.
#include <filesystem>
#include <fstream>
#include <regex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include "../support/RefusalFrames.hpp"
#include "../support/LoopbackServer.hpp"
#include "../support/ReadAll.hpp"
#include "ModuleFixture.hpp"

using routing_e2e::basic;
using routing_e2e::body;
using routing_e2e::header;

namespace
{
constexpr unsigned Text = 1;
// The name and password must agree with those that kitCount() and the admin test use.
const std::string AdminConsole = "<admin_console><enable>true</enable><enable_pam>false"
                                 "</enable_pam><username>admin</username><password>secret"
                                 "</password></admin_console>";
const std::string Table = "<table><tr><td>1</td><td>two</td></tr></table>";

/// What our kit writes for the page once the module's commands reached it.
std::string converted(const std::string& format, const std::string& title,
                      const std::string& content)
{
    // Three parts that the tests compare exactly: the line about the format, the page with title
    // and content, and the two commands in the order they arrived.
    return "converted to " + format + " with options []\n"
           + "<!doctype html> <html> <head> <meta charset=\"utf-8\"> <title>" + title
           + "</title> </head> <body> " + content + " </body> </html>"
           + "[.uno:SelectAll][.uno:SetOptimalColumnWidth?aExtraWidth:short=200]";
}

// Builds a URL-encoded body. Names are written as they are, so they must need no escaping; an
// empty list gives an empty body.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string text;
    for (const auto& [name, value] : fields)
    {
        std::string encoded;
        // '&' and '=' would split a value and '+' would be read as a space, so they are escaped. A
        // title "a/b" and a format "xlsx" give "title=a%2Fb&format=xlsx". The call appends to its
        // target, hence a fresh string for each field.
        Poco::URI::encode(value, "&=+%#?/ ", encoded);
        text += (text.empty() ? "" : "&") + name + '=' + encoded;
    }
    return text;
}

// Without a line break the whole answer is returned, so a cut or empty answer shows up as it is in
// the failed comparison.
std::string statusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

// Thread: the test's; a value.
struct Row
{
    // 1 for a conversion that succeeded, 0 for one that failed or was refused.
    int status;
    std::string sourceIp;
    std::string title;
    // Text, not a number, for example "12 ms."
    std::string cost;
    std::string msg;
};

// Runs a server with the module in it and looks at the result from several sides: the HTTP answer,
// the rows of the database, the server's log and the files in which the kits note what they
// received. Counts taken from the log run from the start of that server, so a test has to keep
// track of how many conversions it has made.
class Sheetrix : public ModuleServer
{
protected:
    // Needed once before rows() can open a session by the name "SQLite".
    static void SetUpTestSuite() { Poco::Data::SQLite::Connector::registerConnector(); }

    // Starts the server as its last step, so a library or description of another module has to be
    // in place before this is called.
    void startSheetrix(const std::string& config = std::string(),
                       std::vector<std::pair<std::string, std::string>> kitSwitches = {})
    {
        installLibrary("sheetrix.so", "sheetrix.so");
        // An ASSERT inside a helper leaves only that helper, so its failure has to be asked for
        // here to stop the start.
        ASSERT_FALSE(HasFatalFailure());
        // Uses the description from the module's source directory, so a mistake in that file shows
        // up in these tests.
        describe("sheetrix.xml",
                 daemon_test::slurp(std::string(TEST_SRC_DIR) + "/../src/Sheetrix/sheetrix.xml"));
        // Both directories are made before the start: the database lies in the first, and the kits
        // are pointed to the second through the environment.
        std::filesystem::create_directories(rootDir() + "/Sheetrix");
        std::filesystem::create_directories(kitDir());
        auto env = moduleEnvironment();
        env.emplace_back("SORVANE_DEVKIT_RECEIVED_DIR", kitDir());
        env.insert(env.end(), kitSwitches.begin(), kitSwitches.end());
        startServer("<storage><filesystem allow=\"true\"/></storage>" + AdminConsole + config,
                    { { "admin-bundle.js", "admin" } }, {}, env);
    }

    std::string kitDir() const { return dir().path() + "/kits"; }
    std::string database() const { return rootDir() + "/Sheetrix/log.db"; }

    /// A request on a new connection; the whole answer (the server closes it).
    std::string convert(const std::string& fields) const
    {
        return ask(post("/sheetrix", fields));
    }

    /// The same over IPv6 loopback.
    std::string askOverIpv6(const std::string& request) const
    {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(_port));
        address.sin6_addr = in6addr_loopback;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(fd);
            // An empty answer makes the caller's check of the status line fail, so no separate
            // error is needed.
            return std::string();
        }
        // Ends a read after 60 seconds of silence, so a server that does not answer cannot hang
        // the test.
        timeval limit{ 60, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        // The duplicate gives the client a descriptor of its own for the same connection: the
        // request goes out through it, and the answer is read from fd.
        RawClient client(RawClient::Adopt{}, ::dup(fd));
        client.send(request);
        return readAll(fd);
    }

    std::vector<Row> rows() const
    {
        Poco::Data::Session session("SQLite", database());
        // One vector per column, filled in step, so the same index in each belongs to one row.
        std::vector<int> statuses;
        std::vector<std::string> sources, titles, costs, msgs;
        using namespace Poco::Data::Keywords;
        // Sorted by rec_id because the tests compare rows by position, in the order of the
        // requests. The closing "now" runs the statement at once; the vectors are read right after
        // it.
        session << "SELECT status, source_ip, title, cost, msg FROM logging ORDER BY rec_id",
            into(statuses), into(sources), into(titles), into(costs), into(msgs), now;
        std::vector<Row> result;
        for (std::size_t i = 0; i < statuses.size(); ++i)
            result.push_back({ statuses[i], sources[i], titles[i], costs[i], msgs[i] });
        return result;
    }

    /// Waits until the log has rows rows.
    bool waitRows(std::size_t count) const
    {
        // At least, not exactly: with a row too many the wait still ends, and the caller's own
        // check of the number reports it.
        return daemon_test::waitFor([&] { return rows().size() >= count; });
    }

    /// The temporary file of the n-th conversion (from 1), as the module logged it.
    std::string temporaryFile(std::size_t n) const
    {
        // The name ends at the first white space. Lines are counted from the start of the log, and
        // an empty result means that there were fewer than n conversions, which one test uses to
        // show that refused requests made no file.
        const std::regex line("Create temporary file: (\\S+)");
        const std::string text = log();
        std::size_t seen = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
             it != std::sregex_iterator(); ++it)
            if (++seen == n)
                return (*it)[1].str();
        return std::string();
    }

    std::size_t occurrences(const std::string& text) const
    {
        // Works on one copy of the log, so lines that arrive meanwhile do not disturb the count.
        const std::string all = log();
        std::size_t count = 0;
        // Goes on behind each match, so overlapping ones are not counted twice. The text must not
        // be empty, or the search would stay at the same place.
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + text.size()))
            ++count;
        return count;
    }

    /// What every kit received, together.
    std::string kitsReceived() const
    {
        // The order of the files in a directory is not defined, so the result is fit for searching
        // but not for comparing as a whole.
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(kitDir()))
            if (entry.path().filename().string().rfind("kit-", 0) == 0)
                all += daemon_test::slurp(entry.path().string());
        return all;
    }

    long long kitCount() const
    {
        // Asks the server itself, in contrast to kitPids(), which the tests use as the second
        // source for the same number.
        const std::string text = body(ask(routing_e2e::get("/sorvane/getMetrics", host(),
                                                           basic("admin", "secret"))));
        std::smatch match;
        // The group at the front ties the name to the start of a line, so a longer name that ends
        // in kit_count does not match. The number is therefore the second group: "kit_count 3"
        // gives 3.
        if (!std::regex_search(text, match, std::regex("(^|\n)kit_count ([0-9]+)\n")))
            return -1;
        return std::stoll(match[2]);
    }

    /// After the n-th answer: the module's clean-up ran for it, its directory is gone, our
    /// forkit has as many kits as before and the metrics count them so; nothing was saved.
    void expectCleanedUp(std::size_t n, std::size_t kitsBefore)
    {
        // n counts all conversions since the start of the server, one clean-up line for each, so
        // callers pass 1, 2, 3 and so on.
        EXPECT_TRUE(daemon_test::waitFor(
            [&] { return occurrences("Clean 1 Document Broker, leaving 0.") >= n; },
            std::chrono::seconds(60)))
            << log();
        const std::string file = temporaryFile(n);
        // Stops here because an empty name has no directory whose removal could be checked.
        ASSERT_FALSE(file.empty()) << log();
        // The clean-up logs before it disposes of what it took out.
        const std::filesystem::path directory = std::filesystem::path(file).parent_path();
        EXPECT_TRUE(daemon_test::waitFor([&] { return !std::filesystem::exists(directory); }))
            << file;
        // Both sources have to give the old number in the same round; one of them may lag behind
        // the other for a moment.
        EXPECT_TRUE(daemon_test::waitFor(
            [&]
            {
                return _daemon->kitPids().size() == kitsBefore
                       && kitCount() == static_cast<long long>(kitsBefore);
            }))
            << _daemon->kitPids().size() << " kits, metrics " << kitCount();
        // The file is a throwaway, so neither a save command nor a recovery copy may appear. Both
        // searches cover everything since the start.
        EXPECT_EQ(std::string::npos, kitsReceived().find(".uno:Save")) << kitsReceived();
        EXPECT_EQ(std::string::npos, log().find("recovery copy")) << log();
    }

    /// Waits until the spare kits are up; their number.
    std::size_t settledKits() const
    {
        // The number serves as the base for expectCleanedUp. If the wait fails, the failure is
        // recorded and the last number seen is returned: an ASSERT cannot be used in a function
        // that returns a value.
        std::size_t kits = 0;
        EXPECT_TRUE(daemon_test::waitFor(
            [&]
            {
                kits = _daemon->kitPids().size();
                return kits > 0 && kitCount() == static_cast<long long>(kits);
            }));
        return kits;
    }

};
} // namespace

TEST_F(Sheetrix, PostedTablesComeBackConvertedAndEveryRequestIsARow)
{
    startSheetrix();
    const std::size_t kits = settledKits();

    // One request with the answer expected for it; disposition and body are compared as whole
    // strings.
    struct Case
    {
        const char* name;
        std::string fields;
        std::string disposition;
        std::string body;
    };
    // The order is that of the first rows in the table of expected rows below.
    const Case conversions[] = {
        { "a table", form({ { "title", "Report" }, { "content", Table }, { "format", "ods" } }),
          "attachment; filename=\"Report.ods\"", converted("ods", "Report", Table) },
        { "nothing posted", "", "attachment; filename=\"noname.ods\"",
          converted("ods", "noname", "") },
        // Only the file name loses the slash; the page keeps the title.
        { "a slash", form({ { "title", "a/b" }, { "format", "xlsx" } }),
          "attachment; filename=\"a_b.xlsx\"", converted("xlsx", "a/b", "") },
    };
    // Counts conversions, not requests, because the log lines that expectCleanedUp looks for are
    // numbered that way.
    std::size_t answered = 0;
    for (const Case& c : conversions)
    {
        SCOPED_TRACE(c.name);
        const std::string answer = convert(c.fields);
        ASSERT_EQ("HTTP/1.1 200 OK", statusLine(answer)) << answer << log();
        EXPECT_EQ("application/octet-stream", header(answer, "Content-Type"));
        EXPECT_EQ(c.disposition, header(answer, "Content-Disposition"));
        EXPECT_EQ(c.body, body(answer));
        expectCleanedUp(++answered, kits);
    }

    // Leaves the format out, which means ods, as the row expected for it shows.
    const std::string page = form({ { "title", "v6" }, { "content", Table } });
    const std::string overIpv6 = askOverIpv6(post("/sheetrix", page));
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(overIpv6)) << overIpv6 << log();
    expectCleanedUp(++answered, kits);

    // Refused before any conversion: no file, no broker.
    for (const std::string& format : { std::string("o ds"), std::string("../x"), std::string(),
                                       std::string("abcdefghijk") })
    {
        SCOPED_TRACE(format);
        // A format that is present but empty is refused, while a missing one falls back to ods.
        // The others hold a space, a path and eleven letters.
        const std::string answer = convert(form({ { "title", "bad" }, { "format", format } }));
        EXPECT_EQ(0u, answer.find("HTTP/1.0 400")) << answer;
    }
    // The closing boundary is missing, but Content-Length is exact, so the server has the whole
    // body and refuses it for its form and not for its length.
    const std::string broken = "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nx";
    EXPECT_EQ(0u, ask(routing_e2e::get("/sheetrix", host(),
                                       "Content-Type: multipart/form-data; boundary=b\r\n"
                                       "Content-Length: "
                                           + std::to_string(broken.size()) + "\r\n",
                                       "POST")
                      + broken)
                      .find("HTTP/1.0 400"))
        << log();
    EXPECT_EQ(0u, ask(get("/sheetrix")).find("HTTP/1.0 405")) << log();
    // Answered without a row, in contrast to the GET before it.
    const std::string head = ask(get("/sheetrix", "", "HEAD"));
    EXPECT_EQ(0u, head.find("HTTP/1.0 200 OK")) << head;
    EXPECT_EQ("0", header(head, "Content-Length")) << head;
    // Four conversions were made, so a fifth temporary file would mean that a refused request had
    // got that far.
    EXPECT_TRUE(temporaryFile(answered + 1).empty()) << log();

    // Four conversions, four bad formats, the broken form and the GET make ten rows.
    ASSERT_TRUE(waitRows(10)) << log();
    const std::vector<Row> logged = rows();
    ASSERT_EQ(10u, logged.size());
    // In the order of the requests. The title is "(none)" where no form could be read.
    const struct
    {
        int status;
        const char* sourceIp;
        const char* title;
        const char* msg;
    } expected[] = {
        { 1, "127.0.0.1", "Report", "Convert to 'ods' succeeded." },
        { 1, "127.0.0.1", "noname", "Convert to 'ods' succeeded." },
        { 1, "127.0.0.1", "a/b", "Convert to 'xlsx' succeeded." },
        { 1, "localhost", "v6", "Convert to 'ods' succeeded." },
        { 0, "127.0.0.1", "bad", "No usable format to convert to." },
        { 0, "127.0.0.1", "bad", "No usable format to convert to." },
        { 0, "127.0.0.1", "bad", "No usable format to convert to." },
        { 0, "127.0.0.1", "bad", "No usable format to convert to." },
        { 0, "127.0.0.1", "(none)", "The form could not be read." },
        { 0, "127.0.0.1", "(none)", "No HTTP POST method is used." },
    };
    for (std::size_t i = 0; i < logged.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].status, logged[i].status);
        EXPECT_EQ(expected[i].sourceIp, logged[i].sourceIp);
        EXPECT_EQ(expected[i].title, logged[i].title);
        EXPECT_EQ(expected[i].msg, logged[i].msg);
        // The time differs from run to run, so only its shape is checked.
        EXPECT_TRUE(std::regex_match(logged[i].cost, std::regex("^\\d+ ms\\.$"))) << logged[i].cost;
    }

    // The admin connection reads the same rows.
    auto raw = std::make_unique<RawClient>(_port);
    raw->send(get("/zorv/adminws/Sheetrix",
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"));
    const std::string upgrade = raw->receiveUntil("\r\n\r\n");
    ASSERT_EQ(0u, upgrade.find("HTTP/1.1 101")) << upgrade << log();
    // Sent without a token first, to show that the log is not given out before the login.
    raw->send(Frames::make(Text, "refreshLog"));
    Frames::expectRefusal(*raw, "NotAuthenticated", "refreshLog before auth");

    // The login is tried on a new connection, so nothing of the refused one can play a part.
    raw = std::make_unique<RawClient>(_port);
    raw->send(get("/zorv/adminws/Sheetrix",
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"));
    // The headers have to be read off before the first frame can be taken from the connection.
    raw->receiveUntil("\r\n\r\n");
    raw->send(Frames::make(Text, "auth jwt=" + adminToken("secret")));
    // Sent without waiting for a reply to the login: the first frame that is not a ping must
    // already be the log.
    raw->send(Frames::make(Text, "refreshLog"));
    const std::string reply = Frames::nextNotPing(*raw).payload;
    ASSERT_EQ(0u, reply.find("logData [")) << reply;
    const Poco::JSON::Array::Ptr array =
        Poco::JSON::Parser().parse(reply.substr(8)).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(logged.size(), array->size());
    const Poco::JSON::Object::Ptr first = array->getObject(0);
    EXPECT_EQ(1, first->getValue<int>("status"));
    EXPECT_EQ("Report", first->getValue<std::string>("title"));
    EXPECT_EQ("127.0.0.1", first->getValue<std::string>("source_ip"));
    EXPECT_EQ(logged[0].cost, first->getValue<std::string>("cost"));
    // Checked on the raw text, because the order of the keys is lost once the reply is parsed.
    EXPECT_EQ(0u, reply.find("logData [{\"cost\":")) << reply;
    EXPECT_TRUE(std::regex_search(
        reply, std::regex("\"rec_id\":1,\"source_ip\":\"127\\.0\\.0\\.1\",\"status\":1,"
                          "\"timestamp\":\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\","
                          "\"title\":\"Report\"\\}")))
        << reply;
}

TEST_F(Sheetrix, KitFailuresAreAnsweredAndRecordedAsFailures)
{
    // kind is used twice: as the X-ERROR-KIND header and as the end of the message in the row.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string config;
        const char* status;
        const char* kind;
    } cases[] = {
        { "save failure", { { "SORVANE_DEVKIT_SAVEAS_FAILURE", "1" } }, "", "HTTP/1.1 500",
          "savefailed" },
        { "load failure", { { "SORVANE_DEVKIT_LOAD_FAILURE", "1" } }, "", "HTTP/1.1 500",
          "faileddocloading" },
        { "hanging kit", { { "SORVANE_DEVKIT_NO_LOAD_ANSWER", "1" } },
          "<per_document><limit_convert_secs>2</limit_convert_secs></per_document>",
          "HTTP/1.1 504", "docexpired" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case needs a server of its own, since the switches reach the kits through the
        // environment at the start.
        startSheetrix(c.config, c.env);
        const std::size_t kits = settledKits();
        const std::string answer =
            convert(form({ { "title", "Broken" }, { "content", Table } }));
        EXPECT_EQ(0u, answer.find(c.status)) << answer << log();
        EXPECT_EQ(c.kind, header(answer, "X-ERROR-KIND")) << answer;
        ASSERT_TRUE(waitRows(1)) << log();
        const std::vector<Row> logged = rows();
        ASSERT_EQ(1u, logged.size());
        EXPECT_EQ(0, logged[0].status);
        EXPECT_EQ("Broken", logged[0].title);
        // status + 9 skips "HTTP/1.1 ", so the first case expects "Convert to 'ods' failed: 500
        // savefailed."
        EXPECT_EQ(std::string("Convert to 'ods' failed: ") + (c.status + 9) + ' ' + c.kind + '.',
                  logged[0].msg);
        expectCleanedUp(1, kits);
        // Called by hand between the rounds, before the directories are removed; the test
        // framework calls it once more at the end of the test.
        TearDown();
        // Takes log.db with it. Otherwise the second case would find the first one's row:
        // waitRows(1) would return at once and the exact count would be wrong.
        std::filesystem::remove_all(rootDir());
        std::filesystem::remove_all(kitDir());
    }
}

// The framework's conversion for any module: without a loaded callback the broker saves at once.
TEST_F(Sheetrix, AModuleWithoutCallbackGetsItsFileSavedAtOnce)
{
    // Installed before startSheetrix(), which starts the server with both modules in place.
    installLibrary("e2e_plainconvert.so", "plainconvert.so");
    describe("plain.xml", description("plain", "/plain", "plainconvert.so"));
    startSheetrix();
    const std::size_t kits = settledKits();

    const std::string answer = ask(post("/plain?format=odt", "plain bytes"));
    ASSERT_EQ("HTTP/1.1 200 OK", statusLine(answer)) << answer << log();
    EXPECT_EQ("attachment; filename=\"plain.odt\"", header(answer, "Content-Disposition"));
    // The posted bytes arrive unchanged, with no page around them and no commands behind them.
    EXPECT_EQ("converted to odt with options []\nplain bytes", body(answer));
    // Checked step by step here, since expectCleanedUp also wants the temporary file's name from
    // the Sheetrix module's log line.
    EXPECT_TRUE(daemon_test::waitFor(
        [&] { return occurrences("Clean 1 Document Broker, leaving 0.") >= 1; },
        std::chrono::seconds(60)))
        << log();
    EXPECT_TRUE(daemon_test::waitFor([&] { return _daemon->kitPids().size() == kits; }));
    // Stricter than for Sheetrix: no command of any kind may have reached a kit.
    EXPECT_EQ(std::string::npos, kitsReceived().find(".uno:")) << kitsReceived();
}
