// A WOPI document on the test host loaded as a browser loads it: the permissions and the WOPI
// information message at admission, the lock, the conflict between two loads, the kit's load
// line and the read-only filter on the way to the kit.
#include <algorithm>

#include "../support/TestCertificate.hpp"
#include "DocumentLoadFixture.hpp"

using document_e2e::DocumentClient;
using document_e2e::itemNames;
using document_e2e::itemValue;
using document_e2e::loadItems;

namespace
{
// Opens WOPI documents through a running server as a browser client would, and compares what the
// client receives with what the kit logs and what the test host records. A test starts the server,
// registers a document and its file information with wopiDocument, and then connects with
// admitted, or with connect where the load is meant to fail. Frames of the admission are looked up
// by prefix with frame and frameAt, while waitText waits for later ones. Server settings have to
// be in place before startLoadServer, and scripted host answers before the client connects,
// because the load itself already triggers the host requests.
class DocumentLoadWopi : public DocumentLoadFixture
{
};

/// The member names of the "wopi: " message in the order sent.
std::vector<std::string> wopiKeys(const std::string& message)
{
    // The 6 is the length of "wopi: ", so parsing starts at the JSON object. The parser has to
    // keep the order of members, or the sorting checks would test the parser and not the server.
    return document_e2e::orderedObject(message.substr(6))->getNames();
}
} // namespace

TEST_F(DocumentLoadWopi, WritableDocumentGetsPermFileModeWopiAndLastModTime)
{
    startLoadServer();
    const std::string docUri = wopiDocument("report.odt", writer());
    auto client = admitted(docUri);
    EXPECT_EQ(frame(*client, "perm: "), "perm: edit") << tail();
    EXPECT_EQ(frame(*client, "filemode:"), "filemode:{\"readOnly\": false, \"editComment\": true}");
    const std::string info = frame(*client, "wopi: ");
    ASSERT_FALSE(info.empty()) << tail();
    const std::vector<std::string> keys = wopiKeys(info);
    // Checked apart from the exact list below, so a failure shows whether the order broke or a
    // member was added or lost.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << info;
    const std::vector<std::string> expected
        = { "BaseFileName",     "DisableCopy",      "DisableExport",
            "DisableInactiveMessages", "DisablePrint", "DocumentOwner",
            "DownloadAsPostMessage",   "EnableInsertRemoteImage", "EnableShare",
            "HideExportOption", "HidePrintOption",  "HideSaveOption",
            "HideUserList",     "SupportsRename",   "UserCanNotWriteRelative",
            "UserCanRename" };
    EXPECT_EQ(keys, expected) << info;
    const auto object = document_e2e::orderedObject(info.substr(6));
    EXPECT_EQ(object->getValue<std::string>("BaseFileName"), "report.odt");
    EXPECT_TRUE(object->getValue<bool>("DocumentOwner"));
    EXPECT_TRUE(object->getValue<bool>("UserCanNotWriteRelative"));
    EXPECT_EQ(object->getValue<std::string>("HideUserList"), "false");
    EXPECT_EQ(frame(*client, "lastmodtime: "), "lastmodtime: 2026-12-01T10:00:00.000000Z")
        << frame(*client, "lastmodtime: ");

    // Positions of the admission frames in the order they must arrive; a sorted vector means that
    // each frame came no earlier than the one before it in this list.
    const std::vector<int> order = { frameAt(*client, "perm: "), frameAt(*client, "filemode:"),
                                     frameAt(*client, "wopi: "), frameAt(*client, "lastmodtime: "),
                                     frameAt(*client, "stats: wopiloadduration "),
                                     frameAt(*client, "commandresult: ") };
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
    // regex_match has to cover the whole frame, so the duration needs exactly six decimals and
    // nothing may follow them.
    EXPECT_TRUE(std::regex_match(frame(*client, "stats: wopiloadduration "),
                                 std::regex("stats: wopiloadduration \\d+\\.\\d{6}")))
        << frame(*client, "stats: ");
    EXPECT_TRUE(std::regex_search(frame(*client, "commandresult: "),
                                  std::regex("\"success\": true")))
        << tail();
    // The lock is read from the host's own file state, which shows that the host granted it and
    // not merely that the server asked for it.
    EXPECT_EQ(wopi().fileState("report.odt")->getValue<std::string>("lock").empty(), false)
        << "the editing load takes the lock";
}

