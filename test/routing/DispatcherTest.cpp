/*
 * Sends raw HTTP text to a ClientRequestDispatcher over a socket pair and compares the bytes that
 * come back. An exchange reads until the server closes, so each request takes a new connection and
 * a surplus answer would show up in the comparison. Settings are process-wide statics: the
 * fixture's SetUp resets some of them, and tests that change others put them back where later
 * tests depend on them. The later tests cover idle timeouts, split heads, log contents, and the
 * limits on body size and on memory shared between connections.
 */
#include "DispatcherHarness.hpp"

#include <fstream>
#include <iterator>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "../support/WaitFor.hpp"
#include "../support/Frames.hpp"
#include "BufferedRequests.hpp"
#include "DocBrokerRegistry.hpp"
#include "HttpReplies.hpp"
#include "ProcUtil.hpp"
#include "Storage.hpp"
#include "RandomUtil.hpp"
#include "VersionInfo.hpp"

namespace
{
// Taken from the server's own function, so the expected answers follow the version of the build.
std::string agent()
{
    return HttpReplies::wopiAgent();
}

// The refusal for a request that matches no route or has an unusable head. The status line has no
// reason phrase, and the body is empty.
std::string badRequestWithVersion()
{
    return "HTTP/1.1 400\r\nDate: DATE\r\nUser-Agent: " + agent() + "\r\nContent-Length: 0\r\n\r\n";
}

// The refusal sent after an exception while handling a request. It differs from
// badRequestWithVersion() only in the agent text, which is how the tests tell the two paths apart.
const std::string BadRequestAfterException
    = "HTTP/1.1 400\r\nDate: DATE\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: 0\r\n\r\n";

// extra holds whole header lines, each with its own line end. The final line break closes the
// head, so a body can simply be appended to the result, as in get("/", chunked) + "0\r\n\r\n".
std::string get(const std::string& uri, const std::string& extra = std::string(),
                const std::string& method = "GET")
{
    return method + ' ' + uri + " HTTP/1.1\r\nHost: office.example:9980\r\n" + extra + "\r\n";
}

// An answer without a blank line gives the same empty string as one with an empty body.
std::string body(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string versionHash()
{
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    return hash;
}
} // namespace

TEST_F(DispatcherTest, RootAnswersGetAndHead)
{
    // HEAD must announce the two bytes of "OK" and send none of them, so both methods share this
    // head.
    const std::string head = "HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + agent()
                             + "\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\n";
    EXPECT_EQ(head + "OK", withoutDates(connect()->exchange(get("/"))));
    EXPECT_EQ(head, withoutDates(connect()->exchange(get("/", "", "HEAD"))));
    // Other methods are no fixed endpoint; the type is empty, so nothing else takes them.
    EXPECT_EQ(badRequestWithVersion(), withoutDates(connect()->exchange(get("/", "", "POST"))));
}

TEST_F(DispatcherTest, RobotsVersionAndCapabilities)
{
    // The length is 14 bytes for the first line and 12 for the second, line ends included.
    const std::string robots = connect()->exchange(get("/robots.txt"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nLast-Modified: DATE\r\nUser-Agent: " + agent()
                  + "\r\nContent-Length: 26\r\nContent-Type: text/plain\r\n\r\n"
                    "User-agent: *\nDisallow: /\n",
              withoutDates(robots));

    // The kit's version is handed over as JSON text and must come out as a nested object, not as a
    // quoted string; getObject below relies on that.
    ZORVWSD::setCVKitVersion("{ \"ProductName\": \"Kit\" }");
    const std::string version = connect()->exchange(get("/hosting/version"));
    EXPECT_NE(std::string::npos, version.find("Content-Type: application/json\r\n"
                                              "X-Content-Type-Options: nosniff\r\n\r\n"));
    EXPECT_EQ(std::string::npos, version.find("Date:"));
    Poco::JSON::Object::Ptr json
        = Poco::JSON::Parser().parse(body(version)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(versionHash(), json->getObject("zorvserver")->getValue<std::string>("Hash"));
    EXPECT_EQ("Kit", json->getObject("cvkitversion")->getValue<std::string>("ProductName"));

    // Needs no cleanup, because SetUp clears the flag before the next test.
    ZORVWSD::IsProxyPrefixEnabled = true;
    const std::string caps = body(connect()->exchange(get("/hosting/capabilities")));
    // Position 0 pins convert-to as the first member. It is unavailable because SetUp turns the
    // setting off.
    EXPECT_EQ(0u, caps.find("{\"convert-to\":{\"available\":false},")) << caps;
    EXPECT_NE(std::string::npos, caps.find("\"hasProxyPrefix\":true")) << caps;
    EXPECT_NE(std::string::npos, caps.find("\"productVersionHash\":\"" + versionHash() + "\""));
}

TEST_F(DispatcherTest, ConvertToIsAvailableToTrustedClientsWhenEnabled)
{
    // Opens a new connection for each question, with the given address recorded as its peer.
    const auto available = [this](const std::string& address, const std::string& extra)
    {
        const std::string caps = body(connect(address)->exchange(get("/hosting/capabilities", extra)));
        return caps.find("\"available\":true") != std::string::npos;
    };
    // The address is on the configured list, but the feature itself is still switched off.
    EXPECT_FALSE(available("127.0.0.1", ""));

    // Takes effect on the next request. The host list, by contrast, is read once per process, so
    // it could not be changed here.
    RoutingApplication::get().settings().setString("convert_to", "true");
    EXPECT_TRUE(available("127.0.0.1", ""));
    // The list goes on past an empty entry.
    EXPECT_TRUE(available("192.168.1.7", ""));
    // Being enabled is not enough: an unlisted peer is refused. With X-Forwarded-For, the
    // addresses in the header have to pass as well as the peer.
    EXPECT_FALSE(available("203.0.113.9", ""));
    EXPECT_TRUE(available("127.0.0.1", "X-Forwarded-For: 192.168.1.7, 127.0.0.1\r\n"));
    EXPECT_FALSE(available("127.0.0.1", "X-Forwarded-For: 127.0.0.1, not-a-host.invalid\r\n"));

    // A Host header naming an allowed WOPI host admits nobody: only the peer address counts,
    // matched as it stands.
    StorageBase::WopiEnabled = true;
    // Entries are patterns, hence the escaped dots.
    StorageBase::WopiHosts.allow("wopi\\.example");
    StorageBase::WopiHosts.allow("198\\.51\\.100\\.4");
    // Written out by hand because get() always sends its own Host header.
    const std::string caps = body(connect("203.0.113.9")->exchange(
        "GET /hosting/capabilities HTTP/1.1\r\nHost: wopi.example\r\n\r\n"));
    EXPECT_NE(std::string::npos, caps.find("\"available\":false")) << caps;
    // Shows that the WOPI list does count: this peer is admitted by its address, which is on that
    // list only.
    EXPECT_TRUE(available("198.51.100.4", ""));
    // SetUp does not reset the WOPI settings, so they are cleared here before another test sees
    // them.
    StorageBase::WopiEnabled = false;
    StorageBase::WopiHosts.clear();
}

TEST_F(DispatcherTest, TheAdminSocketRouteRefusesWithOneEmptyAnswer)
{
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    // The first two cases are enabled but ask for no WebSocket upgrade, and get 400. The last one
    // asks properly while the admin console is disabled, and gets 403.
    const struct
    {
        bool enabled;
        std::string request;
        std::string answer;
    } cases[] = {
        { true, get("/zorv/adminws"), "HTTP/1.1 400 Bad Request\r\n" },
        { true, get("/zorv/adminws", "Upgrade: h2c\r\n"), "HTTP/1.1 400 Bad Request\r\n" },
        { false, get("/zorv/adminws", upgrade), "HTTP/1.1 403 Forbidden\r\n" },
    };
    for (const auto& c : cases)
    {
        ZORVWSD::AdminEnabled = c.enabled;
        EXPECT_EQ(c.answer + "Content-Length: 0\r\nConnection: close\r\n\r\n",
                  connect()->exchange(c.request))
            << c.request;
    }
}

TEST_F(DispatcherTest, UnknownResources)
{
    ZORVWSD::AdminEnabled = true;
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    // withVersion tells which refusal is due: true when no route matches, false when a handler
    // throws. Fixed endpoints match exactly, so a query on robots.txt, a HEAD for the version or a
    // trailing slash on capabilities is already unknown.
    const struct
    {
        std::string request;
        bool withVersion;
    } cases[] = {
        { get("/robots.txt?x=1"), true },
        { get("/hosting/version", "", "HEAD"), true },
        { get("/hosting/capabilities/"), true },
        { get("/nothing/here"), true },
        { get("/zorv/doc/notws", upgrade), true },
        // Below a document without an upgrade: the request handler refuses it.
        { get("/zorv/file%3A%2F%2F%2Fd.odt/ws"), false },
        { get("/zorv/convert-to/pdf", "Content-Length: 0\r\n", "POST"), false },
        // A bad escape.
        { get("/zorv/file%zz/ws"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.withVersion ? badRequestWithVersion() : BadRequestAfterException,
                  withoutDates(connect()->exchange(c.request)))
            << c.request;
    // The web client's route reaches the file server, which has nothing cached here.
    EXPECT_EQ("HTTP/1.1 404", connect()->exchange(get("/vistrel/h/vistrel.html")).substr(0, 12));
}

TEST_F(DispatcherTest, DocumentWebSocketThatCannotGoOnIsClosedAfterTheHandshake)
{
    const std::string internal = "error: cmd=internal kind=load";
    // The numbers are the connection limit and then the document limit. The test uses 0 and 7, so
    // swapped values would be noticed.
    const std::string limit = "error: cmd=socket kind=hardlimitreached params=0,7";
    const struct
    {
        unsigned maxConnections;
        std::string uri;
        std::string error;
    } cases[] = {
        // No connection is left: refused before the document is looked at.
        { 0, "/zorv/file%3A%2F%2F%2Fd.odt/ws", limit },
        // A document URI without a path has no key.
        { 2, "/zorv/http%3A%2F%2Fhost/ws", internal },
    };
    // SetUp leaves these two limits alone, so the test saves them and restores them at its end.
    const unsigned maxConnections = ZORVWSD::MaxConnections;
    const unsigned maxDocuments = ZORVWSD::MaxDocuments;
    ZORVWSD::MaxDocuments = 7;
    for (const auto& test : cases)
    {
        ZORVWSD::MaxConnections = test.maxConnections;
        // The upgrade itself succeeds with 101. The error can only follow as WebSocket frames,
        // because an HTTP status can no longer be sent.
        const std::string answer = connect()->exchange(
            get(test.uri, "Upgrade: websocket\r\nConnection: Upgrade\r\n"));
        const std::size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << answer;
        EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
        // Exactly two frames may follow the head: a text frame (opcode 1) with the error, then a
        // close frame (opcode 8) with status 1001, "going away", and the same text as its reason.
        EXPECT_EQ(answer.substr(end + 4),
                  Frames::make(1, test.error, true, false)
                      + Frames::make(8, Frames::closePayload(1001, test.error), true, false))
            << test.uri;
        // Server threads use this map too, so it is read under its mutex. A refused request must
        // not leave a document entry behind.
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        EXPECT_TRUE(DocBrokers.empty()) << test.uri;
    }
    ZORVWSD::MaxConnections = maxConnections;
    ZORVWSD::MaxDocuments = maxDocuments;
}

TEST_F(DispatcherTest, ServiceRootAndProxyPrefix)
{
    ZORVWSD::ServiceRoot = "/office";
    // With a service root set, a path outside it is refused. Inside it the root is stripped first,
    // so "/office/" is served like "/".
    EXPECT_EQ(BadRequestAfterException, withoutDates(connect()->exchange(get("/other/"))));
    EXPECT_EQ("OK", body(connect()->exchange(get("/office/"))));

    ZORVWSD::ServiceRoot.clear();
    const std::string proxied = "ProxyPrefix: https://front.example/px/\r\n";
    // The path alone would be served; the ProxyPrefix header makes the request fail while the
    // feature is off.
    EXPECT_EQ(BadRequestAfterException, withoutDates(connect()->exchange(get("/", proxied))));
    ZORVWSD::IsProxyPrefixEnabled = true;
    EXPECT_EQ(BadRequestAfterException,
              withoutDates(connect("203.0.113.9")->exchange(get("/", proxied))));
    EXPECT_EQ("OK", body(connect("127.0.0.1")->exchange(get("/", proxied))));
    EXPECT_EQ("OK", body(connect("::ffff:127.0.0.1")->exchange(get("/", proxied))));
    EXPECT_EQ(BadRequestAfterException,
              withoutDates(connect("::ffff:10.0.0.1")->exchange(get("/", proxied))));
}

TEST_F(DispatcherTest, Metrics)
{
    // The admin console is off after SetUp, and then the metrics route refuses before it asks for
    // credentials.
    EXPECT_EQ(BadRequestAfterException,
              withoutDates(connect()->exchange(get("/sorvane/getMetrics"))));
    ZORVWSD::AdminEnabled = true;
    // Credentials are sent but not accepted under this configuration, so the answer is the Basic
    // challenge.
    EXPECT_EQ("HTTP/1.1 401 \r\nContent-Type: text/html charset=UTF-8\r\nDate: DATE\r\n"
              "User-Agent: "
                  + agent() + "\r\nWWW-authenticate: Basic realm=\"online\"\r\n\r\n",
              withoutDates(connect()->exchange(
                  get("/sorvane/getMetrics", "Authorization: Basic YWRtaW46YWRtaW4=\r\n"))));
}

TEST_F(DispatcherTest, Discovery)
{
    // Our own discovery file in the file-server root; none beside the program.
    TempDir root;
    std::ifstream source(std::string(TEST_SRC_DIR) + "/fixture/www/discovery.xml");
    root.write("www/discovery.xml", std::string(std::istreambuf_iterator<char>(source),
                                                std::istreambuf_iterator<char>()));
    ZORVWSD::FileServerRoot = root / "www";
    // Points at a directory that holds no discovery file, so the copy under the file-server root
    // is the one that gets used.
    Util::setApplicationPath(root / "bin");
    ClientRequestDispatcher::StaticFileContentCache.clear();
    // The file exists, yet the request fails: the route serves from the cache, which was just
    // emptied, and does not load the file on demand.
    EXPECT_EQ(BadRequestAfterException,
              withoutDates(connect()->exchange(get("/hosting/discovery"))));

    // Building the document also fills the two extension sets checked next. It is stored with its
    // placeholders, and each request then fills in its own server URL.
    ClientRequestDispatcher::StaticFileContentCache["discovery.xml"]
        = ClientRequestDispatcher::getDiscoveryXML();
    EXPECT_EQ(1u, ZORVWSD::EditFileExtensions.count("odt"));
    EXPECT_EQ(1u, ZORVWSD::ViewWithCommentsFileExtensions.count("pdf"));

    // The closing quote ends the attribute, so a match proves that nothing follows the question
    // mark.
    const std::string editor = "/vistrel/" + versionHash() + "/vistrel.html?\"";
    const std::string answer = connect()->exchange(get("/hosting/discovery"));
    EXPECT_NE(std::string::npos, answer.find("Content-Type: text/xml\r\n"
                                             "X-Content-Type-Options: nosniff\r\n\r\n"));
    // No server name is configured, so the URL comes from the Host header that get() sends.
    EXPECT_NE(std::string::npos, answer.find("\"http://office.example:9980" + editor)) << answer;
    EXPECT_NE(std::string::npos,
              answer.find("\"http://office.example:9980/hosting/capabilities\""));
    EXPECT_EQ(std::string::npos, answer.find("%SRV_URI%"));
    EXPECT_EQ(std::string::npos, answer.find("proof-key"));
    // The 16 skips "Content-Length: ". The length has to be that of the filled text, as replacing
    // the placeholders changes the size of the cached one.
    EXPECT_EQ(std::to_string(body(answer).size()),
              answer.substr(answer.find("Content-Length: ") + 16,
                            answer.find("\r\n", answer.find("Content-Length: ")) - answer.find("Content-Length: ") - 16));

    // The trailing slash is the same document.
    EXPECT_EQ(body(answer), body(connect()->exchange(get("/hosting/discovery/"))));

    // A Host that is no host[:port] never reaches the document.
    const std::string forged = connect()->exchange(
        "GET /hosting/discovery HTTP/1.1\r\nHost: x\"><evil a=\"\r\n\r\n");
    EXPECT_EQ(std::string::npos, forged.find("evil")) << forged;
    // With the Host unusable, the URL is built from localhost instead.
    EXPECT_NE(std::string::npos, forged.find("\"http://localhost:")) << forged;

    // TLS termination turns the scheme to https, the configured name wins over the Host header,
    // and the service root goes in front of the path.
    ZORVWSD::SSLTermination.set(true);
    ZORVWSD::ServerName = "public.example";
    ZORVWSD::ServiceRoot = "/office";
    EXPECT_NE(std::string::npos, connect()
                                     ->exchange(get("/office/hosting/discovery"))
                                     .find("\"https://public.example/office" + editor));

    ZORVWSD::IsProxyPrefixEnabled = true;
    const std::string proxied = connect()->exchange(
        get("/office/hosting/discovery", "ProxyPrefix: https://front.example/px/9980\r\n"));
    // The server name and service root are still set, but the proxy's address replaces both. The
    // default peer of connect() is loopback, which the header requires.
    EXPECT_NE(std::string::npos, proxied.find("\"https://front.example/px/9980" + editor))
        << proxied;
}

TEST_F(DispatcherTest, Favicon)
{
    TempDir root;
    ZORVWSD::FileServerRoot = root.path();
    // Two places are searched, the program's directory and the file-server root. Neither has an
    // icon yet, so the first request fails.
    Util::setApplicationPath(root.path() + "/bin");
    EXPECT_EQ(BadRequestAfterException, withoutDates(connect()->exchange(get("/favicon.ico"))));

    root.write("favicon.ico", "root-icon");
    std::string answer = connect()->exchange(get("/favicon.ico"));
    EXPECT_EQ("root-icon", body(answer));
    EXPECT_NE(std::string::npos, answer.find("Content-Type: image/vnd.microsoft.icon\r\n"));
    // 11059200 seconds are 128 days.
    EXPECT_NE(std::string::npos, answer.find("Cache-Control: max-age=11059200\r\n"));

    root.write("bin/favicon.ico", "program-icon");
    // The icon beside the program wins over the one in the root. It is found although the root's
    // icon was served a moment ago, so the earlier choice is not kept.
    EXPECT_EQ("program-icon", body(connect()->exchange(get("/favicon.ico"))));
}

TEST_F(DispatcherTest, BrokenRequestsAreAnsweredAndClosed)
{
    // A head that never ends.
    auto huge = connect();
    // No blank line is ever sent, so the server has to refuse on size alone and cannot wait for
    // the end of the head.
    huge->send("GET / HTTP/1.1\r\nHost: h\r\nX-Filler: " + std::string(70 * 1024, 'a'));
    EXPECT_EQ(badRequestWithVersion(), withoutDates(huge->receiveAll()));

    // A complete head that is too large.
    EXPECT_EQ(badRequestWithVersion(),
              withoutDates(connect()->exchange(get("/", "X-Filler: " + std::string(70 * 1024, 'b')
                                                            + "\r\n"))));

    // A head that cannot be read.
    const std::string malformed
        = connect()->exchange(std::string(40, 'G') + " / HTTP/1.1\r\nHost: h\r\n\r\n");
    // The 40-letter method is longer than the request reader accepts. Only the start of the answer
    // is pinned here.
    EXPECT_EQ(0u, malformed.find("HTTP/1.1 400")) << malformed;

    // TLS on a plain-text port.
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    // The length 11 is passed explicitly because the bytes contain zeros, where a C string would
    // end.
    EXPECT_EQ(badRequestWithVersion(), withoutDates(connect()->exchange(hello)));
}

TEST_F(DispatcherTest, IdleConnectionsAreClosedAndOthersServed)
{
    // Short enough for the test to sit through; TearDown puts the usual 60 seconds back.
    ClientRequestDispatcher::IdleTimeout = std::chrono::milliseconds(300);
    auto partial = connect();
    auto silent = connect();
    partial->send("GET / HTTP/1.1\r\nHost: h\r\n");

    // Meanwhile another connection is served at once.
    EXPECT_EQ("OK", body(connect()->exchange(get("/"))));

    // A peer that sent part of a head gets an answer before the close. One that sent nothing is
    // closed without a single byte.
    EXPECT_EQ(badRequestWithVersion(), withoutDates(partial->receiveAll()));
    EXPECT_EQ("", silent->receiveAll());
}

TEST_F(DispatcherTest, HeadInTwoPacketsIsAnsweredOnce)
{
    auto client = connect();
    // The cut falls inside a header name, so the first packet cannot be taken for a complete head.
    client->send("GET / HTTP/1.1\r\nHo");
    EXPECT_FALSE(client->readable(200));
    client->send("st: h\r\n\r\n");
    // Comparing the whole remainder also rules out a second answer, which would follow the "OK".
    EXPECT_EQ("OK", body(client->receiveAll()));
}

TEST_F(DispatcherTest, ConnectionIdsCount)
{
    // Read before connecting: the next dispatcher takes this number and the one after it takes the
    // next. Nothing else may open a connection in between.
    const uint64_t first = ZORVWSD::NextConnectionId;
    // Both clients stay open to the end. The fixture holds its dispatchers weakly, and a closed
    // one would report an empty id.
    auto a = connect();
    auto b = connect();
    // The two newest entries of the list, in the order of connecting. The 3 is a minimum width, so
    // short numbers are padded.
    EXPECT_EQ(Util::encodeId(first, 3), dispatcherId(_dispatchers.size() - 2));
    EXPECT_EQ(Util::encodeId(first + 1, 3), dispatcherId(_dispatchers.size() - 1));
    EXPECT_GE(dispatcherId(_dispatchers.size() - 1).size(), 3u);
}

TEST_F(DispatcherTest, TokensStayOutOfTheLog)
{
    // Captures at trace level, so the detailed lines that may quote a URI are searched as well.
    LogCapture capture("trace");
    // Here the token sits inside the encoded document URI, where %3F and %3D stand for "?" and
    // "=". A filter that looks only at the request's own query would miss it.
    const std::string doc = "/zorv/https%3A%2F%2Fh%2Fwopi%2Ffiles%2F1%3Faccess_token%3Dsecret1/ws";
    connect()->exchange(get(doc + "?access_token=secret2&access_header=secret3"));
    connect()->exchange(get(doc + "/x?access_token=secret4", "Upgrade: websocket\r\n"));
    connect()->exchange(get("/nothing?access_token=secret5"));
    // The broken escapes, %zz here and %G0 in the next request, take the error path, which logs
    // the request in its own way and must hide the tokens too.
    connect()->exchange(get("/zorv/file%zz%3Faccess_token%3Dsecret6/ws?access_token=secret7"));
    connect()->exchange(get("/zorv/doc/ws?access_token=secret8&x=%G0"));
    // Encoded twice: in a WOPISrc's own query, in the path and in the query.
    connect()->exchange(get("/zorv/h%3FWOPISrc%3Dw%253Faccess_token%253DsecretA%2526n%253D1/ws"));
    // One decoding gives h?WOPISrc=w%3Faccess_token%3DsecretB; the token's name and value appear
    // plainly only after a second one.
    connect()->exchange(get("/nothing?WOPISrc=h%3FWOPISrc%3Dw%253Faccess_token%253DsecretB"));
    std::size_t lines = 0;
    for (const std::string& line : capture.lines())
    {
        ++lines;
        for (const char* secret : { "secret1", "secret2", "secret3", "secret4", "secret5", "secret6",
                                    "secret7", "secret8", "secretA", "secretB" })
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
    // These last checks keep the loop from passing on an empty log, and show that both the
    // exception path and the unknown-resource path wrote their messages.
    EXPECT_GT(capture.count("Exception while processing incoming request"), 0u);
    EXPECT_GT(capture.count("Unknown resource"), 0u);
    EXPECT_GT(lines, 0u);
}

TEST_F(DispatcherTest, OneAnswerPerConnectionThatCloses)
{
    // The first answer closes the connection: what follows it is not served.
    const std::string twice = connect()->exchange(get("/") + get("/robots.txt"));
    // rfind looks for the last status line, so position 0 means there is only one.
    EXPECT_EQ(0u, twice.rfind("HTTP/1.1 ")) << twice;
    EXPECT_EQ("OK", body(twice));

    // A chunked body is read whole before the route refuses it.
    const std::string chunked = connect()->exchange(
        get("/zorv/convert-to/pdf", "Transfer-Encoding: chunked\r\n", "POST") + "3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(BadRequestAfterException, withoutDates(chunked));
}

namespace
{
/// The status line of an answer.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

/// Upload limits small enough for a test, restored afterwards.
class BodyLimitsTest : public DispatcherTest
{
protected:
    void SetUp() override
    {
        DispatcherTest::SetUp();
        // The limits are statics of the process and would otherwise leak into later tests.
        // MaxBytes is saved here too because one test lowers it.
        _savedUpload = ClientRequestDispatcher::MaxUploadSize;
        _savedCap = BufferedRequests::MaxBytes;
        ClientRequestDispatcher::MaxUploadSize = 4096;
    }

    void TearDown() override
    {
        // Comes first because it joins the poll thread; after that, no server thread is using the
        // limits while they are put back.
        DispatcherTest::TearDown();
        ClientRequestDispatcher::MaxUploadSize = _savedUpload;
        BufferedRequests::MaxBytes = _savedCap;
    }

private:
    uint64_t _savedUpload = 0;
    uint64_t _savedCap = 0;
};

// Writes each size in hexadecimal, as chunked coding requires, so 1000 becomes 3e8. The closing
// zero chunk is left out, which lets callers add it or keep the body unfinished.
std::string chunks(std::size_t count, std::size_t size)
{
    std::string body;
    for (std::size_t i = 0; i < count; ++i)
        body += Util::encodeId(size, 1) + "\r\n" + std::string(size, 'c') + "\r\n";
    return body;
}
} // namespace

TEST_F(BodyLimitsTest, EachRouteTakesTheBodyItCanUse)
{
    const std::string length = "Content-Length: ";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string form = "/vistrel/h/vistrel.html";
    const struct
    {
        const char* name;
        /// Sent whole; a body announced and not sent is never waited for.
        std::string request;
        // The whole status line is compared. The bare "HTTP/1.1 400" comes from the dispatcher or
        // a request handler, while "400 Bad Request" is the answer to chunk framing that cannot be
        // read.
        std::string status;
    } cases[] = {
        { "fixed endpoint, no body", get("/", length + "0\r\n"), "HTTP/1.1 200 OK" },
        { "fixed endpoint, empty chunked body", get("/", chunked) + "0\r\n\r\n",
          "HTTP/1.1 200 OK" },
        { "fixed endpoint with a body", get("/", length + "5\r\n"), "HTTP/1.1 413 Payload Too Large" },
        { "fixed endpoint with chunk data", get("/robots.txt", chunked) + "1\r\nx\r\n",
          "HTTP/1.1 413 Payload Too Large" },
        { "download with a body", get("/zorv/doc/download/1", length + "5\r\n", "POST"),
          "HTTP/1.1 413 Payload Too Large" },
        // Refused whatever the body: at once, with the dispatcher's own answers.
        { "unknown resource", get("/nothing", length + "100000000\r\n", "POST"), "HTTP/1.1 400" },
        { "unknown request below zorv", get("/zorv/doc/nothing", length + "100000000\r\n", "POST"),
          "HTTP/1.1 400" },
        { "proxy prefix not enabled",
          get("/", "ProxyPrefix: https://front.example/\r\n" + length + "100000000\r\n"),
          "HTTP/1.1 400" },
        // Upload routes take up to the upload limit; their seams refuse what they get.
        { "upload over the limit", get("/zorv/convert-to/pdf", length + "4097\r\n", "POST"),
          "HTTP/1.1 413 Payload Too Large" },
        { "upload within the limit",
          get("/zorv/convert-to/pdf", length + "4096\r\n", "POST") + std::string(4096, 'u'),
          "HTTP/1.1 400" },
        { "chunked upload over the limit",
          get("/zorv/doc/insertfile", chunked, "POST") + chunks(5, 1000),
          "HTTP/1.1 413 Payload Too Large" },
        { "chunked upload within the limit",
          get("/zorv/doc/insertfile", chunked, "POST") + chunks(4, 1000) + "0\r\n\r\n",
          "HTTP/1.1 400" },
        { "overlong chunk size line",
          get("/zorv/convert-to", chunked, "POST") + "1;" + std::string(5000, 'e') + "\r\n",
          "HTTP/1.1 400 Bad Request" },
        { "clipboard within the limit",
          get("/zorv/clipboard?WOPISrc=x", length + "3\r\n", "POST") + "abc", "HTTP/1.1 400" },
        // A page's form is small.
        { "form over its limit", get(form, length + "1048577\r\n", "POST"),
          "HTTP/1.1 413 Payload Too Large" },
        { "form within its limit", get(form, length + "2\r\n", "POST") + "a=", "HTTP/1.1 404" },
    };
    // Against the limit of 4096, a declared length of 4097 is refused before any body arrives,
    // while exactly 4096 passes. Chunked bodies are judged by their data: five chunks of 1000 make
    // 5000 and are refused, four make 4000 and reach the route.
    for (const auto& c : cases)
        EXPECT_EQ(c.status, statusLine(connect()->exchange(c.request))) << c.name;
}

TEST_F(BodyLimitsTest, BodiesBeingReadDoNotHoldOthersUp)
{
    // 64 MiB is 67108864 bytes, so the length announced by the second upload is one byte too many.
    ClientRequestDispatcher::MaxUploadSize = 64 * 1024 * 1024;
    auto chunkedUpload = connect();
    // Each one-byte chunk takes 6 bytes on the wire, which makes 120000 bytes of many tiny pieces
    // for the server to parse. No last chunk follows, so the request stays open.
    chunkedUpload->send(get("/zorv/convert-to/pdf", "Transfer-Encoding: chunked\r\n", "POST")
                        + chunks(20000, 1));
    auto oversized = connect();
    oversized->send(get("/zorv/convert-to/pdf", "Content-Length: 67108865\r\n", "POST"));

    EXPECT_EQ("OK", body(connect()->exchange(get("/"))));
    // Refused from the announced length, although not one byte of the body was sent.
    EXPECT_EQ("HTTP/1.1 413 Payload Too Large", statusLine(oversized->receiveAll()));
    // The upload is still incomplete, so nothing may have been answered. The second half and the
    // zero chunk below finish it.
    EXPECT_FALSE(chunkedUpload->readable(0));

    chunkedUpload->send(chunks(20000, 1) + "0\r\n\r\n");
    EXPECT_EQ(BadRequestAfterException, withoutDates(chunkedUpload->receiveAll()));
}

TEST_F(BodyLimitsTest, BufferedRequestsShareOneCap)
{
    // The cap counts all connections together. One request of 120000 bytes fits, but two parts of
    // 80000 make 160000 and do not.
    BufferedRequests::MaxBytes = 150000;
    // Raised above the fixture's 4096, or the requests would be refused with 413 before the shared
    // cap matters.
    ClientRequestDispatcher::MaxUploadSize = 1024 * 1024;
    // Measured as a base, so the test does not depend on the count being zero when it starts.
    const uint64_t before = BufferedRequests::held();
    const std::string head = get("/zorv/convert-to/pdf", "Content-Length: 120000\r\n", "POST");

    auto first = connect();
    first->send(head + std::string(80000, 'a'));
    // The server reads on its own thread. Without this wait the second request could be counted
    // first, and the wrong one would be refused.
    ASSERT_TRUE(testsupport::waitFor([&] { return BufferedRequests::held() >= before + 80000; }));

    // Another unfinished request would pass the cap.
    auto second = connect();
    second->send(head + std::string(80000, 'b'));
    // The status is 503 and not 413: the request is within its own limit, and only the memory
    // shared with others is short.
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", statusLine(second->receiveAll()));

    // Small requests still fit, and the first request goes on.
    EXPECT_EQ("OK", body(connect()->exchange(get("/"))));
    // Completes the announced 120000 bytes. They fit under the cap again because the refused
    // request no longer takes a share.
    first->send(std::string(40000, 'a'));
    EXPECT_EQ(BadRequestAfterException, withoutDates(first->receiveAll()));

    first.reset();
    second.reset();
    // The count drops on the server's thread after the clients close, hence the wait. Returning
    // exactly to the base shows that both the served and the refused request gave back what they
    // held.
    EXPECT_TRUE(testsupport::waitFor([&] { return BufferedRequests::held() == before; }));
}