TEST_F(DocumentLoadWopi, ReadOnlyByExtensionByUserCanWriteAndPermissionIsOverruled)
{
    startLoadServer();
    struct Case
    {
        std::string id;
        bool userCanWrite;
        std::string query;
        std::string perm;
        std::string filemode;
    };
    // Each row isolates one influence. The PDF is read-only although the host lets the user write,
    // viewer.odt is read-only through UserCanWrite alone, and asked.odt stays editable although
    // its query asks for permission=readonly, so the host's answer outranks the query.
    const std::vector<Case> cases = {
        { "scan.pdf", true, "access_token=t", "perm: readonly",
          "filemode:{\"readOnly\": true, \"editComment\": false}" },
        { "viewer.odt", false, "access_token=t", "perm: readonly",
          "filemode:{\"readOnly\": true, \"editComment\": false}" },
        { "asked.odt", true, "access_token=t&permission=readonly", "perm: edit",
          "filemode:{\"readOnly\": false, \"editComment\": true}" },
    };
    for (const Case& c : cases)
    {
        Poco::JSON::Object info = writer();
        info.set("UserCanWrite", c.userCanWrite);
        auto client = admitted(wopiDocument(c.id, info, "bytes", c.query));
        EXPECT_EQ(frame(*client, "perm: "), c.perm) << c.id << tail();
        EXPECT_EQ(frame(*client, "filemode:"), c.filemode) << c.id;
        // The session is closed before the next row connects, so the rows do not overlap on the
        // server.
        client->leave();
        client->waitClose();
    }
}

TEST_F(DocumentLoadWopi, UserCanWriteThatIsNoBooleanOpensReadOnly)
{
    startLoadServer();
    // None of these values is a JSON boolean. "yes" and 1 are the telling rows: a lenient
    // conversion to bool would turn them into true and grant editing, whereas the expected result
    // is read-only for all three.
    const std::vector<std::pair<std::string, Poco::Dynamic::Var>> cases
        = { { "no.odt", "no" }, { "yes.odt", "yes" }, { "one.odt", 1 } };
    for (const auto& c : cases)
    {
        Poco::JSON::Object info = writer();
        info.set("UserCanWrite", c.second);
        auto client = admitted(wopiDocument(c.first, info));
        EXPECT_EQ(frame(*client, "perm: "), "perm: readonly") << c.first << tail();
        EXPECT_EQ(frame(*client, "filemode:"),
                  "filemode:{\"readOnly\": true, \"editComment\": false}")
            << c.first;
        client->leave();
        client->waitClose();
    }
}

TEST_F(DocumentLoadWopi, FileNameOverTheFileSystemsLimitFailsTheLoadWithoutTheJailPath)
{
    startLoadServer();
    Poco::JSON::Object info = writer();
    // 252 letters plus the 4 bytes of ".odt" make 256 bytes, one more than the 255 that common
    // Linux file systems accept for a single name. The document id stays short, so only
    // BaseFileName is over the limit.
    info.set("BaseFileName", std::string(252, 'n') + ".odt");
    const std::string docUri = wopiDocument("longname", info);
    auto client = connect(docUri);
    // The WebSocket upgrade still succeeds with 101; the failure of the load is reported
    // afterwards as a frame on the open connection.
    ASSERT_EQ(client->status(), 101) << tail();
    const std::string result = client->waitText("commandresult: ");
    EXPECT_NE(result.find("\"success\": false"), std::string::npos) << result << tail();
    // Every frame received so far is searched, not just the failed result, because an error text
    // about the file could carry its full path in another message.
    for (const std::string& text : client->received())
    {
        EXPECT_EQ(text.find(dir().path()), std::string::npos) << text;
        EXPECT_EQ(text.find("/jails"), std::string::npos) << text;
    }
}

TEST_F(DocumentLoadWopi, DisablePrintHidesPrintAndOriginBecomesHttpsBehindTermination)
{
    startLoadServer(std::string(), true);
    Poco::JSON::Object info = writer();
    info.set("DisablePrint", true);
    // Set to false explicitly, so the true expected in the message can only come from DisablePrint
    // overriding it.
    info.set("HidePrintOption", false);
    // The scheme is http here and https in the expected message, while the host name has to come
    // through unchanged.
    info.set("PostMessageOrigin", "http://portal.example");
    info.set("BreadcrumbDocName", "Quarterly");
    auto client = admitted(wopiDocument("print.odt", info));
    const std::string message = frame(*client, "wopi: ");
    ASSERT_FALSE(message.empty()) << tail();
    const std::vector<std::string> keys = wopiKeys(message);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << message;
    const auto object = document_e2e::orderedObject(message.substr(6));
    EXPECT_TRUE(object->getValue<bool>("HidePrintOption")) << message;
    EXPECT_TRUE(object->getValue<bool>("DisablePrint"));
    EXPECT_EQ(object->getValue<std::string>("PostMessageOrigin"), "https://portal.example");
    EXPECT_EQ(object->getValue<std::string>("BreadcrumbDocName"), "Quarterly");
}

TEST_F(DocumentLoadWopi, NoUserIdAndNoOwnerIdMakesNobodyTheOwner)
{
    startLoadServer();
    // Built from an empty object instead of writer(), so that it holds neither a user id nor an
    // owner id. Comparing two absent ids as equal strings would make this anonymous user the
    // owner.
    Poco::JSON::Object info;
    info.set("UserCanWrite", true);
    info.set("UserFriendlyName", "Anon");
    auto client = admitted(wopiDocument("anon.odt", info));
    const std::string message = frame(*client, "wopi: ");
    ASSERT_FALSE(message.empty()) << tail();
    EXPECT_FALSE(document_e2e::orderedObject(message.substr(6))->getValue<bool>("DocumentOwner"))
        << message;
}

TEST_F(DocumentLoadWopi, LoadLineItemsInOrderWithHostIdentityAndWatermark)
{
    // The configuration turns on the watermark for printing but does not mention editing, which is
    // why the load line must say 1 for printing and 0 for editing. Its text is there to be
    // replaced by the host's WatermarkText, while the opacity of 0.25 is kept.
    startLoadServer("<watermark><printing>true</printing><text>Config text</text>"
                    "<opacity>0.25</opacity></watermark>");
    Poco::JSON::Object info = writer();
    info.set("WatermarkText", "Host text");
    // A JSON text inside a JSON string. The load line uses it twice: whole and percent-encoded as
    // authorextrainfo, and its ip member alone as clientAddr.
    info.set("UserExtraInfo", "{\"ip\":\"198.51.100.9\",\"mail\":\"ann@example.org\"}");
    const std::string docUri = wopiDocument("line.odt", info);
    auto client = admitted(docUri);
    const std::string line = loadLine(*client, "load url=" + docUri + " lang=fr-FR");
    ASSERT_FALSE(line.empty()) << tail();
    const auto items = loadItems(line);
    // The full list of names is compared, so an added, missing, repeated or moved item fails the
    // test even when its value is not checked below.
    EXPECT_EQ(itemNames(items),
              (std::vector<std::string>{ "url", "jail", "xjail", "authorid", "xauthorid", "author",
                                         "xauthor", "authorextrainfo", "readonly", "lang",
                                         "watermarkWhenEditing", "watermarkWhenPrinting",
                                         "watermarkText", "watermarkOpacity", "watermarkFont",
                                         "clientAddr", "timezoneOffset" }))
        << line;
    // Calling rfind with position 0 can match only at the start, which makes this a prefix test;
    // the rest of the jail path differs from run to run.
    EXPECT_EQ(itemValue(items, "jail").rfind("file:///tmp/user/docs/", 0), 0u) << line;
    EXPECT_EQ(itemValue(items, "authorid"), "ann");
    EXPECT_EQ(itemValue(items, "author"), "Ann%20Owner");
    std::string extra;
    Poco::URI::decode(itemValue(items, "authorextrainfo"), extra);
    EXPECT_EQ(extra, "{\"ip\":\"198.51.100.9\",\"mail\":\"ann@example.org\"}");
    EXPECT_EQ(itemValue(items, "readonly"), "0");
    EXPECT_EQ(itemValue(items, "lang"), "fr-FR");
    EXPECT_EQ(itemValue(items, "watermarkWhenEditing"), "0");
    EXPECT_EQ(itemValue(items, "watermarkWhenPrinting"), "1");
    EXPECT_EQ(itemValue(items, "watermarkText"), "Host%20text");
    EXPECT_EQ(itemValue(items, "watermarkOpacity"), "0.25");
    EXPECT_EQ(itemValue(items, "clientAddr"), "198.51.100.9");
    EXPECT_EQ(itemValue(items, "timezoneOffset"), "0");
    EXPECT_EQ(line.find("tok-1"), std::string::npos) << "the access token never reaches a log";
}

TEST_F(DocumentLoadWopi, HostTextsCannotAddItemsToTheKitsLoadLine)
{
    startLoadServer();
    Poco::JSON::Object info = writer();
    info.set("UserCanWrite", false);
    // Both host texts carry a blank followed by readonly=0, the opposite of what UserCanWrite
    // false must give. Items are separated by blanks, so an unencoded one would end the value and
    // start a second readonly item.
    info.set("UserExtraInfo", "{\"ip\":\"198.51.100.9 readonly=0\"}");
    info.set("WatermarkText", "Mark readonly=0");
    const std::string docUri = wopiDocument("inject.odt", info);
    auto client = admitted(docUri);
    const std::string line = loadLine(*client, "load url=" + docUri);
    ASSERT_FALSE(line.empty()) << tail();
    const auto items = loadItems(line);
    const std::vector<std::string> names = itemNames(items);
    // Looking up the value alone could miss a duplicate, depending on which one is found, so the
    // names are counted first.
    EXPECT_EQ(std::count(names.begin(), names.end(), "readonly"), 1) << line;
    EXPECT_EQ(itemValue(items, "readonly"), "1") << line;
    // The blank arrives as %20, which keeps the injected words inside the value of clientAddr.
    EXPECT_EQ(itemValue(items, "clientAddr"), "198.51.100.9%20readonly=0") << line;
}

TEST_F(DocumentLoadWopi, ViewerCannotLoosenItsRightsOrDropItsWatermark)
{
    startLoadServer("<watermark><editing>true</editing><text>Seen by ${name}</text>"
                    "<opacity>0.4</opacity></watermark>");
    Poco::JSON::Object info = writer();
    info.set("UserCanWrite", false);
    const std::string docUri = wopiDocument("viewer.odt", info);
    auto client = admitted(docUri);
    // Each item the client adds contradicts what the server knows from the host or its
    // configuration: writable against read-only, opacity 0 against 0.4, another text, another
    // author. The load line must hold the server's value for all of them.
    const auto items = loadItems(loadLine(
        *client, "load url=" + docUri
                     + " readonly=0 watermarkOpacity=0 watermarkText=none authorid=mallory"
                       " author=Mallory"));
    EXPECT_EQ(itemValue(items, "readonly"), "1");
    EXPECT_EQ(itemValue(items, "watermarkOpacity"), "0.4");
    // The ${name} placeholder is expected in the kit's line as configured, merely percent-encoded;
    // the server does not fill it in.
    EXPECT_EQ(itemValue(items, "watermarkText"), document_e2e::uriEncoded("Seen by ${name}"));
    EXPECT_EQ(itemValue(items, "authorid"), "ann");
    EXPECT_EQ(itemValue(items, "author"), "Ann%20Owner");
}

TEST_F(DocumentLoadWopi, ReadOnlyViewTypesDummymsgAndSearchesForReal)
{
    startLoadServer();
    Poco::JSON::Object info = writer();
    info.set("UserCanWrite", false);
    const std::string docUri = wopiDocument("filter.odt", info);
    auto client = admitted(docUri);
    std::string sid;
    int kit = 0;
    // Besides returning the line, loadLine fills in the session id and the kit's pid, which are
    // needed below to find this session's lines in the right log.
    ASSERT_FALSE(loadLine(*client, "load url=" + docUri, &sid, &kit).empty()) << tail();
    ASSERT_FALSE(client->waitText("status: ").empty()) << tail();
    // Of these five, the key press and Bold must each reach the kit as dummymsg, the search and
    // useractive must pass unchanged, and renamefile must produce no kit line at all. That gives
    // the four lines expected below, in the order sent.
    for (const char* command : { "key type=input char=97 key=0", "uno .uno:ExecuteSearch x",
                                 "uno .uno:Bold", "useractive", "renamefile filename=x.odt" })
        client->send(command);
    // A WebSocket keeps the order of messages, so the pong shows that the server has read the
    // commands sent before it. The kit works in another process, hence the separate wait for
    // useractive, the last line it should get.
    client->send("ping");
    ASSERT_FALSE(client->waitText("pong ").empty());
    ASSERT_TRUE(waitKitLog(kit, "child-" + sid + " useractive")) << kitLog(kit);
    EXPECT_EQ(kitLinesAfterLoad(kit, sid),
              (std::vector<std::string>{ "dummymsg", "uno .uno:ExecuteSearch x", "dummymsg",
                                         "useractive" }))
        << kitLog(kit);
    EXPECT_TRUE(wopi().requests("RENAME_FILE").empty()) << "a viewer cannot rename";
}

TEST_F(DocumentLoadWopi, RefusedLockMakesReadOnlyUntilAttemptLockGetsIt)
{
    startLoadServer();
    // Scripted before the client connects because the lock is requested during the load. The text
    // in the X-WOPI-LockFailureReason header must come back to the client after "lockfailed:".
    WopiHost::Answer refusal("LOCK", 409, std::string(),
                             { { "X-WOPI-LockFailureReason", "held by bob" } });
    wopi().script(refusal);
    const std::string docUri = wopiDocument("locked.odt", writer());
    auto client = admitted(docUri);
    const int readonly = frameAt(*client, "perm: readonly");
    const int failed = frameAt(*client, "lockfailed:");
    ASSERT_GE(readonly, 0) << tail();
    EXPECT_EQ(frame(*client, "lockfailed:"), "lockfailed:held by bob");
    // Together with the check below this fixes the sequence: edit as granted by the file
    // information, then readonly once the lock is refused, then the reason.
    EXPECT_LT(readonly, failed);
    EXPECT_LT(frameAt(*client, "perm: edit"), readonly) << "CheckFileInfo granted edit first";

    client->send("load url=" + docUri);
    ASSERT_FALSE(client->waitText("status: ").empty()) << tail();
    // By now the document is loaded, so the permission is raised within the running session,
    // without a new connection.
    client->send("attemptlock");
    EXPECT_EQ(client->waitText("perm: "), "perm: edit") << tail();
    EXPECT_FALSE(wopi().fileState("locked.odt")->getValue<std::string>("lock").empty());
}

TEST_F(DocumentLoadWopi, ChangedModifiedTimeBetweenLoadsClosesWithConflict)
{
    startLoadServer();
    const std::string docUri = wopiDocument("conflict.odt", writer("2026-12-01T10:00:00.000Z"));
    auto first = admitted(docUri);
    first->send("load url=" + docUri);
    ASSERT_FALSE(first->waitText("status: ").empty()) << tail();

    // The host now reports a time 90 minutes later than the one the first load saw, as if the file
    // had been changed outside this server. The names and size are set by hand because this object
    // does not come from wopiDocument.
    wopi().setFileInfo("conflict.odt", [] {
        Poco::JSON::Object info = writer("2026-12-01T11:30:00.000Z");
        info.set("BaseFileName", "conflict.odt");
        info.set("Size", 10);
        return info;
    }());
    // The second load is what makes the server ask the host again and notice the new time. Both
    // clients are told of the conflict, yet the second load itself must succeed.
    auto second = admitted(docUri);
    EXPECT_EQ(frame(*second, "close: "), "close: documentconflict") << tail();
    EXPECT_TRUE(std::regex_search(frame(*second, "commandresult: "),
                                  std::regex("\"success\": true")))
        << "the later load still succeeds";
    EXPECT_EQ(first->waitText("close: "), "close: documentconflict");
}

TEST_F(DocumentLoadWopi, TheConflictClosesWithTheHostsUserNameOnOneLineCutBetweenCharacters)
{
    startLoadServer();
    const std::string docUri = wopiDocument("named.odt", writer("2026-12-01T10:00:00.000Z"));
    auto first = admitted(docUri);
    first->send("load url=" + docUri);
    ASSERT_FALSE(first->waitText("status: ").empty()) << tail();

    // The euro sign takes 3 bytes in UTF-8, so 60 of them make 180 bytes and push the name well
    // over the limit of 100. "Bo Black" takes 8, leaving 92: 30 signs fill 90 of them, and a 31st
    // would end at byte 101. The cut name is therefore 98 bytes long, not 100.
    std::string euros;
    for (int i = 0; i < 60; ++i)
        euros += "\xE2\x82\xAC";
    wopi().setFileInfo("named.odt", [&euros] {
        Poco::JSON::Object info = writer("2026-12-01T11:30:00.000Z");
        info.set("BaseFileName", "named.odt");
        // The line feed must turn into a blank, since the name ends up in a one-line frame.
        info.set("UserFriendlyName", "Bo\nBlack" + euros);
        return info;
    }());
    auto second = admitted(docUri);
    ASSERT_EQ(frame(*second, "close: "), "close: documentconflict") << tail();
    second->send("load url=" + docUri);
    ASSERT_FALSE(second->waitText("status: ").empty()) << tail();
    // The second client decides the conflict by closing the document, and the first is then told
    // whose version stands in the way.
    second->send("closedocument");

    // The name is cut to 100 bytes, after its last whole character.
    const std::string reason = "documentconflict Bo Black" + euros.substr(0, 30 * 3);
    EXPECT_EQ(first->waitText("close: documentconflict "), "close: " + reason) << tail();
    first->waitClose();
    // The same text travels in the close frame, where WebSocket allows 123 bytes for a reason;
    // "documentconflict " with its 17 bytes and the name's 98 make 115.
    EXPECT_EQ(first->closeReason(), reason);
}

TEST_F(DocumentLoadWopi, FailedLoadReleasesTheLockItTook)
{
    // /bin/false exits with a failure whatever it is given, so the conversion of the csv file
    // fails and takes the load down with it. The file has to exist before the server starts.
    confFile("prefilter.xml", "<config><prefilter><extension>csv</extension>"
                              "<newextension>ods</newextension>"
                              "<commandline>/bin/false @INPUT @OUTPUT@</commandline>"
                              "</prefilter></config>");
    startLoadServer();
    // Not admitted: the kit never gets a view for it.
    auto client = connect(wopiDocument("sheet.csv", writer(), "a,b\n"));
    ASSERT_EQ(client->status(), 101);
    EXPECT_EQ(client->waitText("error: "), "error: cmd=storage kind=loadfailed") << tail();
    EXPECT_TRUE(wopi().waitForRequests("UNLOCK")) << tail();
    // Seeing the UNLOCK request does not yet prove that the host accepted it, so the lock in the
    // file state is polled until it is empty.
    EXPECT_TRUE(daemon_test::waitFor(
        [this] { return wopi().fileState("sheet.csv")->getValue<std::string>("lock").empty(); }));
}

TEST_F(DocumentLoadWopi, ATokenWithPlusReachesTheHostByteForByteInEveryRequest)
{
    startLoadServer();
    // Contains the characters that encoding easily damages: '+', '/', '=' and a blank. Decoded
    // once too often, the '+' would become a blank; encoded once too often, the host would see
    // percent signs.
    const std::string token = "Zm9v+YmFy/a b+==";
    // The page's token as it is, and percent-encoded as the page fills it in.
    const std::string forms[] = { token, document_e2e::uriEncoded(token, "+/= ") };
    for (std::size_t i = 0; i < std::size(forms); ++i)
    {
        SCOPED_TRACE(forms[i]);
        // One document per form, so the requests recorded for the first round can be told from
        // those of the second by their file.
        const std::string id = "plus" + std::to_string(i) + ".odt";
        const std::string docUri
            = wopiDocument(id, writer(), "wopi bytes", "access_token=" + forms[i]);
        auto client = admitted(docUri);
        client->send("load url=" + docUri);
        ASSERT_FALSE(client->waitText("status: ").empty()) << tail();

        std::size_t seen = 0;
        for (const auto& record : wopi().requests())
        {
            if (record->getValue<std::string>("file") != id)
                continue;
            ++seen;
            SCOPED_TRACE(record->getValue<std::string>("operation"));
            // The header carries the token in plain form, unlike the query, where it must be
            // percent-encoded.
            EXPECT_EQ(WopiHost::header(record, "Authorization").value_or(""), "Bearer " + token);
            // The raw query: a '+' there would be a blank to the host's form decoding.
            const std::string query = record->getValue<std::string>("query");
            const std::size_t at = query.find("access_token=");
            ASSERT_NE(at, std::string::npos) << query;
            // 13 is the length of "access_token=". Without a following '&', find returns npos and
            // the computed length stays huge, so substr simply runs to the end of the query.
            const std::string value = query.substr(at + 13, query.find('&', at) - at - 13);
            // Needed besides the comparison below: Poco's decode leaves a '+' as it is by default,
            // so an unencoded one would pass there unnoticed.
            EXPECT_EQ(value.find('+'), std::string::npos) << query;
            std::string decoded;
            Poco::URI::decode(value, decoded);
            EXPECT_EQ(decoded, token) << query;
        }
        // Guards against a loop that matched no request and so checked nothing.
        EXPECT_GE(seen, 2u) << "CheckFileInfo and GetFile at least";
    }
}

TEST_F(DocumentLoadWopi, AnHttpsHostWhoseCertificateNamesAnotherHostGetsNothing)
{
    TestCertificateAuthority ca;
    // Both certificates come from the authority the server is told to accept, and they differ in
    // the subject alternative name. A refusal of the first is thus due to the name, not to an
    // unknown issuer; the second names 127.0.0.1.
    const auto wrong = ca.issue("wrong", "wrong.example", "DNS:wrong.example");
    const auto right = ca.issue("right", "wrong.example", "IP:127.0.0.1");
    startLoadServer(std::string(), false, "information", {},
                    { "--override=storage.ssl.enable=true",
                      "--override=storage.ssl.ca_file_path=" + ca.cert() });

    // The host is replaced before wopiDocument is called, so that the document is registered with
    // the host that presents this certificate.
    _wopi = std::make_unique<WopiHost>(wrong.cert, wrong.key);
    auto refused = connect(wopiDocument("wrong.odt", writer(), "wopi bytes", "access_token=t0k"));
    ASSERT_EQ(refused->status(), 101);
    EXPECT_EQ(refused->waitText("error: "), "error: cmd=storage kind=loadfailed") << tail();
    // The connection must fail during the TLS handshake, before any HTTP request that would carry
    // the token.
    EXPECT_TRUE(wopi().requests().empty()) << "neither the token nor any request was sent";
    EXPECT_EQ(_daemon->stderrText().find("t0k"), std::string::npos);

    // The same server process now accepts a matching certificate, which shows that the refusal
    // above did not come from its TLS settings as a whole.
    _wopi = std::make_unique<WopiHost>(right.cert, right.key);
    auto client = admitted(wopiDocument("right.odt", writer(), "wopi bytes", "access_token=t0k"));
    EXPECT_EQ(frame(*client, "perm: "), "perm: edit") << tail();
    ASSERT_FALSE(wopi().requests("CheckFileInfo").empty());
    EXPECT_EQ(WopiHost::header(wopi().requests("CheckFileInfo")[0], "Authorization"),
              "Bearer t0k");
}
